// PostgreSQL conditions: every comparison operator, the LIKE patterns, the
// grouping and negation forms, and every refusal.

#include <gtest/gtest.h>

#include "pg_tree_builders.hpp"

namespace kestro {
namespace {

using namespace pgtest;

using K = CompareOpKind;

// One table row: the name tags failures through SCOPED_TRACE, and the condition is rendered and
// compared with the expected SQL text.
struct CondCase {
    const char* name;
    Conditions cond;
    std::string sql;
};

// Renders every case with one placeholder style and the same parameterize flag, so each table in
// this file is checked under a single mode. The default mode is dollar placeholders with bound
// parameters.
void expect_sql(const std::vector<CondCase>& cases, ParamStyle style = ParamStyle::Dollar, bool parameterize = true) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sql_of(render_pg(c.cond, style, parameterize)), c.sql);
    }
}

// Wraps a single comparison in a non-negated all_of group. The expected strings show that such a
// group adds no parentheses, so the output is only the comparison, as in "\"a\" = $1".
Conditions one(Expr left, CompareOp op, Expr right) { return all_of({cmp(std::move(left), std::move(op), std::move(right))}); }

// ---------------------------------------------------------------------------
// Operators whose right side is a plain operand

TEST(PgCompareOp, OperatorTable) {
    // The dollar text is also used for the QMark and QMarkNumbered styles. Only the trigram
    // operators differ in format style, because there a bare % would be read as the start of a %s
    // placeholder, so it is doubled.
    struct OpCase {
        K op;
        const char* dollar;  // text between "a" and the placeholder
        const char* format;  // the same in format style
    };
    const OpCase cases[] = {
        {K::Eq, " = ", " = "},
        {K::Neq, " <> ", " <> "},
        {K::Gt, " > ", " > "},
        {K::Gte, " >= ", " >= "},
        {K::Lt, " < ", " < "},
        {K::Lte, " <= ", " <= "},
        {K::Like, " LIKE ", " LIKE "},
        {K::ILike, " ILIKE ", " ILIKE "},
        {K::SimilarTo, " SIMILAR TO ", " SIMILAR TO "},
        {K::Regex, " ~ ", " ~ "},
        {K::IRegex, " ~* ", " ~* "},
        {K::JsonbContains, " @> ", " @> "},
        {K::JsonbContainedBy, " <@ ", " <@ "},
        {K::JsonbHasKey, " ? ", " ? "},
        {K::FtsMatch, " @@ ", " @@ "},
        {K::TrigramSimilar, " % ", " %% "},
        {K::TrigramWordSimilar, " <% ", " <%% "},
        {K::TrigramStrictWordSimilar, " <<% ", " <<%% "},
        {K::RangeContains, " @> ", " @> "},
        {K::RangeContainedBy, " <@ ", " <@ "},
        {K::RangeOverlap, " && ", " && "},
        {K::RangeStrictlyLeft, " << ", " << "},
        {K::RangeStrictlyRight, " >> ", " >> "},
        {K::RangeNotLeft, " &> ", " &> "},
        {K::RangeNotRight, " &< ", " &< "},
        {K::RangeAdjacent, " -|- ", " -|- "},
    };
    // Each operator is rendered with column "a" and the text "v". The SQL must be the column, the
    // operator text and one placeholder, and the single parameter must be "v".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dollar);
        const Conditions cond = one(col("a"), c.op, txt("v"));
        auto out = render_pg(cond);
        ASSERT_TRUE(out);
        // For example, K::Gte gives "\"a\" >= $1", and K::TrigramWordSimilar gives "\"a\" <% $1".
        EXPECT_EQ(out->sql, std::string("\"a\"") + c.dollar + "$1");
        EXPECT_EQ(out->params, std::vector<Value>{Value::Text{"v"}});
        // In format style K::TrigramSimilar gives "\"a\" %% %s", but K::Eq gives "\"a\" = %s",
        // unchanged apart from the placeholder.
        EXPECT_EQ(sql_of(render_pg(cond, ParamStyle::Format)), std::string("\"a\"") + c.format + "%s");
        EXPECT_EQ(sql_of(render_pg(cond, ParamStyle::QMark)), std::string("\"a\"") + c.dollar + "?");
        EXPECT_EQ(sql_of(render_pg(cond, ParamStyle::QMarkNumbered)), std::string("\"a\"") + c.dollar + "?1");
        // Bracketed operands on both sides.
        EXPECT_EQ(sql_of(render_pg(one(json_col("d", {"k"}), c.op, bin(col("b"), BinaryOpKind::Add, col("c"))))),
                  std::string("(\"d\"->'k')") + c.dollar + "(\"b\" + \"c\")");
    }
}

// Both the any-key and all-keys operators add ::text[] after the right operand. When the operand
// is a binary expression, the cast goes after its closing parenthesis.
TEST(PgCompareOp, JsonbKeyListsAreCastToTextArrays) {
    // One array value is shared by every case. It is bound whole, not split into elements.
    const Expr keys = val(Value::Array{{Value::Text{"a"}, Value::Text{"b"}}});
    const std::vector<CondCase> cases = {
        {"any key", one(col("tags"), K::JsonbHasAnyKey, keys), "\"tags\" ?| $1::text[]"},
        {"all keys", one(col("tags"), K::JsonbHasAllKeys, keys), "\"tags\" ?& $1::text[]"},
        {"bracketed right", one(col("tags"), K::JsonbHasAnyKey, bin(col("x"), BinaryOpKind::Concat, col("y"))),
         "\"tags\" ?| (\"x\" || \"y\")::text[]"},
    };
    expect_sql(cases);
    // The question-mark operators stay as they are in every style.
    EXPECT_EQ(sql_of(render_pg(one(col("t"), K::JsonbHasAnyKey, keys), ParamStyle::QMark)), "\"t\" ?| ?::text[]");
    EXPECT_EQ(sql_of(render_pg(one(col("t"), K::JsonbHasAllKeys, keys), ParamStyle::Format)), "\"t\" ?& %s::text[]");
    auto out = render_pg(one(col("t"), K::JsonbHasAnyKey, keys));
    ASSERT_TRUE(out);
    ASSERT_EQ(out->params.size(), 1u);  // the whole list is one parameter
    EXPECT_EQ(out->params[0], (Value(Value::Array{{Value::Text{"a"}, Value::Text{"b"}}})));
    // The single-key operator takes no cast. With QMark style, both the operator and the
    // placeholder come out as question marks.
    EXPECT_EQ(sql_of(render_pg(one(col("t"), K::JsonbHasKey, txt("k")), ParamStyle::QMark)), "\"t\" ? ?");
}

// ---------------------------------------------------------------------------
// IN, BETWEEN, IS NULL

TEST(PgCompareOp, InForms) {
    // A bound array gets one placeholder for each element, numbered left to right. A subquery and
    // a tuple are bracketed by the renderer, while a raw right side is written exactly as given.
    const std::vector<CondCase> cases = {
        {"array", one(col("id"), K::In, ints({1, 2, 3})), "\"id\" IN ($1, $2, $3)"},
        {"empty array: PostgreSQL has no IN ()", one(col("id"), K::In, ints({})), "\"id\" = ANY('{}')"},
        {"subquery", one(col("id"), K::In, Expr(Expr::SubQuery{select_id_from("t")})),
         "\"id\" IN (SELECT \"id\" FROM \"t\")"},
        {"tuple", one(col("id"), K::In, Expr(Expr::Tuple{{col("a"), num(5)}})), "\"id\" IN (\"a\", $1)"},
        {"raw list", one(col("id"), K::In, raw("(1, 2)")), "\"id\" IN (1, 2)"},
    };
    expect_sql(cases);
    // Parameters keep element order, so $1..$3 map to 1, 2, 3.
    auto out = render_pg(cases[0].cond);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->params, (std::vector<Value>{Value::Int{1}, Value::Int{2}, Value::Int{3}}));
    // Inline, the elements become literals.
    EXPECT_EQ(sql_of(render_pg(one(col("id"), K::In, val(Value::Array{{Value::Int{1}, Value::Text{"x"}, Value()}})),
                               ParamStyle::Dollar, false)),
              "\"id\" IN (1, 'x', NULL)");
}

// A two-element array supplies the low and high bounds in order. Any other right side is written
// after BETWEEN as is.
TEST(PgCompareOp, BetweenForms) {
    const std::vector<CondCase> cases = {
        {"two values", one(col("age"), K::Between, ints({18, 65})), "\"age\" BETWEEN $1 AND $2"},
        {"other right side", one(col("age"), K::Between, raw("\"lo\" AND \"hi\"")), "\"age\" BETWEEN \"lo\" AND \"hi\""},
        {"negated", all_of({cmp(col("age"), K::Between, ints({1, 2}), true)}), "NOT (\"age\" BETWEEN $1 AND $2)"},
    };
    expect_sql(cases);
    auto out = render_pg(cases[0].cond);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->params, (std::vector<Value>{Value::Int{18}, Value::Int{65}}));
    // Inline, the two bounds become integer literals, so the SQL is "\"age\" BETWEEN 18 AND 65".
    EXPECT_EQ(sql_of(render_pg(cases[0].cond, ParamStyle::Dollar, false)), "\"age\" BETWEEN 18 AND 65");
}

// The boolean flag chooses the keyword: true gives IS NULL and false gives IS NOT NULL. Neither
// emits a placeholder, and a JSON path operand keeps its brackets.
TEST(PgCompareOp, IsNullForms) {
    const std::vector<CondCase> cases = {
        {"is null", one(col("a"), K::IsNull, flag(true)), "\"a\" IS NULL"},
        {"is not null", one(col("a"), K::IsNull, flag(false)), "\"a\" IS NOT NULL"},
        {"negated", all_of({cmp(col("a"), K::IsNull, flag(true), true)}), "NOT (\"a\" IS NULL)"},
        {"json path", one(json_col("d", {"k"}), K::IsNull, flag(true)), "(\"d\"->'k') IS NULL"},
    };
    expect_sql(cases);
    // cases[1] is the IS NOT NULL form. The flag itself must not be bound as a parameter.
    auto out = render_pg(cases[1].cond);
    ASSERT_TRUE(out);
    EXPECT_TRUE(out->params.empty());
}

// ---------------------------------------------------------------------------
// LIKE patterns

TEST(PgCompareOp, ContainmentPatterns) {
    // text is the input value. pattern is the bound parameter the renderer must produce: %, _ and
    // backslash are each escaped with a backslash, then % wildcards are added on the side or sides
    // the operator names.
    struct LikeCase {
        K op;
        const char* text;
        const char* keyword;
        const char* pattern;
    };
    // Worked cases: Contains on "a%b" gives %a\%b%, and EndsWith on c\d gives %c\\d. Empty input
    // under Contains leaves only the two wildcards, and a single quote is not escaped in the
    // pattern.
    const LikeCase cases[] = {
        {K::Contains, "a%b", "LIKE", "%a\\%b%"},
        {K::StartsWith, "a_b", "LIKE", "a\\_b%"},
        {K::EndsWith, "c\\d", "LIKE", "%c\\\\d"},
        {K::IContains, "x", "ILIKE", "%x%"},
        {K::IStartsWith, "x", "ILIKE", "x%"},
        {K::IEndsWith, "x", "ILIKE", "%x"},
        {K::Contains, "", "LIKE", "%%"},
        {K::StartsWith, "it's", "LIKE", "it's%"},
    };
    // Each case is checked twice: once bound as a parameter, and once inlined as a literal.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        const Conditions cond = one(col("name"), c.op, txt(c.text));
        auto bound = render_pg(cond);
        ASSERT_TRUE(bound);
        // The case-insensitive operators switch the keyword to ILIKE. The escaping and wildcards
        // stay the same.
        EXPECT_EQ(bound->sql, std::string("\"name\" ") + c.keyword + " $1");
        EXPECT_EQ(bound->params, std::vector<Value>{Value::Text{c.pattern}});

        // Inline the pattern is a string literal (quotes doubled), with no
        // ESCAPE clause.
        std::string literal;
        // Builds the expected literal by doubling every single quote in the pattern, so it's%
        // becomes 'it''s%'. Other characters, backslashes included, pass through unchanged.
        for (char ch : std::string(c.pattern)) {
            literal.push_back(ch);
            if (ch == '\'') literal.push_back('\'');
        }
        EXPECT_EQ(sql_of(render_pg(cond, ParamStyle::Dollar, false)),
                  std::string("\"name\" ") + c.keyword + " '" + literal + "'");
    }
}

// Every containment operator refuses any right side that is not a text value, with the same error.
// This covers a number, a column, null, a JSON value holding a string, and a bare Param.
TEST(PgCompareOp, ContainmentNeedsTextValue) {
    const RenderError expected = RenderError::unsupported(
        "CompareOp", "Contains/StartsWith/EndsWith require a string value on the right side");
    for (K op : {K::Contains, K::StartsWith, K::EndsWith, K::IContains, K::IStartsWith, K::IEndsWith}) {
        for (const Expr& right : {num(1), col("b"), val(Value()), val(Value::Json{"\"x\""}), Expr(Expr::Param{})}) {
            auto out = render_pg(one(col("a"), op, right));
            ASSERT_FALSE(out);
            EXPECT_EQ(out.error(), expected);
        }
    }
    // The helper itself refuses the same way.
    auto direct = render_with(ParamStyle::Dollar, true, [](const PostgresRenderer& r, RenderCtx& ctx) {
        return r.render_like_pattern(K::Contains, num(1), ctx);
    });
    ASSERT_FALSE(direct);
    EXPECT_EQ(direct.error(), expected);
}

// ---------------------------------------------------------------------------
// Refusals

class TextCompareOp : public CustomCompareOp {
public:
    // The Refusals test expects the PostgreSQL renderer to refuse this custom operator with the
    // CustomCompareOp error, so its "~~~" output appears in no expected SQL.
    std::string debug_text() const override { return "TextCompareOp"; }
    // The operator has no state, so a clone is simply a new instance.
    std::unique_ptr<CustomCompareOp> clone_box() const override { return std::make_unique<TextCompareOp>(); }
    RenderResult<> render(const Renderer&, RenderCtx& ctx) const override {
        ctx.keyword("~~~");
        return {};
    }
};

// Each refusal must give the same error whether values are bound or inlined. This shows the checks
// do not depend on the parameterize flag.
TEST(PgCompareOp, Refusals) {
    struct FailCase {
        const char* name;
        Conditions cond;
        RenderError error;
    };
    // Only exactly two values are accepted, so 3, 1 and 0 elements all fail. An empty array is
    // accepted for IN but refused here.
    const RenderError between = RenderError::unsupported("Between", "BETWEEN requires exactly 2 values");
    // Only a boolean flag is accepted. The integer 1, the text "true", a column and null are all
    // refused.
    const RenderError is_null = RenderError::unsupported("IsNull", "IsNull right operand must be a boolean");
    // The last case places the bad BETWEEN inside an any_of nested in an all_of. The error must
    // reach the top unchanged, even though a valid comparison is rendered before it.
    const std::vector<FailCase> cases = {
        {"between three", one(col("a"), K::Between, ints({1, 2, 3})), between},
        {"between one", one(col("a"), K::Between, ints({1})), between},
        {"between empty", one(col("a"), K::Between, ints({})), between},
        {"is null int", one(col("a"), K::IsNull, num(1)), is_null},
        {"is null text", one(col("a"), K::IsNull, txt("true")), is_null},
        {"is null field", one(col("a"), K::IsNull, col("b")), is_null},
        {"is null null", one(col("a"), K::IsNull, val(Value())), is_null},
        {"custom op", one(col("a"), CompareOp(CustomBox<CustomCompareOp>(TextCompareOp())), num(1)),
         RenderError::unsupported("CustomCompareOp", "custom compare op must be handled by a wrapping renderer")},
        {"inside a nested group",
         all_of({cmp(col("x"), K::Eq, num(1)), ConditionNode(any_of({cmp(col("a"), K::Between, ints({1}))}))}),
         between},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool parameterize : {true, false}) {
            auto out = render_pg(c.cond, ParamStyle::Dollar, parameterize);
            ASSERT_FALSE(out);
            EXPECT_EQ(out.error(), c.error);
        }
    }
}

// ---------------------------------------------------------------------------
// Groups, negation, EXISTS and custom conditions

class CallbackCondition : public CustomCondition {
public:
    // fails_ decides whether render returns an error or writes its call text.
    explicit CallbackCondition(bool fails = false) : fails_(fails) {}
    std::string debug_text() const override { return "CallbackCondition"; }
    // Copying *this keeps fails_, so a cloned failing condition still fails.
    std::unique_ptr<CustomCondition> clone_box() const override { return std::make_unique<CallbackCondition>(*this); }
    // Goes back through the renderer, as a wrapping extension would.
    RenderResult<> render(const Renderer& r, RenderCtx& ctx) const override {
        if (fails_) return fail(RenderError::unsupported("CallbackCondition", "no"));
        // The parenthesis opened here is closed by paren_close below, around the rendered
        // argument.
        ctx.keyword("check_it").write('(');
        // The number goes back through the shared context, so its placeholder continues the
        // numbering. In the custom-condition case it becomes $2 after "\"a\" = $1".
        KESTRO_TRY(r.render_expr(num(9), ctx));
        ctx.paren_close();
        return {};
    }

private:
    bool fails_;
};

// Rules shown below: a nested group is bracketed and negation adds NOT (...). A negated group
// holding only an EXISTS becomes NOT EXISTS without extra brackets. An empty group renders
// nothing, while an empty negated group still writes "NOT ()".
TEST(PgCondition, GroupsAndNegation) {
    // The optional third argument negates this one comparison, not its enclosing group.
    auto eq = [](const char* c, std::int64_t v, bool negate = false) { return cmp(col(c), K::Eq, num(v), negate); };
    // A bare select used as a condition node renders as EXISTS(...).
    auto exists = [] { return ConditionNode(select_id_from("t")); };
    const std::vector<CondCase> cases = {
        {"flat and", all_of({eq("a", 1), cmp(col("b"), K::Gt, num(2))}), "\"a\" = $1 AND \"b\" > $2"},
        {"flat or", any_of({eq("a", 1), eq("b", 2), eq("c", 3)}), "\"a\" = $1 OR \"b\" = $2 OR \"c\" = $3"},
        {"negated single comparison", all_of({eq("a", 1)}, true), "NOT (\"a\" = $1)"},
        {"negated comparison in and", all_of({eq("a", 1), eq("b", 2, true)}), "\"a\" = $1 AND NOT (\"b\" = $2)"},
        {"nested group", all_of({eq("a", 1), ConditionNode(any_of({eq("b", 2), eq("c", 3)}))}),
         "\"a\" = $1 AND (\"b\" = $2 OR \"c\" = $3)"},
        {"nested negated group", all_of({eq("a", 1), ConditionNode(any_of({eq("b", 2), eq("c", 3)}, true))}),
         "\"a\" = $1 AND (NOT (\"b\" = $2 OR \"c\" = $3))"},
        {"negated or", any_of({eq("a", 1), eq("b", 2)}, true), "NOT (\"a\" = $1 OR \"b\" = $2)"},
        {"negated lone exists", all_of({exists()}, true), "NOT EXISTS(SELECT \"id\" FROM \"t\")"},
        {"negated lone exists under or", any_of({exists()}, true), "NOT EXISTS(SELECT \"id\" FROM \"t\")"},
        {"exists", all_of({exists()}), "EXISTS(SELECT \"id\" FROM \"t\")"},
        {"negated exists with company", all_of({exists(), eq("a", 1)}, true),
         "NOT (EXISTS(SELECT \"id\" FROM \"t\") AND \"a\" = $1)"},
        {"exists beside comparison", any_of({eq("a", 1), exists()}), "\"a\" = $1 OR EXISTS(SELECT \"id\" FROM \"t\")"},
        {"negated group holding only a group", all_of({ConditionNode(all_of({eq("a", 1)}))}, true),
         "NOT ((\"a\" = $1))"},
        {"custom condition", all_of({eq("a", 1), ConditionNode(ConditionNode::Custom(CallbackCondition()))}),
         "\"a\" = $1 AND check_it($2)"},
        {"empty", all_of({}), ""},
        {"empty negated", all_of({}, true), "NOT ()"},
        {"negated comparison negated group", all_of({eq("a", 1, true)}, true), "NOT (NOT (\"a\" = $1))"},
    };
    expect_sql(cases);
}

// The comparison before the custom condition succeeds, but the whole render still fails. It
// carries the custom condition's own error, not a wrapped one.
TEST(PgCondition, CustomConditionFailurePassesUp) {
    auto out = render_pg(all_of({cmp(col("a"), K::Eq, num(1)), ConditionNode(ConditionNode::Custom(CallbackCondition(true)))}));
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), RenderError::unsupported("CallbackCondition", "no"));
}

// One placeholder sequence runs across all operators. IN and BETWEEN each take two slots, the
// Contains pattern takes one, and the bare Param takes slot 7 without adding a value.
TEST(PgCondition, PlaceholderNumberingAcrossOperators) {
    const Conditions cond = all_of({
        cmp(col("a"), K::Eq, txt("x")),
        cmp(col("b"), K::In, ints({1, 2})),
        cmp(col("c"), K::Between, ints({3, 4}), true),
        cmp(col("d"), K::Contains, txt("50%")),
        cmp(col("e"), K::Eq, Expr(Expr::Param{})),
        cmp(col("f"), K::TrigramSimilar, txt("y")),
    });
    struct StyleCase {
        ParamStyle style;
        const char* sql;
    };
    const StyleCase cases[] = {
        {ParamStyle::Dollar,
         "\"a\" = $1 AND \"b\" IN ($2, $3) AND NOT (\"c\" BETWEEN $4 AND $5) AND \"d\" LIKE $6 AND \"e\" = $7 AND "
         "\"f\" % $8"},
        {ParamStyle::QMark,
         "\"a\" = ? AND \"b\" IN (?, ?) AND NOT (\"c\" BETWEEN ? AND ?) AND \"d\" LIKE ? AND \"e\" = ? AND \"f\" % ?"},
        {ParamStyle::Format,
         "\"a\" = %s AND \"b\" IN (%s, %s) AND NOT (\"c\" BETWEEN %s AND %s) AND \"d\" LIKE %s AND \"e\" = %s AND "
         "\"f\" %% %s"},
        {ParamStyle::QMarkNumbered,
         "\"a\" = ?1 AND \"b\" IN (?2, ?3) AND NOT (\"c\" BETWEEN ?4 AND ?5) AND \"d\" LIKE ?6 AND \"e\" = ?7 AND "
         "\"f\" % ?8"},
    };
    // Seven values for eight placeholders: the Param slot has no entry. The sixth value is "50%"
    // escaped and wrapped, giving %50\%%.
    const std::vector<Value> params = {Value::Text{"x"}, Value::Int{1}, Value::Int{2}, Value::Int{3},
                                       Value::Int{4},    Value::Text{"%50\\%%"}, Value::Text{"y"}};
    for (const auto& c : cases) {
        auto out = render_pg(cond, c.style);
        ASSERT_TRUE(out);
        EXPECT_EQ(out->sql, c.sql);
        EXPECT_EQ(out->params, params);
    }
}

// With inlining, text is single-quoted, the float is written as 1.5, and the false flag becomes IS
// NOT NULL. The parameter list stays empty.
TEST(PgCondition, InlineValuesWhenNotParameterizing) {
    const Conditions cond = all_of({cmp(col("a"), K::Eq, txt("x")), cmp(col("b"), K::Gt, val(Value::Float{1.5})),
                                    cmp(col("c"), K::IsNull, flag(false))});
    auto out = render_pg(cond, ParamStyle::Dollar, false);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->sql, "\"a\" = 'x' AND \"b\" > 1.5 AND \"c\" IS NOT NULL");
    EXPECT_TRUE(out->params.empty());
}

}  // namespace
}  // namespace kestro
