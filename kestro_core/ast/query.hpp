/*
 * The SELECT statement as plain data. QueryStmt holds one field per clause, and each clause type
 * nests by value, or through Box wherever a type leads back to a query: CTEs, derived tables, set
 * operations and LATERAL items. Each clause that offers several forms is a struct around one
 * std::variant named node. Its template constructor takes anything that builds an alternative. The
 * enable_if on that constructor leaves copies and moves to the implicit constructors.
 */
#pragma once
// QueryStmt: the SELECT statement and everything hanging off it. Optional
// lists are absent, not empty, when their clause is not given.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kestro_core/ast/expr.hpp"

namespace kestro {

// These are declared ahead because SubQueryDef and TableSource name them through Box before they
// are defined.
struct QueryStmt;
struct FromItem;
struct SetOpDef;

// `*`, `qualifier.*`, an expression or a column, each with an optional alias.
struct SelectColumn {
    struct Star { std::optional<std::string> qualifier; };
    struct ExprItem {
        Expr expr;
        std::optional<std::string> alias;
    };
    struct Field {
        FieldRef field;
        std::optional<std::string> alias;
    };
    using Node = std::variant<Star, ExprItem, Field>;
    Node node;

    // The constructor is implicit, so a braced alternative such as Star{} can be passed where a
    // SelectColumn is expected; the enable_if keeps it from taking another SelectColumn.
    template <class N, class = std::enable_if_t<std::is_constructible_v<Node, N&&> &&
                                                !std::is_same_v<std::decay_t<N>, SelectColumn>>>
    SelectColumn(N&& n) : node(std::forward<N>(n)) {}
    // Builds alternative N in place.
    template <class N, class... A>
    explicit SelectColumn(std::in_place_type_t<N> kind, A&&... args)
        : node(kind, std::forward<A>(args)...) {}
};

struct DistinctDef {
    struct Distinct {};
    // DISTINCT ON carries its expression list; plain Distinct carries nothing.
    struct DistinctOn { std::vector<Expr> exprs; };
    using Node = std::variant<Distinct, DistinctOn>;
    Node node;

    template <class N, class = std::enable_if_t<std::is_constructible_v<Node, N&&> &&
                                                !std::is_same_v<std::decay_t<N>, DistinctDef>>>
    DistinctDef(N&& n) : node(std::forward<N>(n)) {}
};

enum class SampleMethod : std::uint8_t { Bernoulli, System };

struct TableSample {
    SampleMethod method = SampleMethod::Bernoulli;
    double percentage = 0;
    std::optional<std::int64_t> seed;  // REPEATABLE
};

// SQLite INDEXED BY name / NOT INDEXED.
struct IndexHint {
    struct IndexedBy { std::string index; };
    struct NotIndexed {};
    using Node = std::variant<IndexedBy, NotIndexed>;
    Node node;

    template <class N, class = std::enable_if_t<std::is_constructible_v<Node, N&&> &&
                                                !std::is_same_v<std::decay_t<N>, IndexHint>>>
    IndexHint(N&& n) : node(std::forward<N>(n)) {}
};

struct SubQueryDef {
    Box<QueryStmt> query;
    // Unlike a function source's alias, this alias is not optional: every derived table carries a
    // name.
    std::string alias;
};

struct TableSource {
    struct Function {
        std::string name;
        std::vector<Expr> args;
        std::optional<std::string> alias;
    };
    struct Values {
        std::vector<std::vector<Expr>> rows;
        std::string alias;
        std::vector<std::string> columns;  // may be empty
    };
    using Table = SchemaRef;
    using SubQuery = SubQueryDef;
    using SetOp = Box<SetOpDef>;
    using Lateral = Box<FromItem>;
    using Custom = CustomBox<CustomTableSource>;

    using Node = std::variant<Table, SubQuery, SetOp, Lateral, Function, Values, Custom>;
    Node node;

    template <class N, class = std::enable_if_t<std::is_constructible_v<Node, N&&> &&
                                                !std::is_same_v<std::decay_t<N>, TableSource>>>
    TableSource(N&& n) : node(std::forward<N>(n)) {}
};

// One entry of the FROM list or the target of a join. The sample and the hint are separate
// optionals, and an item may carry both.
struct FromItem {
    TableSource source;
    bool only = false;  // PostgreSQL ONLY
    std::optional<TableSample> sample;
    std::optional<IndexHint> index_hint;
};

enum class JoinType : std::uint8_t { Inner, Left, Right, Full, Cross, CrossApply, OuterApply };

struct JoinCondition {
    struct On { Conditions conditions; };
    struct Using { std::vector<std::string> columns; };
    using Node = std::variant<On, Using>;
    Node node;

    template <class N, class = std::enable_if_t<std::is_constructible_v<Node, N&&> &&
                                                !std::is_same_v<std::decay_t<N>, JoinCondition>>>
    JoinCondition(N&& n) : node(std::forward<N>(n)) {}
};

// Nothing in this type ties the presence of condition to join_type or natural; any combination can
// be built.
struct JoinDef {
    FromItem source;
    std::optional<JoinCondition> condition;
    bool natural = false;
    JoinType join_type = JoinType::Inner;
};

enum class CteMaterialized : std::uint8_t { Materialized, NotMaterialized };

struct CteDef {
    std::string name;
    Box<QueryStmt> query;
    std::optional<std::vector<std::string>> columns;
    bool recursive = false;
    // Absent is a third state beside the two enum values, so no choice is recorded.
    std::optional<CteMaterialized> materialized;
};

enum class SetOperation : std::uint8_t { Union, UnionAll, Intersect, IntersectAll, Except, ExceptAll };

// Both sides are whole boxed queries, and either can hold its own set_op, so chains of set
// operations nest to any depth.
struct SetOpDef {
    Box<QueryStmt> left;
    Box<QueryStmt> right;
    SetOperation op = SetOperation::Union;
};

struct GroupByItem {
    struct Single { Expr expr; };
    struct Rollup { std::vector<Expr> exprs; };
    struct Cube { std::vector<Expr> exprs; };
    // Each inner vector is one grouping set.
    struct GroupingSets { std::vector<std::vector<Expr>> sets; };
    using Node = std::variant<Single, Rollup, Cube, GroupingSets>;
    Node node;

    template <class N, class = std::enable_if_t<std::is_constructible_v<Node, N&&> &&
                                                !std::is_same_v<std::decay_t<N>, GroupByItem>>>
    GroupByItem(N&& n) : node(std::forward<N>(n)) {}
};

// A named window of the WINDOW clause.
struct WindowNameDef {
    std::string name;
    std::optional<std::string> base_window;
    std::optional<std::vector<Expr>> partition_by;
    std::optional<std::vector<OrderByDef>> order_by;
    std::optional<WindowFrameDef> frame;
};

// The three row-limit syntaxes. Only FetchFirst and Top have WITH TIES and PERCENT, and every
// count starts at 0.
struct LimitKind {
    struct Limit { std::uint64_t count = 0; };
    struct FetchFirst {
        std::uint64_t count = 0;
        bool with_ties = false;
        bool percent = false;
    };
    struct Top {
        std::uint64_t count = 0;
        bool with_ties = false;
        bool percent = false;
    };
    using Node = std::variant<Limit, FetchFirst, Top>;
    Node node;

    template <class N, class = std::enable_if_t<std::is_constructible_v<Node, N&&> &&
                                                !std::is_same_v<std::decay_t<N>, LimitKind>>>
    LimitKind(N&& n) : node(std::forward<N>(n)) {}
};

struct LimitDef {
    // The offset sits outside the kind so that any of the three limit forms can take one.
    std::optional<std::uint64_t> offset;
    LimitKind kind;
};

enum class LockStrength : std::uint8_t { Update, NoKeyUpdate, Share, KeyShare };

struct SelectLockDef {
    LockStrength strength = LockStrength::Update;
    // Absent names no tables; a present but empty vector is a different state.
    std::optional<std::vector<SchemaRef>> of;
    bool nowait = false;
    bool skip_locked = false;
};

struct QueryStmt {
    std::optional<std::vector<CteDef>> ctes;
    // This is the only clause list that is not optional; an empty vector means no columns were
    // given.
    std::vector<SelectColumn> columns;
    std::optional<DistinctDef> distinct;
    std::optional<std::vector<FromItem>> from;
    std::optional<std::vector<JoinDef>> joins;
    std::optional<Conditions> where_clause;
    std::optional<std::vector<GroupByItem>> group_by;
    std::optional<Conditions> having;
    std::optional<std::vector<WindowNameDef>> window;
    std::optional<std::vector<OrderByDef>> order_by;
    std::optional<LimitDef> limit;
    // This is a vector, so one statement can carry several locking clauses, each with its own
    // strength and table list.
    std::optional<std::vector<SelectLockDef>> lock;
    // It is boxed because SetOpDef holds QueryStmt by Box in turn.
    std::optional<Box<SetOpDef>> set_op;
};

}  // namespace kestro
