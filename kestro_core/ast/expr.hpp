#pragma once
// Expr: the scalar expression of the statement tree, with its operators,
// window frames and ORDER BY items.
//
// Expressions, conditions and queries nest inside each other (an aggregate
// has a FILTER condition, a condition can hold EXISTS (query), a query holds
// expressions). C++ needs a type complete before it is held by value, so the
// condition group `Conditions` is defined here, ahead of Expr; the leaves of a
// condition live in conditions.hpp and the query in query.hpp, both included
// at the end of this file so that any one of the three headers brings in all.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "kestro_core/ast/box.hpp"
#include "kestro_core/ast/common.hpp"
#include "kestro_core/ast/custom.hpp"
#include "kestro_core/ast/value.hpp"

namespace kestro {

struct Expr;
struct QueryStmt;
struct ConditionNode;
struct WhenClause;

enum class Connector : std::uint8_t { And, Or };

// A boolean filter: children joined by one connector, optionally negated.
struct Conditions {
    std::vector<ConditionNode> children;
    Connector connector = Connector::And;
    bool negated = false;

    // Shared questions (rendering core).
    bool contains_subquery() const;
    bool contains_unbound_param() const;
    // True when no leaf condition is reachable: no children, or only nested
    // groups that are themselves effectively empty. Such a filter constrains
    // nothing and is left out of the SQL.
    bool effectively_empty() const;
};

enum class BinaryOpKind : std::uint8_t {
    Add, Sub, Mul, Div, Mod, Pow, BitAnd, BitOr, BitXor, ShiftLeft, ShiftRight, Concat, Custom,
};

// A binary operator: one of the plain kinds, or a dialect operator object
// (`custom` is set exactly when kind is Custom).
struct BinaryOp {
    BinaryOpKind kind = BinaryOpKind::Add;
    std::optional<CustomBox<CustomBinaryOp>> custom;

    BinaryOp(BinaryOpKind k) : kind(k) {}
    BinaryOp(CustomBox<CustomBinaryOp> op) : kind(BinaryOpKind::Custom), custom(std::move(op)) {}
};

enum class UnaryOp : std::uint8_t { Neg, Not, BitNot };

enum class FrameType : std::uint8_t { Rows, Range, Groups };

// CurrentRow, or `offset` rows/units PRECEDING or FOLLOWING; an absent offset
// means UNBOUNDED.
struct FrameBound {
    enum class Kind : std::uint8_t { CurrentRow, Preceding, Following };
    Kind kind = Kind::CurrentRow;
    std::optional<std::uint64_t> offset;

    static FrameBound current_row() { return {Kind::CurrentRow, std::nullopt}; }
    static FrameBound preceding(std::optional<std::uint64_t> n = std::nullopt) {
        return {Kind::Preceding, n};
    }
    static FrameBound following(std::optional<std::uint64_t> n = std::nullopt) {
        return {Kind::Following, n};
    }
};

struct WindowFrameDef {
    FrameType frame_type = FrameType::Rows;
    FrameBound start;
    std::optional<FrameBound> end;
};

struct Expr {
    struct Binary {
        Box<Expr> left;
        BinaryOp op;
        Box<Expr> right;
    };
    struct Unary {
        UnaryOp op;
        Box<Expr> operand;
    };
    struct Func {
        std::string name;
        std::vector<Expr> args;
    };
    struct Aggregate {
        std::string name;
        std::optional<Box<Expr>> expr;
        bool distinct = false;
        std::optional<Conditions> filter;
        std::optional<std::vector<Expr>> args;
        std::optional<std::vector<OrderByDef>> order_by;
    };
    struct Cast {
        Box<Expr> expr;
        std::string to_type;
    };
    struct Case {
        std::vector<WhenClause> whens;
        std::optional<Box<Expr>> else_result;
    };
    struct Window {
        Box<Expr> expr;
        std::optional<std::vector<Expr>> partition_by;
        std::optional<std::vector<OrderByDef>> order_by;
        std::optional<WindowFrameDef> frame;
    };
    struct Exists { Box<QueryStmt> query; };
    struct SubQuery { Box<QueryStmt> query; };
    struct ArraySubQuery { Box<QueryStmt> query; };
    struct Collate {
        Box<Expr> expr;
        std::string collation;
    };
    struct JsonArray { std::vector<Expr> items; };
    struct JsonObject { std::vector<std::pair<std::string, Expr>> pairs; };
    struct JsonAgg {
        Box<Expr> expr;
        bool distinct = false;
        std::optional<Conditions> filter;
        std::optional<std::vector<OrderByDef>> order_by;
    };
    struct StringAgg {
        Box<Expr> expr;
        std::string delimiter;
        bool distinct = false;
        std::optional<Conditions> filter;
        std::optional<std::vector<OrderByDef>> order_by;
    };
    // The text of member `path` of the JSON value `expr`.
    struct JsonPathText {
        Box<Expr> expr;
        std::string path;
    };
    struct Now {};
    struct CurrentTimestamp {};
    struct CurrentDate {};
    struct CurrentTime {};
    struct Tuple { std::vector<Expr> items; };
    // An unbound placeholder, bound later by the caller.
    struct Param { std::optional<std::string> type_cast; };
    // Raw SQL whose "%s" markers bind `params` in order.
    struct Raw {
        std::string sql;
        std::vector<Value> params;
    };
    using Custom = CustomBox<CustomExpr>;

    using Node = std::variant<Value, FieldRef, Binary, Unary, Func, Aggregate, Cast, Case, Window,
                              Exists, SubQuery, ArraySubQuery, Collate, JsonArray, JsonObject,
                              JsonAgg, StringAgg, JsonPathText, Now, CurrentTimestamp, CurrentDate,
                              CurrentTime, Tuple, Param, Raw, Custom>;
    Node node;

    template <class N, class = std::enable_if_t<std::is_constructible_v<Node, N&&> &&
                                                !std::is_same_v<std::decay_t<N>, Expr>>>
    Expr(N&& n) : node(std::forward<N>(n)) {}
    // Builds alternative N in place.
    template <class N, class... A>
    explicit Expr(std::in_place_type_t<N> kind, A&&... args) : node(kind, std::forward<A>(args)...) {}

    std::size_t index() const { return node.index(); }
    template <class N> bool is() const { return std::holds_alternative<N>(node); }
    template <class N> const N* get_if() const { return std::get_if<N>(&node); }
    template <class N> N* get_if() { return std::get_if<N>(&node); }

    // Shared questions (rendering core).
    bool needs_operand_parens() const;
    bool contains_subquery() const;
    bool contains_unbound_param() const;
};

struct WhenClause {
    Conditions condition;
    Expr result;
};

struct OrderByDef {
    Expr expr;
    OrderDir direction = OrderDir::Asc;
    std::optional<NullsOrder> nulls;
};

}  // namespace kestro

#include "kestro_core/ast/conditions.hpp"
#include "kestro_core/ast/query.hpp"
