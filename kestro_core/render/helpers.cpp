/*
 * Backslash-escapes LIKE wildcards and answers three structural questions about expressions and
 * conditions. needs_operand_parens switches on the variant index of Expr::Node. Finding a
 * sub-query and finding an unbound parameter share one recursive walk, templated on the question.
 * The walk descends through child expressions, condition groups, filters and ORDER BY lists and
 * stops at the first match.
 */
#include "kestro_core/render/helpers.hpp"

#include "kestro_core/ast/ast.hpp"

namespace kestro {

std::string escape_like_value(std::string_view text) {
    std::string out;
    // The eight spare bytes cover a few escapes without growing the string; more escapes simply
    // grow it.
    out.reserve(text.size() + 8);
    for (char c : text) {
        // For example, "50%_off" becomes "50\%\_off", and a backslash is doubled.
        if (c == '\\' || c == '%' || c == '_') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

bool Expr::needs_operand_parens() const {
    // The case numbers are positions in Expr::Node: 1 FieldRef, 2 Binary, 3 Unary, 8 Window, 12
    // Collate, 17 JsonPathText, 25 Custom. Inserting or reordering alternatives shifts them
    // without any compile error.
    switch (node.index()) {
        case 1: {  // Field: a JSON path renders as an operator chain
            const auto& f = std::get<FieldRef>(node);
            return f.field.child.has_value();
        }
        case 2:   // Binary
        case 3:   // Unary
        case 8:   // Window
        case 12:  // Collate
        case 17:  // JsonPathText
            return true;
        case 25:
            // A custom expression makes this choice itself.
            return std::get<Custom>(node)->needs_operand_parens();
        default:
            return false;
    }
}

namespace {

// Both questions walk the tree the same way and differ only in their leaves:
// a sub-query answers the first at once and is opaque to the second; an
// unbound Param answers the second.
enum class Question { Subquery, UnboundParam };

// These are declared ahead because the Expr and Conditions overloads call each other.
template <Question Q> bool walk(const Expr& e);
template <Question Q> bool walk(const Conditions& c);

template <Question Q>
bool walk_all(const std::vector<Expr>& exprs) {
    for (const auto& e : exprs)
        if (walk<Q>(e)) return true;
    return false;
}

template <Question Q>
bool walk_order(const std::optional<std::vector<OrderByDef>>& items) {
    if (!items) return false;
    for (const auto& item : *items)
        if (walk<Q>(item.expr)) return true;
    return false;
}

template <Question Q>
bool walk_filter(const std::optional<Conditions>& filter) {
    // An absent filter answers false.
    return filter && walk<Q>(*filter);
}

template <Question Q>
bool walk(const Expr& e) {
    return std::visit(
        [](const auto& n) -> bool {
            using N = std::decay_t<decltype(n)>;
            if constexpr (std::is_same_v<N, Expr::Binary>) {
                return walk<Q>(*n.left) || walk<Q>(*n.right);
            } else if constexpr (std::is_same_v<N, Expr::Unary>) {
                return walk<Q>(*n.operand);
            } else if constexpr (std::is_same_v<N, Expr::Cast> || std::is_same_v<N, Expr::Collate> ||
                                 std::is_same_v<N, Expr::JsonPathText>) {
                return walk<Q>(*n.expr);
            } else if constexpr (std::is_same_v<N, Expr::Func>) {
                return walk_all<Q>(n.args);
            } else if constexpr (std::is_same_v<N, Expr::JsonArray> || std::is_same_v<N, Expr::Tuple>) {
                return walk_all<Q>(n.items);
            } else if constexpr (std::is_same_v<N, Expr::JsonObject>) {
                for (const auto& [key, value] : n.pairs)
                    if (walk<Q>(value)) return true;
                return false;
            } else if constexpr (std::is_same_v<N, Expr::Aggregate>) {
                // The aggregate's operand, extra arguments, FILTER and ORDER BY are checked in
                // turn, and the first hit ends the walk.
                return (n.expr && walk<Q>(**n.expr)) || (n.args && walk_all<Q>(*n.args)) ||
                       walk_filter<Q>(n.filter) || walk_order<Q>(n.order_by);
            } else if constexpr (std::is_same_v<N, Expr::JsonAgg> || std::is_same_v<N, Expr::StringAgg>) {
                return walk<Q>(*n.expr) || walk_filter<Q>(n.filter) || walk_order<Q>(n.order_by);
            } else if constexpr (std::is_same_v<N, Expr::Case>) {
                for (const auto& when : n.whens)
                    if (walk<Q>(when.condition) || walk<Q>(when.result)) return true;
                return n.else_result && walk<Q>(**n.else_result);
            } else if constexpr (std::is_same_v<N, Expr::Window>) {
                // The frame is not walked because its bounds hold only integers, never
                // expressions.
                return walk<Q>(*n.expr) || (n.partition_by && walk_all<Q>(*n.partition_by)) ||
                       walk_order<Q>(n.order_by);
            } else if constexpr (std::is_same_v<N, Expr::Exists> || std::is_same_v<N, Expr::SubQuery> ||
                                 std::is_same_v<N, Expr::ArraySubQuery>) {
                // The query inside is never entered, so a Param inside a sub-query does not make
                // contains_unbound_param true.
                return Q == Question::Subquery;
            } else if constexpr (std::is_same_v<N, Expr::Param>) {
                return Q == Question::UnboundParam;
            } else {
                // Values, fields, the time keywords, raw SQL and custom
                // expressions: nothing to look into.
                return false;
            }
        },
        e.node);
}

template <Question Q>
bool walk(const Conditions& c) {
    for (const auto& child : c.children) {
        // Only a comparison's two sides and nested groups are searched. An EXISTS leaf counts only
        // as a sub-query, and negated and connector never change the answer.
        if (const Comparison* cmp = child.comparison()) {
            if (walk<Q>(cmp->left) || walk<Q>(cmp->right)) return true;
        } else if (const Conditions* group = child.group()) {
            if (walk<Q>(*group)) return true;
        } else if (child.exists()) {
            if (Q == Question::Subquery) return true;
        }
        // custom conditions are opaque
    }
    return false;
}

}  // namespace

// The walk recurses only into groups. No children gives true, and so does [group{},
// group{[group{}]}]. A single comparison anywhere gives false.
bool Conditions::effectively_empty() const {
    for (const auto& child : children) {
        const Conditions* group = child.group();
        if (!group || !group->effectively_empty()) return false;
    }
    return true;
}

// These are the public entry points; each picks the question and starts the walk at this node.
bool Expr::contains_subquery() const { return walk<Question::Subquery>(*this); }
bool Expr::contains_unbound_param() const { return walk<Question::UnboundParam>(*this); }
bool Conditions::contains_subquery() const { return walk<Question::Subquery>(*this); }
bool Conditions::contains_unbound_param() const { return walk<Question::UnboundParam>(*this); }

}  // namespace kestro
