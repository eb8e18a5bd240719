/*
 * Tests core helpers that need no full statement: LIKE escaping, the per-variant rule for wrapping
 * an operand in parentheses, the searches for unbound parameters and sub-queries in Expr and
 * Conditions trees, and the fixed text of the custom-mutation refusal. Small free functions
 * assemble nodes directly. Two CustomExpr subclasses with an empty render test how custom nodes
 * answer the parenthesis question. Each test builds a tree, calls one method on it and compares
 * the answer; no renderer or context runs.
 */
#include <gtest/gtest.h>

#include "kestro_core/ast/ast.hpp"
#include "kestro_core/render/helpers.hpp"
#include "kestro_core/render/renderer.hpp"

namespace kestro {
namespace {

// An unqualified column with no JSON child and an empty table name.
Expr field(std::string name) { return Expr(FieldRef{FieldDef{std::move(name), std::nullopt}, "", std::nullopt}); }
// Gives the FieldDef a one-key child, which makes the reference a JSON field read.
Expr json_path(std::string column, std::string key) {
    return Expr(FieldRef{FieldDef{std::move(column), Box<FieldDef>(FieldDef{std::move(key), std::nullopt})}, "", std::nullopt});
}
Expr num(std::int64_t v) { return Expr(Value(Value::Int{v})); }
Expr param() { return Expr(Expr::Param{}); }
// The auto parameter makes this an abbreviated template, so any Expr variant struct can be
// wrapped.
Expr boxed(auto node) { return Expr(std::move(node)); }
// A SELECT of a single Param with no FROM. Its Param must not be reported when it sits inside a
// sub-query.
Box<QueryStmt> query_with_param() {
    QueryStmt q;
    q.columns.push_back(SelectColumn(SelectColumn::ExprItem{param(), std::nullopt}));
    return Box<QueryStmt>(std::move(q));
}
Expr add(Expr a, Expr b) { return Expr(Expr::Binary{Box<Expr>(std::move(a)), BinaryOp(BinaryOpKind::Add), Box<Expr>(std::move(b))}); }
// A one-leaf group "left = right" with the default connector and no negation.
Conditions where(Expr left, Expr right) {
    return Conditions{{ConditionNode(Comparison{std::move(left), CompareOp(CompareOpKind::Eq), std::move(right), false})}};
}

// Returns its stored flag, so a test can see that Expr::needs_operand_parens defers to a custom
// node's own answer.
class ParenChoice : public CustomExpr {
public:
    explicit ParenChoice(bool p) : parens(p) {}
    std::string debug_text() const override { return "ParenChoice"; }
    std::unique_ptr<CustomExpr> clone_box() const override { return std::make_unique<ParenChoice>(*this); }
    RenderResult<> render(const Renderer&, RenderCtx&) const override { return {}; }
    bool needs_operand_parens() const override { return parens; }
    bool parens;
};

// Has no override of needs_operand_parens. The "custom by default" case expects true, so the base
// default asks for parentheses.
class DefaultParens : public CustomExpr {
public:
    std::string debug_text() const override { return "DefaultParens"; }
    std::unique_ptr<CustomExpr> clone_box() const override { return std::make_unique<DefaultParens>(*this); }
    RenderResult<> render(const Renderer&, RenderCtx&) const override { return {}; }
};

TEST(EscapeLikeValue, EscapesBackslashPercentAndUnderscore) {
    // A backslash goes before each of \, % and _, so "50%_off\x" becomes 50\%\_off\\x. Other
    // characters pass through unchanged, including *, ?, [ and ], and the empty string stays
    // empty.
    EXPECT_EQ(escape_like_value("50%_off\\x"), "50\\%\\_off\\\\x");
    EXPECT_EQ(escape_like_value(""), "");
    EXPECT_EQ(escape_like_value("caf\xc3\xa9 *?[]"), "caf\xc3\xa9 *?[]");
    EXPECT_EQ(escape_like_value("%%"), "\\%\\%");
}

TEST(NeedsOperandParens, ByVariant) {
    struct Case {
        const char* name;
        Expr expr;
        bool expected;
    };
    // The answer depends only on the outer variant. A cast of a binary still answers false, and a
    // function call answers false whatever its arguments.
    Case cases[] = {
        {"value", num(1), false},
        {"plain field", field("a"), false},
        {"json field", json_path("data", "k"), true},
        {"binary", add(num(1), num(2)), true},
        {"unary", boxed(Expr::Unary{UnaryOp::Neg, Box<Expr>(num(1))}), true},
        {"func", boxed(Expr::Func{"f", {}}), false},
        {"cast", boxed(Expr::Cast{Box<Expr>(add(num(1), num(2))), "int"}), false},
        {"window", boxed(Expr::Window{Box<Expr>(boxed(Expr::Func{"row_number", {}}))}), true},
        {"collate", boxed(Expr::Collate{Box<Expr>(field("a")), "C"}), true},
        {"json path text", boxed(Expr::JsonPathText{Box<Expr>(field("a")), "k"}), true},
        {"tuple", boxed(Expr::Tuple{{num(1)}}), false},
        {"param", param(), false},
        {"raw", boxed(Expr::Raw{"a + b", {}}), false},
        {"custom says yes", boxed(Expr::Custom(ParenChoice(true))), true},
        {"custom says no", boxed(Expr::Custom(ParenChoice(false))), false},
        {"custom by default", boxed(Expr::Custom(DefaultParens())), true},
    };
    for (const auto& c : cases) EXPECT_EQ(c.expr.needs_operand_parens(), c.expected) << c.name;
}

TEST(TreeQuestions, FindNestedParamsAndSubqueries) {
    // Func(Cast(Binary(1, Param))): the param sits three levels down
    Expr nested = boxed(Expr::Func{"f", {boxed(Expr::Cast{Box<Expr>(add(num(1), param())), "int"})}});
    EXPECT_TRUE(nested.contains_unbound_param());
    EXPECT_FALSE(nested.contains_subquery());

    // Exists: a sub-query, and its params are not searched
    Expr exists = boxed(Expr::Exists{query_with_param()});
    // Exists counts as a sub-query, but the Param inside its query is not counted as unbound.
    EXPECT_TRUE(exists.contains_subquery());
    EXPECT_FALSE(exists.contains_unbound_param());

    // Raw and custom expressions are opaque
    Expr raw = boxed(Expr::Raw{"(SELECT 1) + %s", {}});
    // Raw SQL is not parsed, so neither the SELECT nor the placeholder text in it is found.
    EXPECT_FALSE(raw.contains_subquery());
    EXPECT_FALSE(raw.contains_unbound_param());
    EXPECT_FALSE(boxed(Expr::Custom(DefaultParens())).contains_subquery());
}

// Each with_subquery case hides the sub-query in a different child slot, so every container the
// walk must enter is covered. The with_param cases check slots where a Param is found and that no
// sub-query is reported alongside it.
TEST(TreeQuestions, WalkEveryContainer) {
    auto sub = [] { return boxed(Expr::SubQuery{query_with_param()}); };
    struct Case {
        const char* name;
        Expr expr;
    };
    // Copied into three cases, so the same ORDER BY item is searched under an aggregate, a string
    // aggregate and a window.
    OrderByDef by_sub{sub()};
    Case with_subquery[] = {
        {"binary right", add(num(1), sub())},
        {"unary", boxed(Expr::Unary{UnaryOp::Not, Box<Expr>(sub())})},
        {"collate", boxed(Expr::Collate{Box<Expr>(sub()), "C"})},
        {"json path", boxed(Expr::JsonPathText{Box<Expr>(sub()), "k"})},
        {"json array", boxed(Expr::JsonArray{{num(1), sub()}})},
        {"json object value", boxed(Expr::JsonObject{{{"a", num(1)}, {"b", sub()}}})},
        {"tuple", boxed(Expr::Tuple{{sub()}})},
        {"aggregate expr", boxed(Expr::Aggregate{.name = "sum", .expr = Box<Expr>(sub())})},
        {"aggregate args", boxed(Expr::Aggregate{.name = "f", .args = std::vector<Expr>{num(1), sub()}})},
        {"aggregate filter", boxed(Expr::Aggregate{.name = "count", .filter = where(field("a"), sub())})},
        {"aggregate order", boxed(Expr::Aggregate{.name = "f", .order_by = std::vector<OrderByDef>{by_sub}})},
        {"json agg filter", boxed(Expr::JsonAgg{.expr = Box<Expr>(field("a")), .filter = where(sub(), num(1))})},
        {"string agg order", boxed(Expr::StringAgg{.expr = Box<Expr>(field("a")), .delimiter = ",",
                                                   .order_by = std::vector<OrderByDef>{by_sub}})},
        {"case condition", boxed(Expr::Case{{WhenClause{where(sub(), num(1)), num(2)}}, std::nullopt})},
        {"case result", boxed(Expr::Case{{WhenClause{where(num(1), num(1)), sub()}}, std::nullopt})},
        {"case else", boxed(Expr::Case{{}, Box<Expr>(sub())})},
        {"window partition", boxed(Expr::Window{.expr = Box<Expr>(field("a")), .partition_by = std::vector<Expr>{sub()}})},
        {"window order", boxed(Expr::Window{.expr = Box<Expr>(field("a")), .order_by = std::vector<OrderByDef>{by_sub}})},
        {"array subquery", boxed(Expr::ArraySubQuery{query_with_param()})},
    };
    for (const auto& c : with_subquery) EXPECT_TRUE(c.expr.contains_subquery()) << c.name;
    Case with_param[] = {
        {"json object value", boxed(Expr::JsonObject{{{"b", param()}}})},
        {"aggregate filter", boxed(Expr::Aggregate{.name = "count", .filter = where(field("a"), param())})},
        {"case else", boxed(Expr::Case{{}, Box<Expr>(param())})},
        {"window partition", boxed(Expr::Window{.expr = Box<Expr>(field("a")), .partition_by = std::vector<Expr>{param()}})},
        {"string agg", boxed(Expr::StringAgg{.expr = Box<Expr>(param()), .delimiter = ","})},
    };
    for (const auto& c : with_param) {
        EXPECT_TRUE(c.expr.contains_unbound_param()) << c.name;
        EXPECT_FALSE(c.expr.contains_subquery()) << c.name;
    }
}

TEST(TreeQuestions, Conditions) {
    // A param two groups down is found.
    Conditions nested{{ConditionNode(Conditions{{ConditionNode(where(field("a"), param()))}})}};
    EXPECT_TRUE(nested.contains_unbound_param());
    EXPECT_FALSE(nested.contains_subquery());

    // A ConditionNode built from a query is an EXISTS node: it counts as a sub-query, and its
    // inner Param is not searched.
    Conditions exists{{ConditionNode(query_with_param())}};
    EXPECT_TRUE(exists.contains_subquery());
    EXPECT_FALSE(exists.contains_unbound_param());

    // An empty Conditions has neither.
    EXPECT_FALSE(Conditions{}.contains_subquery());
    EXPECT_FALSE(where(field("a"), num(1)).contains_unbound_param());
}

TEST(CustomMutation, RefusalText) {
    // The refusal text must match exactly.
    EXPECT_EQ(custom_mutation_error().text(), "CustomMutation: custom DML must be handled by a wrapping renderer");
}

}  // namespace
}  // namespace kestro
