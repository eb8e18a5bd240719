#pragma once
// The leaves of a filter: comparisons, nested groups, EXISTS and custom
// conditions. The group itself, Conditions, is defined in expr.hpp.

#include <cstdint>
#include <optional>
#include <utility>
#include <variant>

#include "kestro_core/ast/expr.hpp"

namespace kestro {

enum class CompareOpKind : std::uint8_t {
    Eq, Neq, Gt, Gte, Lt, Lte, In, Like, ILike,
    Contains, StartsWith, EndsWith, IContains, IStartsWith, IEndsWith,
    Between, IsNull, SimilarTo, Regex, IRegex,
    JsonbContains, JsonbContainedBy, JsonbHasKey, JsonbHasAnyKey, JsonbHasAllKeys,
    FtsMatch, TrigramSimilar, TrigramWordSimilar, TrigramStrictWordSimilar,
    RangeContains, RangeContainedBy, RangeOverlap, RangeStrictlyLeft, RangeStrictlyRight,
    RangeNotLeft, RangeNotRight, RangeAdjacent,
    Custom,
};

// A comparison operator: a plain kind, or an operator object of the user's
// own (`custom` is set exactly when kind is Custom).
struct CompareOp {
    CompareOpKind kind = CompareOpKind::Eq;
    std::optional<CustomBox<CustomCompareOp>> custom;

    CompareOp(CompareOpKind k) : kind(k) {}
    CompareOp(CustomBox<CustomCompareOp> op) : kind(CompareOpKind::Custom), custom(std::move(op)) {}
};

struct Comparison {
    Expr left;
    CompareOp op;
    // For In: an Array value, a Tuple or a sub-query; for Between: an Array
    // of exactly two values; for IsNull: a Bool (true: IS NULL).
    Expr right;
    bool negate = false;
};

struct ConditionNode {
    using Group = Conditions;
    using Exists = Box<QueryStmt>;
    using Custom = CustomBox<CustomCondition>;

    using Node = std::variant<Box<Comparison>, Group, Exists, Custom>;
    Node node;

    ConditionNode(Comparison c) : node(Box<Comparison>(std::move(c))) {}
    explicit ConditionNode(Box<Comparison> c) : node(std::move(c)) {}
    ConditionNode(Conditions group) : node(std::move(group)) {}
    ConditionNode(Box<QueryStmt> exists) : node(std::move(exists)) {}
    ConditionNode(Custom custom) : node(std::move(custom)) {}

    std::size_t index() const { return node.index(); }
    const Comparison* comparison() const {
        auto* b = std::get_if<Box<Comparison>>(&node);
        return b ? b->get() : nullptr;
    }
    Comparison* comparison() {
        auto* b = std::get_if<Box<Comparison>>(&node);
        return b ? b->get() : nullptr;
    }
    const Conditions* group() const { return std::get_if<Group>(&node); }
    Conditions* group() { return std::get_if<Group>(&node); }
    const QueryStmt* exists() const {
        auto* b = std::get_if<Exists>(&node);
        return b ? b->get() : nullptr;
    }
    const CustomCondition* custom() const {
        auto* b = std::get_if<Custom>(&node);
        return b ? b->get() : nullptr;
    }
};

}  // namespace kestro
