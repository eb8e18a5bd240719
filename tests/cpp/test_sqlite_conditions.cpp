// SQLite conditions: every comparison operator, the LOWER()/ESCAPE forms of
// the case-insensitive and containment lookups, REGEXP, the refusals of what
// SQLite lacks, and the condition groups.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sqlite_tree_render.hpp"

namespace kestro {
namespace {

using namespace sqlitetest;
using K = CompareOpKind;

using CondCase = SqlCase<Conditions>;

// Wraps one comparison in an all_of group. A one-child group is written without AND or brackets,
// so the SQL is that comparison alone.
Conditions one(Expr left, CompareOp op, Expr right) {
    return all_of({cmp(std::move(left), std::move(op), std::move(right))});
}

// ---------------------------------------------------------------------------
// Operators with a plain right operand

TEST(SqliteCompareOp, PlainOperators) {
    // Each operator's text carries its own surrounding blanks, so the expected SQL is the quoted
    // column, the text and the operand run together.
    const std::pair<K, const char*> cases[] = {
        {K::Eq, " = "},  {K::Neq, " <> "}, {K::Gt, " > "},         {K::Gte, " >= "},
        {K::Lt, " < "},  {K::Lte, " <= "}, {K::Like, " LIKE "},    {K::Regex, " REGEXP "},
    };
    for (const auto& [op, text] : cases) {
        SCOPED_TRACE(text);
        // A text value as the right operand: when bound it becomes a placeholder plus one param,
        // and inline it is a quoted literal.
        const Conditions cond = one(col("a"), op, txt("v"));
        auto out = render_sqlite(cond);
        ASSERT_TRUE(out);
        EXPECT_EQ(out->sql, std::string("\"a\"") + text + "?");
        EXPECT_EQ(out->params, std::vector<Value>{Value::Text{"v"}});
        EXPECT_EQ(sql_of(render_sqlite(cond, ParamStyle::QMarkNumbered)), std::string("\"a\"") + text + "?1");
        // The third argument false writes values inline instead of binding them.
        EXPECT_EQ(sql_of(render_sqlite(cond, ParamStyle::QMark, false)), std::string("\"a\"") + text + "'v'");
        // Both sides follow the SQLite operand rule: brackets for a JSON path
        // or an infix operator, none for power() or the exclusive-or form.
        EXPECT_EQ(sql_of(render_sqlite(one(json_col("d", {"k"}), op, bin(col("b"), BinaryOpKind::Add, col("c"))))),
                  std::string("(\"d\"->'k')") + text + "(\"b\" + \"c\")");
        // power() and the or-minus-and composite that stands for exclusive or are never bracketed
        // as operands, on either side of the operator.
        EXPECT_EQ(sql_of(render_sqlite(one(bin(col("x"), BinaryOpKind::Pow, col("y")), op,
                                           bin(col("b"), BinaryOpKind::BitXor, col("c"))))),
                  std::string("power(\"x\", \"y\")") + text + "(((\"b\") | (\"c\")) - ((\"b\") & (\"c\")))");
    }
}

TEST(SqliteCompareOp, CaseInsensitiveRegexAndLike) {
    // ILike wraps both sides in LOWER() and compares with LIKE. IRegex concatenates '(?i)' in
    // front of the pattern and brackets a binary right operand. A JSON path on the left keeps its
    // usual brackets.
    const std::vector<CondCase> cases = {
        {"ilike lowers both sides", one(col("name"), K::ILike, txt("A%")), "LOWER(\"name\") LIKE LOWER(?)"},
        {"ilike json path left, binary right", one(json_col("d", {"k"}), K::ILike, bin(col("a"), BinaryOpKind::Concat, txt("%"))),
         "LOWER(\"d\"->'k') LIKE LOWER(\"a\" || ?)"},
        {"iregex", one(col("name"), K::IRegex, txt("^a")), "\"name\" REGEXP '(?i)' || ?"},
        {"iregex bracketed right", one(col("name"), K::IRegex, bin(col("a"), BinaryOpKind::Concat, col("b"))),
         "\"name\" REGEXP '(?i)' || (\"a\" || \"b\")"},
        {"regex json path left", one(json_col("d", {"k"}), K::Regex, txt("x")), "(\"d\"->'k') REGEXP ?"},
    };
    expect_rendered(cases);
    // cases[2] is the plain IRegex case. Inline, the pattern after the concatenation becomes the
    // literal '^a'.
    EXPECT_EQ(sql_of(render_sqlite(cases[2].node, ParamStyle::QMark, false)), "\"name\" REGEXP '(?i)' || '^a'");
}

// ---------------------------------------------------------------------------
// Containment lookups

// A quoted literal of `text`, as the inline form writes it.
std::string quoted(const std::string& text) {
    std::string literal = "'";
    // Each apostrophe becomes two, so it's gives 'it''s'; every other byte, backslash included,
    // passes through.
    for (char ch : text) literal.append(ch == '\'' ? "''" : std::string(1, ch));
    literal.push_back('\'');
    return literal;
}

// The case-insensitive lookups build a LIKE pattern. '%', '_' and backslash in the text are
// escaped with a backslash, then '%' is added at the end for StartsWith, at the start for EndsWith
// and on both sides for Contains. For example, "c\d" with IEndsWith gives "%c\\d". The pattern is
// bound as one text value, lowered together with the column and read with ESCAPE '\'.
TEST(SqliteCompareOp, ContainmentPatternsEscapeWithBackslash) {
    struct LikeCase {
        K op;
        const char* text;
        const char* pattern;
    };
    const LikeCase cases[] = {
        {K::IContains, "a%b", "%a\\%b%"},  {K::IStartsWith, "a_b", "a\\_b%"}, {K::IEndsWith, "c\\d", "%c\\\\d"},
        {K::IContains, "X", "%X%"},        {K::IStartsWith, "x", "x%"},        {K::IEndsWith, "it's", "%it's"},
        {K::IContains, "", "%%"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        const Conditions cond = one(col("name"), c.op, txt(c.text));
        auto bound = render_sqlite(cond);
        ASSERT_TRUE(bound);
        EXPECT_EQ(bound->sql, "LOWER(\"name\") LIKE LOWER(?) ESCAPE '\\'");
        EXPECT_EQ(bound->params, std::vector<Value>{Value::Text{c.pattern}});
        // Inline, the same pattern is written as a quoted literal, where apostrophes are also
        // doubled on top of the pattern escaping.
        EXPECT_EQ(sql_of(render_sqlite(cond, ParamStyle::QMark, false)),
                  "LOWER(\"name\") LIKE LOWER(" + quoted(c.pattern) + ") ESCAPE '\\'");
    }
    // The renderer's own pattern operation, on its own.
    auto direct = run_sqlite(ParamStyle::QMark, true, [](const SqliteRenderer& r, RenderCtx& ctx) {
        // Called by itself, render_like_pattern writes only the placeholder for the pattern, with
        // no LOWER or ESCAPE. StartsWith with "a_" binds "a\_%".
        return r.render_like_pattern(K::StartsWith, txt("a_"), ctx);
    });
    ASSERT_TRUE(direct);
    EXPECT_EQ(direct->sql, "?");
    EXPECT_EQ(direct->params, std::vector<Value>{Value::Text{"a\\_%"}});
}

// SQLite's LIKE ignores ASCII case: the case-sensitive lookups are GLOB
// tests wherever they stand, with GLOB's own wildcards made literal and
// LIKE's meaning nothing.
TEST(SqliteCompareOp, CaseSensitiveContainmentIsGlob) {
    // In GLOB patterns, '*', '?' and '[' each become a one-character bracket class, while '%', '_'
    // and backslash stay literal. '*' is added at the ends where LIKE would use '%'. For example,
    // EndsWith of "[x" gives "*[[]x".
    struct GlobCase {
        K op;
        const char* text;
        const char* pattern;
    };
    const GlobCase cases[] = {
        {K::Contains, "a%b", "*a%b*"},    {K::StartsWith, "a_b", "a_b*"},     {K::EndsWith, "c\\d", "*c\\d"},
        {K::Contains, "*?[]", "*[*][?][[]]*"}, {K::StartsWith, "it's", "it's*"}, {K::EndsWith, "[x", "*[[]x"},
        {K::Contains, "", "**"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(glob_pattern(c.text, c.op), c.pattern);
        const Conditions cond = one(col("name"), c.op, txt(c.text));
        auto bound = render_sqlite(cond);
        ASSERT_TRUE(bound);
        // The pattern is glob()'s first argument and the column its second, and the call's result
        // is compared with 1.
        EXPECT_EQ(bound->sql, "glob(?, \"name\") = 1");
        EXPECT_EQ(bound->params, std::vector<Value>{Value::Text{c.pattern}});
        EXPECT_EQ(sql_of(render_sqlite(cond, ParamStyle::QMark, false)), "glob(" + quoted(c.pattern) + ", \"name\") = 1");
    }
    // Negated, and with an operand that the LIKE form would bracket.
    Conditions negated = one(bin(col("a"), BinaryOpKind::Concat, col("b")), K::StartsWith, txt("x"));
    // Setting negate on the first child comparison makes it render wrapped in NOT (...).
    negated.children.front().comparison()->negate = true;
    auto bound = render_sqlite(negated);
    ASSERT_TRUE(bound);
    // Here the concatenation is a call argument, so unlike in the LIKE form it gets no brackets.
    EXPECT_EQ(bound->sql, "NOT (glob(?, \"a\" || \"b\") = 1)");
    // A pattern that is not a text constant is refused, as before.
    auto refused = render_sqlite(one(col("name"), K::Contains, col("other")));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), RenderError::unsupported("CompareOp", "Contains/StartsWith/EndsWith require a string value on the right side"));
}

// ---------------------------------------------------------------------------
// IN, BETWEEN, IS NULL

TEST(SqliteCompareOp, InBetweenAndIsNull) {
    // IN writes one placeholder per array element, or "()" for an empty array, while a subquery or
    // tuple writes its own brackets. BETWEEN splits a two-element array with AND, and any other
    // right side is written after BETWEEN as it stands. IsNull takes a boolean flag: true gives IS
    // NULL and false IS NOT NULL. power() on the left stays bare.
    const std::vector<CondCase> cases = {
        {"in array", one(col("id"), K::In, ints({1, 2, 3})), "\"id\" IN (?, ?, ?)"},
        {"in empty array", one(col("id"), K::In, ints({})), "\"id\" IN ()"},
        {"in subquery", one(col("id"), K::In, Expr(Expr::SubQuery{select_id_from("t")})),
         "\"id\" IN (SELECT \"id\" FROM \"t\")"},
        {"in tuple", one(col("id"), K::In, Expr(Expr::Tuple{{col("a"), num(5)}})), "\"id\" IN (\"a\", ?)"},
        {"between", one(col("age"), K::Between, ints({18, 65})), "\"age\" BETWEEN ? AND ?"},
        {"between other right side", one(col("age"), K::Between, raw("\"lo\" AND \"hi\"")),
         "\"age\" BETWEEN \"lo\" AND \"hi\""},
        {"is null", one(col("a"), K::IsNull, flag(true)), "\"a\" IS NULL"},
        {"is not null", one(col("a"), K::IsNull, flag(false)), "\"a\" IS NOT NULL"},
        {"is null of power", one(bin(col("a"), BinaryOpKind::Pow, num(2)), K::IsNull, flag(true)),
         "power(\"a\", ?) IS NULL"},
    };
    expect_rendered(cases);

    auto in = render_sqlite(cases[0].node, ParamStyle::QMarkNumbered);
    ASSERT_TRUE(in);
    // The numbered style numbers the IN elements in order and binds their values in that same
    // order.
    EXPECT_EQ(in->sql, "\"id\" IN (?1, ?2, ?3)");
    EXPECT_EQ(in->params, (std::vector<Value>{Value::Int{1}, Value::Int{2}, Value::Int{3}}));
    // cases[7] is IS NOT NULL. The flag only chooses the wording and binds nothing.
    auto null_test = render_sqlite(cases[7].node);
    ASSERT_TRUE(null_test);
    EXPECT_TRUE(null_test->params.empty());

    // Inline, the elements are SQLite literals.
    const std::vector<CondCase> inline_cases = {
        {"in literals", one(col("id"), K::In, val(Value::Array{{Value::Bool{true}, Value::Text{"x"}, Value(), Value::Bytes{{0xab}}}})),
         "\"id\" IN (1, 'x', NULL, X'ab')"},
        {"between literals", one(col("d"), K::Between, val(Value::Array{{Value::Date{"2024-01-01"}, Value::Float{2.5}}})),
         "\"d\" BETWEEN '2024-01-01' AND 2.5"},
    };
    // Inline elements use SQLite literal forms: true as 1, a null as NULL, bytes as X'..' hex, the
    // date quoted and 2.5 as plain digits.
    expect_rendered(inline_cases, ParamStyle::QMark, false);
}

// ---------------------------------------------------------------------------
// Refusals

// A user operator: refused before it could write anything, so its own
// render (which would fail differently) is never reached.
class UserCompareOp : public CustomCompareOp {
public:
    std::string debug_text() const override { return "UserCompareOp"; }
    std::unique_ptr<CustomCompareOp> clone_box() const override { return std::make_unique<UserCompareOp>(); }
    // If this operator were ever rendered, this distinct error would appear in place of the
    // expected refusal.
    RenderResult<> render(const Renderer&, RenderCtx&) const override { return fail(RenderError::other("rendered")); }
};

// Refused the same way whether values are bound or inline.
void expect_refused(const char* name, const Conditions& cond, const RenderError& error) {
    // Every refusal must hold in both binding modes.
    for (bool parameterize : {true, false}) {
        auto out = render_sqlite(cond, ParamStyle::QMark, parameterize);
        // A success is turned into an error carrying its SQL, so the failure message shows what
        // was wrongly written.
        EXPECT_EQ(out ? RenderError::other(out->sql) : out.error(), error) << name << ", inline: " << !parameterize;
    }
}

TEST(SqliteCompareOp, Refusals) {
    const RenderError similar = RenderError::unsupported("CompareOp", "SQLite does not support SIMILAR TO.");
    const RenderError between = RenderError::unsupported("Between", "BETWEEN requires exactly 2 values");
    const RenderError is_null = RenderError::unsupported("IsNull", "IsNull right operand must be a boolean");
    const RenderError vector = RenderError::unsupported("VectorValue", "SQLite does not support vector type.");
    // SIMILAR TO has no SQLite form.
    expect_refused("similar to", one(col("a"), K::SimilarTo, txt("x")), similar);
    // A user compare operator is refused with the CustomCompareOp error, not the one its own
    // render returns.
    expect_refused("custom op", one(col("a"), CompareOp(CustomBox<CustomCompareOp>(UserCompareOp())), num(1)),
                   RenderError::unsupported("CustomCompareOp",
                                            "custom compare op must be handled by a wrapping renderer"));
    // BETWEEN takes exactly two values. Three, one and zero values are all refused with the same
    // error.
    expect_refused("between three", one(col("a"), K::Between, ints({1, 2, 3})), between);
    expect_refused("between one", one(col("a"), K::Between, ints({1})), between);
    expect_refused("between empty", one(col("a"), K::Between, ints({})), between);
    // IsNull's right side must be a boolean value. A number, a column and a null value are each
    // refused.
    expect_refused("is null int", one(col("a"), K::IsNull, num(1)), is_null);
    expect_refused("is null field", one(col("a"), K::IsNull, col("b")), is_null);
    expect_refused("is null null", one(col("a"), K::IsNull, val(Value())), is_null);
    // Vector values are refused as a right operand and also inside the arrays that BETWEEN and IN
    // take.
    expect_refused("vector compared", one(col("e"), K::Eq, val(Value::Vector{{1.0f}})), vector);
    expect_refused("vector in between",
                   one(col("e"), K::Between, val(Value::Array{{Value::Vector{{1.0f}}, Value::Int{1}}})), vector);
    expect_refused("vector in list", one(col("e"), K::In, val(Value::Array{{Value::Int{1}, Value::Vector{{1.0f}}}})),
                   vector);
    // A refusal inside a nested any_of group is passed out of the enclosing all_of unchanged.
    expect_refused("inside a nested group",
                   all_of({cmp(col("x"), K::Eq, num(1)), ConditionNode(any_of({cmp(col("a"), K::SimilarTo, txt("y"))}))}),
                   similar);

    const RenderError not_text = RenderError::unsupported(
        "CompareOp", "Contains/StartsWith/EndsWith require a string value on the right side");
    // Each of the six containment lookups, case-sensitive or not, refuses a number, a column, a
    // null, a JSON value and an unbound Param. Only a text value can become a pattern.
    for (K op : {K::Contains, K::StartsWith, K::EndsWith, K::IContains, K::IStartsWith, K::IEndsWith}) {
        for (const Expr& right : {num(1), col("b"), val(Value()), val(Value::Json{"\"x\""}), Expr(Expr::Param{})}) {
            expect_refused("containment without a text value", one(col("a"), op, right), not_text);
        }
    }

    const RenderError pg_only = RenderError::unsupported(
        "CompareOp", "SQLite does not support PostgreSQL-specific operators (JSONB, FTS, trigram, range).");
    const K pg_ops[] = {
        K::JsonbContains,      K::JsonbContainedBy,   K::JsonbHasKey,      K::JsonbHasAnyKey,
        K::JsonbHasAllKeys,    K::FtsMatch,           K::TrigramSimilar,   K::TrigramWordSimilar,
        K::TrigramStrictWordSimilar, K::RangeContains, K::RangeContainedBy, K::RangeOverlap,
        K::RangeStrictlyLeft,  K::RangeStrictlyRight, K::RangeNotLeft,     K::RangeNotRight,
        K::RangeAdjacent,
    };
    // Every PostgreSQL-specific operator listed gets the one shared refusal, whether values are
    // bound or inline.
    for (K op : pg_ops) expect_refused("postgres-only operator", one(col("a"), op, txt("v")), pg_only);
}

// ---------------------------------------------------------------------------
// Groups, negation, EXISTS and custom conditions

// A custom condition that writes a Bool through the renderer it is given, as
// a wrapping extension would, so the SQLite literal form shows.
class TruthCondition : public CustomCondition {
public:
    std::string debug_text() const override { return "TruthCondition"; }
    std::unique_ptr<CustomCondition> clone_box() const override { return std::make_unique<TruthCondition>(); }
    // Renders a true flag through the renderer it receives, so SQLite's literal 1 shows up in the
    // output.
    RenderResult<> render(const Renderer& r, RenderCtx& ctx) const override { return r.render_expr(flag(true), ctx); }
};

TEST(SqliteCondition, GroupsNegationAndExists) {
    // eq builds column = number, and negate wraps that comparison in NOT (...).
    auto eq = [](const char* c, std::int64_t v, bool negate = false) { return cmp(col(c), K::Eq, num(v), negate); };
    // A ConditionNode built from a select renders as EXISTS(...).
    auto exists = [] { return ConditionNode(select_id_from("t")); };
    // A nested group gets brackets, and a negated group is written as NOT (...). A lone negated
    // EXISTS becomes NOT EXISTS without extra brackets, but with company the whole group goes in
    // brackets under NOT. A negated case-insensitive lookup wraps the LIKE ... ESCAPE form, and an
    // empty group writes nothing.
    const std::vector<CondCase> cases = {
        {"flat and", all_of({eq("a", 1), cmp(col("b"), K::Gt, num(2))}), "\"a\" = 1 AND \"b\" > 2"},
        {"flat or", any_of({eq("a", 1), eq("b", 2)}), "\"a\" = 1 OR \"b\" = 2"},
        {"negated comparison in and", all_of({eq("a", 1), eq("b", 2, true)}), "\"a\" = 1 AND NOT (\"b\" = 2)"},
        {"negated group", any_of({eq("a", 1), eq("b", 2)}, true), "NOT (\"a\" = 1 OR \"b\" = 2)"},
        {"nested group", all_of({eq("a", 1), ConditionNode(any_of({eq("b", 2), eq("c", 3)}))}),
         "\"a\" = 1 AND (\"b\" = 2 OR \"c\" = 3)"},
        {"negated lone exists", all_of({exists()}, true), "NOT EXISTS(SELECT \"id\" FROM \"t\")"},
        {"exists beside comparison", any_of({eq("a", 1), exists()}), "\"a\" = 1 OR EXISTS(SELECT \"id\" FROM \"t\")"},
        {"negated exists with company", all_of({exists(), eq("a", 1)}, true),
         "NOT (EXISTS(SELECT \"id\" FROM \"t\") AND \"a\" = 1)"},
        {"custom condition", all_of({eq("a", 1), ConditionNode(ConditionNode::Custom(TruthCondition()))}),
         "\"a\" = 1 AND 1"},
        {"case-insensitive lookup negated",
         all_of({cmp(col("n"), K::IContains, txt("x"), true)}), "NOT (LOWER(\"n\") LIKE LOWER('%x%') ESCAPE '\\')"},
        {"empty", all_of({}), ""},
    };
    expect_rendered(cases, ParamStyle::QMark, false);
}

TEST(SqliteCondition, PlaceholderNumberingAcrossOperators) {
    // One condition mixing operators shows that numbering runs on across all of them. IN and
    // BETWEEN take two numbers each, and the unbound Param takes a number without a value.
    const Conditions cond = all_of({
        cmp(col("a"), K::Eq, txt("x")),
        cmp(col("b"), K::In, ints({1, 2})),
        cmp(col("c"), K::Between, ints({3, 4}), true),
        cmp(col("d"), K::IStartsWith, txt("50%")),
        cmp(col("e"), K::Eq, Expr(Expr::Param{})),
        cmp(col("f"), K::IRegex, txt("y")),
    });
    const std::pair<ParamStyle, const char*> cases[] = {
        {ParamStyle::QMark,
         "\"a\" = ? AND \"b\" IN (?, ?) AND NOT (\"c\" BETWEEN ? AND ?) AND LOWER(\"d\") LIKE LOWER(?) ESCAPE '\\' "
         "AND \"e\" = ? AND \"f\" REGEXP '(?i)' || ?"},
        {ParamStyle::QMarkNumbered,
         "\"a\" = ?1 AND \"b\" IN (?2, ?3) AND NOT (\"c\" BETWEEN ?4 AND ?5) AND LOWER(\"d\") LIKE LOWER(?6) ESCAPE "
         "'\\' AND \"e\" = ?7 AND \"f\" REGEXP '(?i)' || ?8"},
    };
    // Seven bound values serve eight markers, since the Param binds none. IStartsWith of "50%"
    // binds the escaped pattern "50\%%".
    const std::vector<Value> params = {Value::Text{"x"}, Value::Int{1}, Value::Int{2}, Value::Int{3},
                                       Value::Int{4},    Value::Text{"50\\%%"}, Value::Text{"y"}};
    for (const auto& [style, sql] : cases) {
        auto out = render_sqlite(cond, style);
        ASSERT_TRUE(out);
        EXPECT_EQ(out->sql, sql);
        EXPECT_EQ(out->params, params);
    }
}

}  // namespace
}  // namespace kestro
