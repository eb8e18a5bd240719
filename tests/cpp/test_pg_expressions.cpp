// PostgreSQL expressions and values: every Expr variant and Value kind,
// inline and bound, placeholder styles, and the vector operator.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <cstdlib>

#include "kestro_core/render/shared_expressions.hpp"
#include "pg_tree_builders.hpp"

namespace kestro {
namespace {

using namespace pgtest;

// Pairs a label, an expression tree and the exact SQL text it must render to; the label is passed
// to SCOPED_TRACE so a failing row in a table of cases can be told apart from the others.
struct ExprCase {
    const char* name;
    Expr expr;
    std::string sql;
};

// Renders every case with one placeholder style and one binding choice, so a single table checks
// either inline literals (parameterize false) or placeholders with bound values (true). The trace
// attaches the case name to any mismatch inside the loop.
void expect_sql(const std::vector<ExprCase>& cases, ParamStyle style, bool parameterize) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sql_of(render_pg(c.expr, style, parameterize)), c.sql);
    }
}

// ---------------------------------------------------------------------------
// Values

TEST(PgValueLiteral, EveryKindInline) {
    // An outer array holding two one-element integer arrays; the expected text renders each inner
    // array as its own ARRAY[...] constructor, showing that array literals nest recursively.
    Value::Array nested{{Value(Value::Array{{Value::Int{1}}}), Value(Value::Array{{Value::Int{2}}})}};
    // Pins every Value kind inline, including edge cases: both int64 extremes, quote doubling in
    // text and json, empty bytes, arrays and vectors, and intervals. Interval fields read years,
    // months, days, seconds, microseconds: {0, 0, -1, -30, -5} gives "-1 days -30 seconds -5
    // microseconds", zero parts are left out, and an all-zero interval still writes "0 seconds".
    const std::vector<ExprCase> cases = {
        {"null", val(Value()), "NULL"},
        {"true", flag(true), "TRUE"},
        {"false", flag(false), "FALSE"},
        {"int", num(-42), "-42"},
        {"bigint max", val(Value::BigInt{std::numeric_limits<std::int64_t>::max()}), "9223372036854775807"},
        {"bigint min", val(Value::BigInt{std::numeric_limits<std::int64_t>::min()}), "-9223372036854775808"},
        {"text with quote and backslash", txt("O'Brien\\"), "'O''Brien\\'"},
        {"date", val(Value::Date{"2024-01-31"}), "'2024-01-31'"},
        {"timestamp", val(Value::Timestamp{"2024-01-31T10:00:00+00:00"}), "'2024-01-31T10:00:00+00:00'"},
        {"time", val(Value::Time{"10:00:00"}), "'10:00:00'"},
        {"uuid", val(Value::Uuid{"a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11"}), "'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'"},
        {"bytes", val(Value::Bytes{{0x01, 0xff, 0x0a}}), "'\\x01ff0a'"},
        {"empty bytes", val(Value::Bytes{}), "'\\x'"},
        {"json", val(Value::Json{R"({"a": "it's"})"}), R"('{"a": "it''s"}'::json)"},
        {"jsonb", val(Value::Jsonb{"[1]"}), "'[1]'::jsonb"},
        {"inet", val(Value::Inet{"10.0.0.1/8"}), "'10.0.0.1/8'::inet"},
        {"array", ints({1, 2}), "ARRAY[ 1, 2]"},
        {"empty array", val(Value::Array{}), "ARRAY[]"},
        {"text array", val(Value::Array{{Value::Text{"a"}, Value()}}), "ARRAY[ 'a', NULL]"},
        {"nested array", val(nested), "ARRAY[ ARRAY[ 1], ARRAY[ 2]]"},
        {"vector", val(Value::Vector{{1.0f, 2.5f, -0.125f}}), "'[1,2.5,-0.125]'::vector"},
        {"vector halves", val(Value::Vector{{1.0f, 0.5f}}), "'[1,0.5]'::vector"},
        {"vector single precision", val(Value::Vector{{0.1f}}), "'[0.1]'::vector"},
        {"empty vector", val(Value::Vector{}), "'[]'::vector"},
        {"interval", val(IntervalValue{1, 2, 3, 0, 0}), "INTERVAL '1 years 2 months 3 days'"},
        {"interval zero", val(IntervalValue{}), "INTERVAL '0 seconds'"},
        {"interval negative", val(IntervalValue{0, 0, -1, -30, -5}),
         "INTERVAL '-1 days -30 seconds -5 microseconds'"},
        {"interval seconds only", val(IntervalValue{0, 0, 0, 90, 0}), "INTERVAL '90 seconds'"},
    };
    // With parameterize false nothing is bound, so each value shows up as its literal text and no
    // placeholder appears.
    expect_sql(cases, ParamStyle::Dollar, false);
}

// Floats must come out as plain decimals with the fewest digits that identify the value: 1e20 is
// written with all 21 digits and 1e-7 as 0.0000001, never in exponent form.
TEST(PgValueLiteral, FloatsAreShortestPlainDecimals) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<ExprCase> cases = {
        {"one", val(Value::Float{1.0}), "1"},
        {"quarter", val(Value::Float{0.25}), "0.25"},
        {"tenth", val(Value::Float{0.1}), "0.1"},
        {"negative", val(Value::Float{-2.5}), "-2.5"},
        {"large", val(Value::Float{1e20}), "100000000000000000000"},
        {"small", val(Value::Float{1e-7}), "0.0000001"},
        {"many digits", val(Value::Float{123456.789}), "123456.789"},
        {"third", val(Value::Float{1.0 / 3.0}), "0.3333333333333333"},
        {"zero", val(Value::Float{0.0}), "0"},
        // Non-finite values are quoted and cast: bare, they would be names.
        {"nan", val(Value::Float{nan}), "'NaN'::float8"},
        {"inf", val(Value::Float{inf}), "'inf'::float8"},
        {"-inf", val(Value::Float{-inf}), "'-inf'::float8"},
        {"nan in array", val(Value::Array{{Value::Float{nan}, Value::Float{2.0}}}), "ARRAY[ 'NaN'::float8, 2]"},
        {"nan in vector", val(Value::Vector{{std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::infinity()}}),
         "'[NaN,-inf]'::vector"},
    };
    expect_sql(cases, ParamStyle::Dollar, false);
}

// Decimal text is spliced in raw only when it reads as a plain number, with an optional sign,
// leading or trailing dot and a complete exponent. Anything else (NaN, infinity, "1e", a lone
// sign, empty text or arbitrary text) is kept inside a quoted literal cast to numeric.
TEST(PgValueLiteral, DecimalsAreRawOnlyWhenPlainNumbers) {
    const std::vector<ExprCase> cases = {
        {"fraction", val(Value::Decimal{"12.50"}), "12.50"},
        {"negative", val(Value::Decimal{"-0.5"}), "-0.5"},
        {"huge integer", val(Value::Decimal{"123456789012345678901234567890"}), "123456789012345678901234567890"},
        {"exponent", val(Value::Decimal{"1E+3"}), "1E+3"},
        {"leading dot", val(Value::Decimal{".5"}), ".5"},
        {"trailing dot", val(Value::Decimal{"5."}), "5."},
        {"nan", val(Value::Decimal{"NaN"}), "'NaN'::numeric"},
        {"infinity", val(Value::Decimal{"-Infinity"}), "'-Infinity'::numeric"},
        {"not a number at all", val(Value::Decimal{"1; DROP TABLE t"}), "'1; DROP TABLE t'::numeric"},
        {"bare exponent", val(Value::Decimal{"1e"}), "'1e'::numeric"},
        {"sign only", val(Value::Decimal{"-"}), "'-'::numeric"},
        {"empty", val(Value::Decimal{""}), "''::numeric"},
    };
    expect_sql(cases, ParamStyle::Dollar, false);
}

// Calls the float formatter directly, without a renderer, to check its text both for special
// values and for round-tripping.
TEST(PgValueLiteral, FloatTextReadsBackExactly) {
    EXPECT_EQ(format_shortest_float(std::numeric_limits<double>::quiet_NaN()), "NaN");
    EXPECT_EQ(format_shortest_float(std::numeric_limits<double>::infinity()), "inf");
    EXPECT_EQ(format_shortest_float(-std::numeric_limits<double>::infinity()), "-inf");
    // The expected "0.1" requires the float argument to be formatted at single precision; the same
    // value widened to double would need many more digits.
    EXPECT_EQ(format_shortest_float(0.1f), "0.1");
    // Covers a sum with rounding error, the smallest subnormal, the largest finite double, a
    // repeating fraction and a tiny negative, values whose shortest forms would usually be printed
    // with an exponent.
    for (double d : {0.1 + 0.2, 5e-324, 1.7976931348623157e308, 2.0 / 3.0, -1e-300}) {
        const std::string text = format_shortest_float(d);
        // No exponent letter may appear, so even 5e-324 and the largest double are written out as
        // plain decimals.
        EXPECT_EQ(text.find_first_of("eE"), std::string::npos) << text;
        // Reading the text back with strtod must give the identical double, so the digits kept are
        // always enough to round-trip.
        EXPECT_EQ(std::strtod(text.c_str(), nullptr), d) << text;
    }
}

// Calls pg_value_literal directly on a context that already ends in a keyword, pinning exactly how
// each literal kind joins the text in front of it.
TEST(PgValueLiteral, SpacingAfterPrecedingText) {
    // The renderer and the context are built with the same placeholder style.
    PostgresRenderer r(ParamStyle::Dollar);
    RenderCtx ctx(ParamStyle::Dollar);
    ctx.keyword("DEFAULT");
    r.pg_value_literal(Value::Bytes{{0x01, 0xff}}, ctx);
    ctx.keyword("DEFAULT");
    r.pg_value_literal(Value::Int{5}, ctx);
    ctx.keyword("DEFAULT");
    r.pg_value_literal(Value::Text{"x"}, ctx);
    // The whole accumulated text is compared at once, so every separator between keyword and
    // literal is checked.
    EXPECT_EQ(ctx.sql, "DEFAULT'\\x01ff' DEFAULT 5 DEFAULT 'x'");
}

// With binding on, no kind is ever inlined: each becomes one placeholder and is passed through
// unchanged as the only parameter.
TEST(PgValue, EveryKindIsBoundWhenParameterizing) {
    const std::vector<Value> values = {
        Value(),          Value::Bool{true},       Value::Int{1},         Value::BigInt{2},
        Value::Float{1.5}, Value::Text{"t"},        Value::Bytes{{1}},     Value::Date{"2024-01-01"},
        Value::Timestamp{"ts"}, Value::Time{"10:00"}, Value::Decimal{"1.0"}, Value::Uuid{"u"},
        Value::Json{"{}"}, Value::Jsonb{"{}"},      Value::Inet{"::1"},    Value::Array{{Value::Int{1}}},
        Value::Vector{{1.0f}}, IntervalValue{0, 0, 1, 0, 0},
    };
    // One entry per alternative of Value::Kind; adding a kind without adding a value here fails
    // this assert before the loop runs.
    ASSERT_EQ(values.size(), std::variant_size_v<Value::Kind>);
    for (const auto& v : values) {
        // The alternative's index labels the trace, since a Value has no printable name in this
        // test.
        SCOPED_TRACE(v.index());
        // With "$n" the placeholder of a date or time is typed text and
        // converted by the server; "%s" is always bare.
        const bool converted = v.is<Value::Date>() || v.is<Value::Timestamp>() || v.is<Value::Time>();
        // With its defaults render_pg binds values and writes "$n" placeholders, as the "$1"
        // expectation below shows.
        auto out = render_pg(val(v));
        ASSERT_TRUE(out);
        EXPECT_EQ(out->sql.substr(0, 2), "$1");
        // Only date, timestamp and time carry text after "$1" (their cast suffix); for every other
        // kind the SQL is exactly "$1".
        EXPECT_EQ(out->sql.size() > 2, converted) << out->sql;
        EXPECT_EQ(out->params, std::vector<Value>{v});
        // The same value in format style with binding on must be a bare "%s" with no cast.
        auto format = render_pg(val(v), ParamStyle::Format, true);
        ASSERT_TRUE(format);
        EXPECT_EQ(format->sql, "%s");
        EXPECT_EQ(format->params, std::vector<Value>{v});
    }
}

TEST(PgValue, DatesAndTimesAreConvertedFromTextWithDollarPlaceholders) {
    const Value date = Value::Date{"2024-02-29"};
    const Value stamp = Value::Timestamp{"2024-02-29T12:30:00+00:00"};
    // A null among the dates does not stop the array being treated as an array of dates; it is
    // still cast text[] to date[].
    const Value array_of = Value::Array{{Value::Date{"2024-01-01"}, Value(), Value::Date{"2024-01-02"}}};
    // The target type follows the value: a time with a "+" or "-" offset becomes timetz, a plain
    // time becomes time. An array is cast only when its non-null elements share one date or time
    // kind, so mixed, text-containing and empty arrays stay a bare "$1".
    const std::vector<ExprCase> cases = {
        {"date", val(date), "$1::text::date"},
        {"timestamp", val(stamp), "$1::text::timestamptz"},
        {"time", val(Value::Time{"10:00:00.5"}), "$1::text::time"},
        {"time with offset", val(Value::Time{"10:00:00+02:00"}), "$1::text::timetz"},
        {"time with negative offset", val(Value::Time{"10:00:00-05:00"}), "$1::text::timetz"},
        {"array of dates", val(array_of), "$1::text[]::date[]"},
        {"array of timestamps", val(Value::Array{{stamp}}), "$1::text[]::timestamptz[]"},
        {"array of times", val(Value::Array{{Value::Time{"10:00:00"}}}), "$1::text[]::time[]"},
        {"mixed array stays bare", val(Value::Array{{date, stamp}}), "$1"},
        {"array with text stays bare", val(Value::Array{{date, Value::Text{"x"}}}), "$1"},
        {"empty array stays bare", val(Value::Array{}), "$1"},
        {"text stays bare", val(Value::Text{"2024-02-29"}), "$1"},
        {"operand", bin(col("d"), BinaryOpKind::Sub, val(date)), "\"d\" - $1::text::date"},
    };
    expect_sql(cases, ParamStyle::Dollar, true);
    // The value itself is bound unchanged, as its text.
    auto out = render_pg(val(date));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->params, std::vector<Value>{date});
    // Inline, as in a column default, a date stays a plain literal.
    EXPECT_EQ(sql_of(render_pg(val(date), ParamStyle::Dollar, false)), "'2024-02-29'");
}

TEST(PgValue, NullIsKeywordInlineAndPlaceholderBound) {
    // Inline, a null value is the NULL keyword.
    EXPECT_EQ(sql_of(render_pg(val(Value()), ParamStyle::Dollar, false)), "NULL");
    // Bound, even a null takes a placeholder and is passed as a null parameter rather than written
    // as NULL.
    auto bound = render_pg(val(Value()), ParamStyle::Format, true);
    ASSERT_TRUE(bound);
    EXPECT_EQ(bound->sql, "%s");
    EXPECT_EQ(bound->params, std::vector<Value>{Value()});
}

// ---------------------------------------------------------------------------
// Field references

TEST(PgFieldRef, QualifiersPathsAndQuoting) {
    // A column whose path runs profile, then address, then city, under table "users" and namespace
    // "public": the first segment is a quoted identifier and each later one becomes a ->'key' JSON
    // step.
    FieldRef full{FieldDef{"profile", Box<FieldDef>(FieldDef{"address", Box<FieldDef>(FieldDef{"city", std::nullopt})})},
                  "users", std::string("public")};
    // An empty table name with a namespace set is left out, giving "s"."id" rather than an empty
    // quoted name.
    FieldRef ns_only{FieldDef{"id", std::nullopt}, "", std::string("s")};
    const std::vector<ExprCase> cases = {
        {"plain", col("id"), "\"id\""},
        {"table", col("id", "u"), "\"u\".\"id\""},
        {"namespace, table and path", Expr(full), "\"public\".\"users\".\"profile\"->'address'->'city'"},
        {"namespace without table", Expr(ns_only), "\"s\".\"id\""},
        {"quotes doubled", col("a\"b", "t\""), "\"t\"\"\".\"a\"\"b\""},
        {"path key quote doubled", json_col("data", {"it's"}), "\"data\"->'it''s'"},
    };
    expect_sql(cases, ParamStyle::Dollar, true);
}

// ---------------------------------------------------------------------------
// Operators

TEST(PgBinary, OperatorTexts) {
    // Expected operator text for each kind in dollar and format styles.
    struct OpCase {
        BinaryOpKind op;
        const char* dollar;
        const char* format;
    };
    // Mod is the only operator whose text differs: in format style a literal percent sign is
    // written doubled, as "%%".
    const OpCase cases[] = {
        {BinaryOpKind::Add, "+", "+"},         {BinaryOpKind::Sub, "-", "-"},
        {BinaryOpKind::Mul, "*", "*"},         {BinaryOpKind::Div, "/", "/"},
        {BinaryOpKind::Mod, "%", "%%"},        {BinaryOpKind::Pow, "^", "^"},
        {BinaryOpKind::BitAnd, "&", "&"},      {BinaryOpKind::BitOr, "|", "|"},
        {BinaryOpKind::BitXor, "#", "#"},      {BinaryOpKind::ShiftLeft, "<<", "<<"},
        {BinaryOpKind::ShiftRight, ">>", ">>"}, {BinaryOpKind::Concat, "||", "||"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dollar);
        const Expr e = bin(col("a"), c.op, col("b"));
        // Both operands are columns, so nothing is bound and the operator sits between single
        // blanks.
        EXPECT_EQ(sql_of(render_pg(e, ParamStyle::Dollar)), std::string("\"a\" ") + c.dollar + " \"b\"");
        EXPECT_EQ(sql_of(render_pg(e, ParamStyle::Format)), std::string("\"a\" ") + c.format + " \"b\"");
    }
    // Only the format style doubles the percent sign.
    EXPECT_EQ(sql_of(render_pg(bin(col("a"), BinaryOpKind::Mod, num(2)), ParamStyle::QMark)), "\"a\" % ?");
    // The numbered question-mark style also keeps a single percent sign, and the bound 2 becomes
    // "?1".
    EXPECT_EQ(sql_of(render_pg(bin(col("a"), BinaryOpKind::Mod, num(2)), ParamStyle::QMarkNumbered)), "\"a\" % ?1");
}

TEST(PgBinary, NestedOperandsAreBracketed) {
    // Any operand that is itself a binary operation is bracketed, even where precedence alone
    // would not need it. A JSON path operand is bracketed while a function call is not, and of the
    // two custom expressions only the one built with true gets brackets.
    const std::vector<ExprCase> cases = {
        {"left nested", bin(bin(col("a"), BinaryOpKind::Add, col("b")), BinaryOpKind::Mul, col("c")),
         "(\"a\" + \"b\") * \"c\""},
        {"right nested", bin(col("a"), BinaryOpKind::Sub, bin(col("b"), BinaryOpKind::Sub, col("c"))),
         "\"a\" - (\"b\" - \"c\")"},
        {"json path operand", bin(json_col("data", {"n"}), BinaryOpKind::Add, num(1)), "(\"data\"->'n') + $1"},
        {"function operand not bracketed", bin(func("f"), BinaryOpKind::Add, num(1)), "f() + $1"},
        {"custom asking for brackets", bin(custom_expr("x", true), BinaryOpKind::Add, custom_expr("y", false)),
         "(x) + y"},
    };
    expect_sql(cases, ParamStyle::Dollar, true);
}

TEST(PgVectorOp, RendersEachOperatorWithItsOwnBlanks) {
    struct VecCase {
        PgVectorOp::Kind kind;
        const char* name;
        const char* text;
    };
    const VecCase cases[] = {
        {PgVectorOp::Kind::L2Distance, "L2Distance", "<->"},
        {PgVectorOp::Kind::InnerProduct, "InnerProduct", "<#>"},
        {PgVectorOp::Kind::CosineDistance, "CosineDistance", "<=>"},
        {PgVectorOp::Kind::L1Distance, "L1Distance", "<+>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each vector operator kind is checked for its debug name, its conversion to a BinaryOp
        // and its SQL text.
        const PgVectorOp op(c.kind);
        EXPECT_EQ(op.debug_text(), c.name);
        // Converting the vector operator to a BinaryOp gives the Custom kind holding a boxed copy;
        // as_any recovers the original type and its kind.
        const BinaryOp as_op = op;
        ASSERT_EQ(as_op.kind, BinaryOpKind::Custom);
        ASSERT_TRUE(as_op.custom);
        const auto* inner = (*as_op.custom)->as_any<PgVectorOp>();
        ASSERT_NE(inner, nullptr);
        EXPECT_EQ(inner->kind, c.kind);

        // With binding on, the whole vector is one parameter, not one per element, and the
        // operator text sits between single blanks.
        auto out = render_pg(bin(col("embedding"), op, val(Value::Vector{{1.0f, 2.0f}})));
        ASSERT_TRUE(out);
        EXPECT_EQ(out->sql, std::string("\"embedding\" ") + c.text + " $1");
        EXPECT_EQ(out->params.size(), 1u);
        // Inline with two columns, so the operator text is checked with no placeholder involved.
        EXPECT_EQ(sql_of(render_pg(bin(col("e"), op, col("f")), ParamStyle::Dollar, false)),
                  std::string("\"e\" ") + c.text + " \"f\"");
    }
}

TEST(PgVectorOp, CloneIsIndependent) {
    const PgVectorOp op(PgVectorOp::Kind::CosineDistance);
    // clone_box must return a separate object of the same type.
    std::unique_ptr<CustomBinaryOp> copy = op.clone_box();
    auto* typed = copy->as_any<PgVectorOp>();
    ASSERT_NE(typed, nullptr);
    // A different address proves the clone is a new object, and the next check shows the kind was
    // copied into it.
    EXPECT_NE(static_cast<const void*>(typed), static_cast<const void*>(&op));
    EXPECT_EQ(typed->kind, PgVectorOp::Kind::CosineDistance);
}

// A custom operator whose render always fails with an unsupported error, used to check that such a
// failure reaches the caller unchanged. It holds no state, so clone_box just makes a fresh
// instance.
class FailingOp : public CustomBinaryOp {
public:
    std::string debug_text() const override { return "FailingOp"; }
    std::unique_ptr<CustomBinaryOp> clone_box() const override { return std::make_unique<FailingOp>(); }
    RenderResult<> render(RenderCtx&) const override {
        return fail(RenderError::unsupported("FailingOp", "not here"));
    }
};

TEST(PgBinary, CustomOperatorFailurePassesUp) {
    // Wraps FailingOp in a CustomBox to build the binary operator. The result must be a failure
    // equal to FailingOp's own error, not a different error added by the renderer.
    auto out = render_pg(bin(col("a"), BinaryOp(CustomBox<CustomBinaryOp>(FailingOp())), col("b")));
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), RenderError::unsupported("FailingOp", "not here"));
}

TEST(PgUnary, OperatorsAndOperands) {
    // NOT is written as a word and Neg and BitNot as symbols, each followed by a blank. The
    // operand is bracketed when it is a binary or another unary operation; a column or bound value
    // is not.
    const std::vector<ExprCase> cases = {
        {"not", unary(UnaryOp::Not, col("active")), "NOT \"active\""},
        {"neg of binary", unary(UnaryOp::Neg, bin(col("a"), BinaryOpKind::Add, col("b"))), "- (\"a\" + \"b\")"},
        {"bitnot", unary(UnaryOp::BitNot, col("a")), "~ \"a\""},
        {"neg of value", unary(UnaryOp::Neg, num(3)), "- $1"},
        {"not of not", unary(UnaryOp::Not, unary(UnaryOp::Not, col("a"))), "NOT (NOT \"a\")"},
    };
    expect_sql(cases, ParamStyle::Dollar, true);
}

// ---------------------------------------------------------------------------
// Calls, aggregates and windows

Expr aggregate(std::string name, std::optional<Expr> e, bool distinct = false,
               std::optional<Conditions> filter = std::nullopt, std::optional<std::vector<Expr>> args = std::nullopt,
               std::optional<std::vector<OrderByDef>> order_by = std::nullopt) {
    // Fields in order: name, expression (left empty here), distinct flag, filter, extra arguments,
    // ordering.
    Expr::Aggregate agg{std::move(name), std::nullopt, distinct, std::move(filter), std::move(args), std::move(order_by)};
    // The expression is set only when given; without one the aggregate renders "*", as in COUNT(*)
    // and f(*, $1, "b").
    if (e) agg.expr = Box<Expr>(std::move(*e));
    return Expr(std::move(agg));
}

TEST(PgCalls, FunctionsAndAggregates) {
    // Extra arguments follow the main expression inside the call, ORDER BY comes last inside the
    // parentheses, and FILTER (WHERE ...) follows the closing parenthesis.
    const std::vector<ExprCase> cases = {
        {"func", func("lower", {col("email")}), "lower(\"email\")"},
        {"func without args", func("random"), "random()"},
        {"func with values", func("coalesce", {col("a"), num(0)}), "coalesce(\"a\", $1)"},
        {"count star", aggregate("COUNT", std::nullopt), "COUNT(*)"},
        {"count distinct", aggregate("COUNT", col("user_id"), true), "COUNT(DISTINCT \"user_id\")"},
        {"sum filter", aggregate("SUM", col("amount"), false, all_of({cmp(col("status"), CompareOpKind::Eq, txt("paid"))})),
         "SUM(\"amount\") FILTER (WHERE \"status\" = $1)"},
        {"star with extra args", aggregate("f", std::nullopt, false, std::nullopt, std::vector<Expr>{num(1), col("b")}),
         "f(*, $1, \"b\")"},
        {"expr with extra arg", aggregate("g", col("a"), false, std::nullopt, std::vector<Expr>{txt(",")}),
         "g(\"a\", $1)"},
        {"order inside", aggregate("array_agg", col("a"), false, std::nullopt, std::nullopt,
                                   std::vector<OrderByDef>{order(col("b"), OrderDir::Desc, NullsOrder::Last)}),
         "array_agg(\"a\" ORDER BY \"b\" DESC NULLS LAST)"},
        {"everything", aggregate("agg", col("a"), true, all_of({cmp(col("b"), CompareOpKind::Gt, num(1))}),
                                 std::vector<Expr>{num(2)}, std::vector<OrderByDef>{order(col("c"))}),
         "agg(DISTINCT \"a\", $1 ORDER BY \"c\" ASC) FILTER (WHERE \"b\" > $2)"},
    };
    expect_sql(cases, ParamStyle::Dollar, true);
    // The FILTER comes last in the text, so its value binds after the
    // extra argument's.
    auto out = render_pg(cases.back().expr);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->params, (std::vector<Value>{Value::Int{2}, Value::Int{1}}));
}

TEST(PgCalls, JsonBuildersAndTextAggregates) {
    // Distinct, filtered and ordered: the ORDER BY is written inside the call and the FILTER after
    // it, and the filter's value is bound.
    Expr::JsonAgg json_agg{Box<Expr>(col("a")), true, all_of({cmp(col("b"), CompareOpKind::Eq, num(1))}),
                           std::vector<OrderByDef>{order(col("a"))}};
    // The ", " delimiter is written as an inline string literal, before the ORDER BY.
    Expr::StringAgg string_agg{Box<Expr>(col("tag")), ", ", false, std::nullopt,
                               std::vector<OrderByDef>{order(col("tag"))}};
    // The delimiter is a lone single quote, so it is doubled inside its literal and renders as
    // ''''.
    Expr::StringAgg quoted_delim{Box<Expr>(col("t")), "'", true, all_of({cmp(col("x"), CompareOpKind::Lt, num(3))}),
                                 std::nullopt};
    const std::vector<ExprCase> cases = {
        {"json array", Expr(Expr::JsonArray{{col("a"), num(1)}}), "jsonb_build_array(\"a\", $1::bigint)"},
        {"empty json array", Expr(Expr::JsonArray{}), "jsonb_build_array()"},
        {"json object", Expr(Expr::JsonObject{{{"id", col("id")}, {"name", col("name")}}}),
         "jsonb_build_object('id', \"id\", 'name', \"name\")"},
        {"json object key quote and value", Expr(Expr::JsonObject{{{"it's", num(1)}}}),
         "jsonb_build_object('it''s', $1::bigint)"},
        {"jsonb_agg", Expr(json_agg), "jsonb_agg(DISTINCT \"a\" ORDER BY \"a\" ASC) FILTER (WHERE \"b\" = $1)"},
        // jsonb_agg(anyelement) cannot infer the type of a bare parameter.
        {"jsonb_agg of a bound value", Expr(Expr::JsonAgg{Box<Expr>(num(1)), false, std::nullopt, std::nullopt}),
         "jsonb_agg($1::bigint)"},
        {"string_agg", Expr(string_agg), "string_agg(\"tag\", ', ' ORDER BY \"tag\" ASC)"},
        {"string_agg quoted delimiter", Expr(quoted_delim),
         "string_agg(DISTINCT \"t\", '''') FILTER (WHERE \"x\" < $1)"},
    };
    expect_sql(cases, ParamStyle::Dollar, true);
    // Keys and delimiters are literals even when values are bound.
    auto out = render_pg(Expr(Expr::JsonObject{{{"k", num(1)}}}));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->params, std::vector<Value>{Value::Int{1}});
}

TEST(PgCalls, JsonBuilderArgumentsAreTypedByTheirValue) {
    // jsonb_build_array and jsonb_build_object take "any": a bare bound
    // argument has no type PostgreSQL can infer, so each carries a cast.
    const std::vector<std::pair<Value, std::string>> kinds = {
        {Value(), "text"},
        {Value::Bool{true}, "boolean"},
        {Value::Int{1}, "bigint"},
        {Value::BigInt{2}, "bigint"},
        {Value::Float{1.5}, "float8"},
        {Value::Text{"t"}, "text"},
        {Value::Bytes{{1}}, "bytea"},
        {Value::Date{"2024-01-01"}, "text"},
        {Value::Timestamp{"2024-01-01T00:00:00+00:00"}, "text"},
        {Value::Time{"10:00:00+02:00"}, "text"},
        {Value::Decimal{"1.0"}, "numeric"},
        {Value::Uuid{"u"}, "uuid"},
        {Value::Json{"{}"}, "json"},
        {Value::Jsonb{"[]"}, "jsonb"},
        {Value::Inet{"::1"}, "text"},
        {Value::Array{{Value::Int{1}, Value(), Value::Int{2}}}, "bigint[]"},
        {Value::Vector{{1.0f}}, "float4[]"},
        {IntervalValue{0, 0, 1, 0, 0}, "interval"},
    };
    // One entry per Value kind, so a new kind without an expected cast type fails here.
    ASSERT_EQ(kinds.size(), std::variant_size_v<Value::Kind>);
    // Each kind is checked in both placeholder styles; the cast type is the same whatever the
    // placeholder looks like.
    for (const auto& [value, type] : kinds) {
        SCOPED_TRACE(value.index());
        for (ParamStyle style : {ParamStyle::Dollar, ParamStyle::Format}) {
            // The placeholder text expected for the first bound value in each style.
            const std::string p = style == ParamStyle::Dollar ? "$1" : "%s";
            auto array = render_pg(Expr(Expr::JsonArray{{val(value)}}), style, true);
            ASSERT_TRUE(array);
            EXPECT_EQ(array->sql, "jsonb_build_array(" + p + "::" + type + ")");
            EXPECT_EQ(array->params, std::vector<Value>{value});
            auto object = render_pg(Expr(Expr::JsonObject{{{"k", val(value)}}}), style, true);
            ASSERT_TRUE(object);
            // Only the object's SQL is checked; its parameters are the same single value already
            // checked through the array builder.
            EXPECT_EQ(object->sql, "jsonb_build_object('k', " + p + "::" + type + ")");
        }
    }
    // An array's cast follows its elements: uniform ints give bigint[] and texts give text[], an
    // empty array defaults to text[], and nested int arrays give bigint[] with no extra brackets.
    // Mixed elements, or JSON elements, stay bare.
    const std::vector<ExprCase> arrays = {
        {"array of texts", val(Value::Array{{Value::Text{"a"}, Value::Text{"b"}}}), "jsonb_build_array($1::text[])"},
        {"empty array", val(Value::Array{}), "jsonb_build_array($1::text[])"},
        {"nested arrays", val(Value::Array{{Value::Array{{Value::Int{1}}}, Value::Array{{Value::Int{2}}}}}),
         "jsonb_build_array($1::bigint[])"},
        {"mixed array", val(Value::Array{{Value::Int{1}, Value::Text{"a"}}}), "jsonb_build_array($1)"},
        {"array of JSON", val(Value::Array{{Value::Jsonb{"1"}}}), "jsonb_build_array($1)"},
    };
    for (const auto& c : arrays) {
        SCOPED_TRACE(c.name);
        // Each array value is wrapped as the only argument of a JSON array builder.
        EXPECT_EQ(sql_of(render_pg(Expr(Expr::JsonArray{{c.expr}}), ParamStyle::Dollar, true)), c.sql);
    }
    // Only bound values are cast: columns, expressions, nested builders and
    // unbound placeholders keep their own type.
    const Expr nested(Expr::JsonArray{{Expr(Expr::JsonArray{{num(1)}}), col("a"),
                                      Expr(Expr::Param{std::string("uuid")}), Expr(Expr::Param{std::nullopt})}});
    // A Param placeholder keeps the type it was given ($2::uuid) or stays bare ($3), and the
    // nested builder's bound value is still cast.
    EXPECT_EQ(sql_of(render_pg(nested, ParamStyle::Dollar, true)),
              "jsonb_build_array(jsonb_build_array($1::bigint), \"a\", $2::uuid, $3)");
    // Inline (a column default) the literals need no cast.
    const Expr inline_values(Expr::JsonObject{{{"n", num(1)}, {"s", val(Value::Text{"x"})}}});
    // Inline, numbers and text are plain literals inside the builder, with no cast.
    EXPECT_EQ(sql_of(render_pg(inline_values, ParamStyle::Dollar, false)), "jsonb_build_object('n', 1, 's', 'x')");
}

// Builds a Window expression; every optional part left empty drops its clause, so all three empty
// renders "OVER ()".
Expr window(Expr inner, std::optional<std::vector<Expr>> partition, std::optional<std::vector<OrderByDef>> order_by,
            std::optional<WindowFrameDef> frame) {
    return Expr(Expr::Window{Box<Expr>(std::move(inner)), std::move(partition), std::move(order_by), frame});
}

TEST(PgWindow, OverClauseAndFrames) {
    using FB = FrameBound;
    // A frame with no end bound writes only its start, without BETWEEN. preceding() and
    // following() without an offset mean UNBOUNDED. The largest uint64 offset is printed in full,
    // and a window used as an operand is bracketed.
    const std::vector<ExprCase> cases = {
        {"full example",
         window(func("ROW_NUMBER"), std::vector<Expr>{col("dept")},
                std::vector<OrderByDef>{order(col("salary"), OrderDir::Desc)},
                WindowFrameDef{FrameType::Rows, FB::preceding(), FB::current_row()}),
         "ROW_NUMBER() OVER (PARTITION BY \"dept\" ORDER BY \"salary\" DESC ROWS BETWEEN UNBOUNDED PRECEDING AND "
         "CURRENT ROW)"},
        {"empty", window(func("ROW_NUMBER"), std::nullopt, std::nullopt, std::nullopt), "ROW_NUMBER() OVER ()"},
        {"start bound only", window(func("f"), std::nullopt, std::nullopt, WindowFrameDef{FrameType::Range, FB::preceding(5), std::nullopt}),
         "f() OVER (RANGE 5 PRECEDING)"},
        {"groups with offsets",
         window(func("f"), std::nullopt, std::nullopt, WindowFrameDef{FrameType::Groups, FB::preceding(1), FB::following(2)}),
         "f() OVER (GROUPS BETWEEN 1 PRECEDING AND 2 FOLLOWING)"},
        {"unbounded following",
         window(func("f"), std::nullopt, std::nullopt,
                WindowFrameDef{FrameType::Rows, FB::current_row(), FB::following()}),
         "f() OVER (ROWS BETWEEN CURRENT ROW AND UNBOUNDED FOLLOWING)"},
        {"largest offset",
         window(func("f"), std::nullopt, std::nullopt,
                WindowFrameDef{FrameType::Rows, FB::preceding(std::numeric_limits<std::uint64_t>::max()), std::nullopt}),
         "f() OVER (ROWS 18446744073709551615 PRECEDING)"},
        {"two partitions and aggregate",
         window(aggregate("SUM", col("x")), std::vector<Expr>{col("a"), col("b")}, std::nullopt, std::nullopt),
         "SUM(\"x\") OVER (PARTITION BY \"a\", \"b\")"},
        {"as operand", bin(window(func("f"), std::nullopt, std::nullopt, std::nullopt), BinaryOpKind::Add, num(1)),
         "(f() OVER ()) + $1"},
    };
    expect_sql(cases, ParamStyle::Dollar, true);
}

TEST(PgWindow, NamedWindowClause) {
    // A named window holding a partition and an ordering, with no base window and no frame.
    WindowNameDef w{"w", std::nullopt, std::vector<Expr>{col("dept")}, std::vector<OrderByDef>{order(col("hired"))},
                    std::nullopt};
    // "w2" names "w" as its base and adds only a frame, so it renders the base name first and then
    // the frame with no BETWEEN.
    WindowNameDef based{"w2", std::string("w"), std::nullopt, std::nullopt,
                        WindowFrameDef{FrameType::Rows, FrameBound::preceding(), std::nullopt}};
    // A name containing a double quote is written with the quote doubled, and a definition with no
    // parts renders "AS ()".
    WindowNameDef empty{"e\"", std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    // Takes the definitions by value; the inner callback refers to them while render_with runs the
    // window clause.
    auto render = [](std::vector<WindowNameDef> defs) {
        return sql_of(render_with(ParamStyle::Dollar, true, [&](const PostgresRenderer& r, RenderCtx& ctx) {
            return r.pg_render_window_clause(defs, ctx);
        }));
    };
    EXPECT_EQ(render({w}), "WINDOW \"w\" AS (PARTITION BY \"dept\" ORDER BY \"hired\" ASC)");
    // Several definitions share one WINDOW keyword and are separated by commas.
    EXPECT_EQ(render({w, based, empty}),
              "WINDOW \"w\" AS (PARTITION BY \"dept\" ORDER BY \"hired\" ASC), \"w2\" AS (\"w\" ROWS UNBOUNDED "
              "PRECEDING), \"e\"\"\" AS ()");
}

TEST(PgOrderByList, DirectionAlwaysNullsWhenGiven) {
    // The first item has no direction and still gets ASC; NULLS appears only where it was given.
    // The third item's binary expression is not bracketed in the list.
    std::vector<OrderByDef> items = {order(col("name")), order(col("created"), OrderDir::Desc, NullsOrder::Last),
                                     order(bin(col("a"), BinaryOpKind::Add, num(1)), OrderDir::Asc, NullsOrder::First)};
    auto out = render_with(ParamStyle::Dollar, true, [&](const PostgresRenderer& r, RenderCtx& ctx) {
        return r.pg_order_by_list(items, ctx);
    });
    EXPECT_EQ(sql_of(out), "\"name\" ASC, \"created\" DESC NULLS LAST, \"a\" + $1 ASC NULLS FIRST");
}

// ---------------------------------------------------------------------------
// The remaining variants

TEST(PgExpr, RemainingVariants) {
    // One WHEN with an ELSE; values bind in text order, so 1, "one" and "other" become $1, $2 and
    // $3.
    Expr::Case full_case{{WhenClause{all_of({cmp(col("a"), CompareOpKind::Eq, num(1))}), txt("one")}},
                         Box<Expr>(txt("other"))};
    // The first WHEN's two comparisons are joined with AND; the any_of holding one comparison
    // shows no OR.
    Expr::Case two_whens{{WhenClause{all_of({cmp(col("a"), CompareOpKind::Gt, num(1)),
                                             cmp(col("b"), CompareOpKind::Lt, num(2))}),
                                     col("x")},
                          WhenClause{any_of({cmp(col("c"), CompareOpKind::Eq, col("d"))}), col("y")}},
                         std::nullopt};
    // Casts and COLLATE bracket a binary operand, the collation name is quoted with doubling, and
    // ->> on a JSON path brackets the path. A raw fragment with values turns each "%s" into a
    // placeholder and "%%" into "%"; without values its text is kept as written, "%s" and "%%"
    // included.
    const std::vector<ExprCase> cases = {
        {"case", Expr(full_case), "CASE WHEN \"a\" = $1 THEN $2 ELSE $3 END"},
        {"case without else", Expr(two_whens),
         "CASE WHEN \"a\" > $1 AND \"b\" < $2 THEN \"x\" WHEN \"c\" = \"d\" THEN \"y\" END"},
        {"empty case", Expr(Expr::Case{}), "CASE END"},
        {"cast", Expr(Expr::Cast{Box<Expr>(col("age")), "text"}), "\"age\"::text"},
        {"cast of binary", Expr(Expr::Cast{Box<Expr>(bin(col("a"), BinaryOpKind::Add, col("b"))), "numeric"}),
         "(\"a\" + \"b\")::numeric"},
        {"cast of value", Expr(Expr::Cast{Box<Expr>(num(1)), "bigint"}), "$1::bigint"},
        {"exists", Expr(Expr::Exists{select_id_from("t")}), "EXISTS(SELECT \"id\" FROM \"t\")"},
        {"subquery", Expr(Expr::SubQuery{select_id_from("t")}), "(SELECT \"id\" FROM \"t\")"},
        {"array subquery", Expr(Expr::ArraySubQuery{select_id_from("t")}), "ARRAY (SELECT \"id\" FROM \"t\")"},
        {"collate", Expr(Expr::Collate{Box<Expr>(col("name")), "C"}), "\"name\" COLLATE \"C\""},
        {"collate quoted", Expr(Expr::Collate{Box<Expr>(col("n")), "a\"b"}), "\"n\" COLLATE \"a\"\"b\""},
        {"collate of binary", Expr(Expr::Collate{Box<Expr>(bin(col("a"), BinaryOpKind::Concat, col("b"))), "C"}),
         "(\"a\" || \"b\") COLLATE \"C\""},
        {"json path text", Expr(Expr::JsonPathText{Box<Expr>(col("data")), "city"}), "\"data\"->>'city'"},
        {"json path text of path", Expr(Expr::JsonPathText{Box<Expr>(json_col("data", {"a"})), "b"}),
         "(\"data\"->'a')->>'b'"},
        {"json path text key quote", Expr(Expr::JsonPathText{Box<Expr>(col("d")), "o'k"}), "\"d\"->>'o''k'"},
        {"now", Expr(Expr::Now{}), "now()"},
        {"current timestamp", Expr(Expr::CurrentTimestamp{}), "CURRENT_TIMESTAMP"},
        {"current date", Expr(Expr::CurrentDate{}), "CURRENT_DATE"},
        {"current time", Expr(Expr::CurrentTime{}), "CURRENT_TIME"},
        {"tuple", Expr(Expr::Tuple{{col("a"), col("b")}}), "(\"a\", \"b\")"},
        {"param", Expr(Expr::Param{}), "$1"},
        {"param with cast", Expr(Expr::Param{"uuid"}), "$1::uuid"},
        {"raw with params", raw("a = %s AND b LIKE 'x%%'", {Value::Int{1}}), "a = $1 AND b LIKE 'x%'"},
        {"raw without params", raw("a LIKE '%s%%'"), "a LIKE '%s%%'"},
        {"custom", custom_expr("my_expr"), "my_expr"},
        {"custom in binary", bin(col("a"), BinaryOpKind::Mul, custom_expr("x + 1")), "\"a\" * (x + 1)"},
    };
    expect_sql(cases, ParamStyle::Dollar, true);
}

TEST(PgExpr, ParamCountsWithoutBinding) {
    // A Param takes the next placeholder number without adding a parameter, so four placeholders
    // come with only two bound values.
    auto out = render_pg(Expr(Expr::Tuple{{Expr(Expr::Param{}), num(7), Expr(Expr::Param{"int"}), txt("x")}}));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->sql, "($1, $2, $3::int, $4)");
    EXPECT_EQ(out->params, (std::vector<Value>{Value::Int{7}, Value::Text{"x"}}));
}

TEST(PgExpr, PlaceholdersInEveryStyle) {
    // The raw fragment's own "%s" becomes the next placeholder in every style, numbered in
    // sequence with the rest, and parameters follow the order they appear in the text.
    const Expr e = func("f", {num(1), Expr(Expr::Param{}), raw("g(%s)", {Value::Text{"r"}}), txt("x")});
    struct StyleCase {
        ParamStyle style;
        const char* sql;
    };
    const StyleCase cases[] = {
        {ParamStyle::Dollar, "f($1, $2, g($3), $4)"},
        {ParamStyle::QMark, "f(?, ?, g(?), ?)"},
        {ParamStyle::Format, "f(%s, %s, g(%s), %s)"},
        {ParamStyle::QMarkNumbered, "f(?1, ?2, g(?3), ?4)"},
    };
    for (const auto& c : cases) {
        auto out = render_pg(e, c.style);
        ASSERT_TRUE(out);
        EXPECT_EQ(out->sql, c.sql);
        EXPECT_EQ(out->params, (std::vector<Value>{Value::Int{1}, Value::Text{"r"}, Value::Text{"x"}}));
    }
}

TEST(PgExpr, FailuresPassUpUnchanged) {
    // The error that each case containing custom_expr("x", true, true) is expected to fail with.
    const RenderError refused = RenderError::unsupported("TextExpr", "refused");
    // The refusing expression is placed directly and inside a function argument, a unary operand,
    // a cast and a CASE condition; each must fail with the same error.
    const std::vector<Expr> cases = {
        custom_expr("x", true, true),
        func("f", {num(1), custom_expr("x", true, true)}),
        unary(UnaryOp::Not, custom_expr("x", true, true)),
        Expr(Expr::Cast{Box<Expr>(custom_expr("x", true, true)), "int"}),
        Expr(Expr::Case{{WhenClause{all_of({cmp(col("a"), CompareOpKind::Eq, custom_expr("x", true, true))}), num(1)}},
                        std::nullopt}),
        aggregate("SUM", col("a"), false, all_of({cmp(col("a"), CompareOpKind::IsNull, num(1))})),
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        auto out = render_pg(cases[i]);
        ASSERT_FALSE(out);
        // All but the last case must report the refused error unchanged.
        if (i + 1 < cases.size()) {
            EXPECT_EQ(out.error(), refused);
        }
    }
    EXPECT_EQ(render_pg(cases.back()).error(),
              RenderError::unsupported("IsNull", "IsNull right operand must be a boolean"));
}

TEST(PgExpr, OperandRuleFollowsTheSharedQuestion) {
    PostgresRenderer r(ParamStyle::Dollar);
    // Samples: a column, a JSON path, a value, a function, a binary operation, and custom
    // expressions built with false and with true.
    const Expr cases[] = {col("a"), json_col("a", {"b"}), num(1), func("f"), bin(col("a"), BinaryOpKind::Add, num(1)),
                          custom_expr("x", false), custom_expr("x", true)};
    // For each sample, the renderer's answer on brackets must equal the expression's own
    // needs_operand_parens.
    for (const auto& e : cases) EXPECT_EQ(r.needs_operand_parens(e), e.needs_operand_parens());
}

// ---------------------------------------------------------------------------
// Mutation dispatch

class NamedMutation : public CustomMutation {
public:
    std::string debug_text() const override { return "NamedMutation"; }
    std::unique_ptr<CustomMutation> clone_box() const override { return std::make_unique<NamedMutation>(); }
    // Succeeds without writing anything, so any failure from the dispatch below cannot come from
    // this method.
    RenderResult<> render(const Renderer&, RenderCtx&) const override { return {}; }
};

TEST(PgMutationDispatch, EachKindGoesToItsOperation) {
    // One table reference shared by the insert, update and delete below.
    SchemaRef table{"t", std::nullopt, std::nullopt};
    InsertStmt insert{std::nullopt, table, std::vector<std::string>{"a"}, std::nullopt,
                      InsertSource(InsertSource::Values{{{num(1)}}}), std::nullopt, std::nullopt, std::nullopt};
    UpdateStmt update;
    update.table = table;
    update.assignments.emplace_back("a", num(1));
    DeleteStmt del;
    del.table = table;

    // Renders a statement through the generic render_mutation entry point.
    auto via_dispatch = [](const MutationStmt& stmt) {
        return render_with(ParamStyle::Dollar, true,
                           [&](const PostgresRenderer& r, RenderCtx& ctx) { return r.render_mutation(stmt, ctx); });
    };
    // Renders through whatever callback is given, for comparison with the dispatched text.
    auto direct = [](auto&& call) { return render_with(ParamStyle::Dollar, true, call); };

    // For each statement kind, dispatch must give the same SQL as calling its own render method
    // directly.
    EXPECT_EQ(sql_of(via_dispatch(MutationStmt(insert))),
              sql_of(direct([&](const PostgresRenderer& r, RenderCtx& ctx) { return r.render_insert(insert, ctx); })));
    EXPECT_EQ(sql_of(via_dispatch(MutationStmt(update))),
              sql_of(direct([&](const PostgresRenderer& r, RenderCtx& ctx) { return r.render_update(update, ctx); })));
    EXPECT_EQ(sql_of(via_dispatch(MutationStmt(del))),
              sql_of(direct([&](const PostgresRenderer& r, RenderCtx& ctx) { return r.render_delete(del, ctx); })));

    // A custom mutation is refused by the dispatch with an unsupported error, even though
    // NamedMutation::render would succeed.
    auto custom = via_dispatch(MutationStmt(MutationStmt::Custom(NamedMutation())));
    ASSERT_FALSE(custom);
    EXPECT_EQ(custom.error(),
              RenderError::unsupported("CustomMutation", "custom DML must be handled by a wrapping renderer"));
}

}  // namespace
}  // namespace kestro
