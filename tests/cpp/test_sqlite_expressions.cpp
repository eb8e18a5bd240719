// SQLite expressions and values: every Expr variant and Value kind, inline
// and bound, the power() and exclusive-or forms with their guards, and the
// refusals.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "kestro_postgres/postgres_renderer.hpp"
#include "sqlite_tree_render.hpp"

namespace kestro {
namespace {

using namespace sqlitetest;
using B = BinaryOpKind;

using ExprCase = SqlCase<Expr>;

// Renders with the given style and binding mode and requires a failure equal to expected. If
// rendering succeeds instead, the streamed SQL goes into the failure message.
void check_error(const Expr& expr, const RenderError& expected, ParamStyle style = ParamStyle::QMark,
                 bool parameterize = true) {
    auto out = render_sqlite(expr, style, parameterize);
    ASSERT_FALSE(out) << out->sql;
    EXPECT_EQ(out.error(), expected);
}

// Exclusive or, which SQLite renders as an or-minus-and composite.
Expr xor_of(Expr left, Expr right) { return bin(std::move(left), B::BitXor, std::move(right)); }
// Power, which SQLite renders as a power() call.
Expr pow_of(Expr left, Expr right) { return bin(std::move(left), B::Pow, std::move(right)); }
// An unbound parameter: it writes a placeholder and takes a number but binds no value.
Expr param() { return Expr(Expr::Param{}); }
// A scalar subquery selecting id from t.
Expr subquery() { return Expr(Expr::SubQuery{select_id_from("t")}); }

// NaN and infinity, for the float cases that have no ordinary literal.
const double kNan = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// ---------------------------------------------------------------------------
// Values

TEST(SqliteValue, InlineLiteralOfEveryKind) {
    // An inline array becomes its JSON text as one quoted literal; these cover mixed scalars,
    // elements with no JSON form, and nested arrays.
    Value::Array mixed{{Value::Int{1}, Value::Text{"a"}, Value()}};
    // Bytes, a vector and an interval each come out as null inside the JSON text.
    Value::Array opaque{{Value::Bytes{{1, 2}}, Value::Vector{{1.0f}}, IntervalValue{0, 0, 1, 0, 0}}};
    Value::Array nested{{Value(Value::Array{{Value::Int{1}}}), Value(Value::Array{{Value::Float{2.5}}})}};
    // Booleans are written as 1 and 0, and floats as plain digits without an exponent, so 1e20 is
    // a 1 followed by twenty zeros. NaN becomes NULL and the infinities ±9e999. Text-like kinds
    // are quoted with apostrophes doubled and backslashes kept, and bytes become X'' hex.
    // Intervals list only their non-zero parts, or '0 seconds' when every part is zero.
    const std::vector<ExprCase> cases = {
        {"null", val(Value()), "NULL"},
        {"true", flag(true), "1"},
        {"false", flag(false), "0"},
        {"int", num(-42), "-42"},
        {"bigint max", val(Value::BigInt{std::numeric_limits<std::int64_t>::max()}), "9223372036854775807"},
        {"bigint min", val(Value::BigInt{std::numeric_limits<std::int64_t>::min()}), "-9223372036854775808"},
        {"float one", val(Value::Float{1.0}), "1"},
        {"float quarter", val(Value::Float{0.25}), "0.25"},
        {"float negative", val(Value::Float{-2.5}), "-2.5"},
        {"float large, plain digits", val(Value::Float{1e20}), "100000000000000000000"},
        // SQLite has no NaN literal and stores a bound NaN as NULL; numbers
        // past the double range read back as the infinities.
        {"float nan", val(Value::Float{kNan}), "NULL"},
        {"float inf", val(Value::Float{kInf}), "9e999"},
        {"float -inf", val(Value::Float{-kInf}), "-9e999"},
        {"text with quote and backslash", txt("O'Brien\\"), "'O''Brien\\'"},
        {"date", val(Value::Date{"2024-01-31"}), "'2024-01-31'"},
        {"timestamp", val(Value::Timestamp{"2024-01-31T10:00:00"}), "'2024-01-31T10:00:00'"},
        {"time", val(Value::Time{"10:00:00"}), "'10:00:00'"},
        {"decimal is quoted", val(Value::Decimal{"12.50"}), "'12.50'"},
        {"uuid", val(Value::Uuid{"a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11"}), "'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'"},
        {"json, no cast", val(Value::Json{R"({"a": "it's"})"}), R"('{"a": "it''s"}')"},
        {"jsonb, no cast", val(Value::Jsonb{"[1]"}), "'[1]'"},
        {"inet, no cast", val(Value::Inet{"10.0.0.1/8"}), "'10.0.0.1/8'"},
        {"bytes", val(Value::Bytes{{0x01, 0xff, 0x0a}}), "X'01ff0a'"},
        {"empty bytes", val(Value::Bytes{}), "X''"},
        {"array as json text", val(mixed), R"('[1, "a", null]')"},
        {"empty array", val(Value::Array{}), "'[]'"},
        {"bytes, vector and interval elements are null", val(opaque), "'[null, null, null]'"},
        {"nested array", val(nested), "'[[1], [2.5]]'"},
        {"array text with quote", val(Value::Array{{Value::Text{"it's"}}}), R"('["it''s"]')"},
        {"interval without keyword", val(IntervalValue{1, 2, 0, 0, 0}), "'1 years 2 months'"},
        {"interval zero", val(IntervalValue{}), "'0 seconds'"},
        {"interval negative", val(IntervalValue{0, 0, -1, -30, -5}), "'-1 days -30 seconds -5 microseconds'"},
    };
    expect_rendered(cases, ParamStyle::QMark, false);
}

TEST(SqliteValue, LiteralsTakeTheSeparatingBlank) {
    // sqlite_value is called straight after a keyword each time. Each literal kind takes the
    // separating blank, so no keyword runs into its value.
    auto out = run_sqlite(ParamStyle::QMark, false, [](const SqliteRenderer& r, RenderCtx& ctx) -> RenderResult<> {
        for (const Value& v : {Value(Value::Bytes{{0x01, 0xff}}), Value(Value::Bool{true}), Value(Value::Text{"x"})}) {
            ctx.keyword("DEFAULT");
            KESTRO_TRY(r.sqlite_value(v, ctx));
        }
        return {};
    });
    // Bytes, bool and text each show one blank after DEFAULT.
    EXPECT_EQ(sql_of(out), "DEFAULT X'01ff' DEFAULT 1 DEFAULT 'x'");
}

// When binding, every kind but Vector becomes one placeholder and one param. That includes an
// array holding a vector, which is bound whole.
TEST(SqliteValue, EveryKindButVectorIsBoundWhenParameterizing) {
    const std::vector<Value> values = {
        Value(),           Value::Bool{false},   Value::Int{1},          Value::BigInt{2},
        Value::Float{kNan}, Value::Text{"t"},     Value::Bytes{{1}},      Value::Date{"2024-01-01"},
        Value::Timestamp{"ts"}, Value::Time{"10:00"}, Value::Decimal{"1.0"}, Value::Uuid{"u"},
        Value::Json{"{}"}, Value::Jsonb{"{}"},    Value::Inet{"::1"},     Value::Array{{Value::Vector{{1.0f}}}},
        IntervalValue{0, 0, 1, 0, 0},
    };
    // The list must name every Value kind except Vector, so adding a kind to the variant fails
    // here until it is listed.
    ASSERT_EQ(values.size() + 1, std::variant_size_v<Value::Kind>);  // all but Vector
    for (const Value& v : values) {
        SCOPED_TRACE(v.index());
        for (auto [style, placeholder] : {std::pair{ParamStyle::QMark, "?"}, std::pair{ParamStyle::QMarkNumbered, "?1"}}) {
            auto out = render_sqlite(val(v), style);
            ASSERT_TRUE(out);
            EXPECT_EQ(out->sql, placeholder);
            ASSERT_EQ(out->params.size(), 1u);
            // NaN never equals itself, so the bound float is checked with isnan instead of
            // equality.
            if (const auto* f = v.get_if<Value::Float>()) {
                EXPECT_TRUE(std::isnan(out->params[0].get_if<Value::Float>()->v)) << f->v;
            } else {
                EXPECT_EQ(out->params[0], v);
            }
        }
    }
}

// Vectors are refused bound and inline, and also when they sit among a function call's arguments.
TEST(SqliteValue, VectorIsRefusedAsAValue) {
    const RenderError refused = RenderError::unsupported("VectorValue", "SQLite does not support vector type.");
    const Expr vector = val(Value::Vector{{1.0f, 2.0f}});
    for (bool parameterize : {true, false}) {
        SCOPED_TRACE(parameterize);
        check_error(vector, refused, ParamStyle::QMark, parameterize);
        check_error(func("f", {num(1), vector}), refused, ParamStyle::QMark, parameterize);
    }
}

TEST(SqliteValueToJson, EveryKind) {
    struct JsonCase {
        const char* name;
        Value value;
        std::string json;
    };
    const std::vector<JsonCase> cases = {
        {"null", Value(), "null"},
        {"true", Value::Bool{true}, "true"},
        {"false", Value::Bool{false}, "false"},
        {"int", Value::Int{-3}, "-3"},
        {"bigint", Value::BigInt{9007199254740993}, "9007199254740993"},
        {"float", Value::Float{0.1}, "0.1"},
        {"float whole", Value::Float{2.0}, "2"},
        {"float nan", Value::Float{kNan}, "null"},
        {"float inf", Value::Float{kInf}, "9e999"},
        {"float -inf", Value::Float{-kInf}, "-9e999"},
        {"text short escapes", Value::Text{"a\tb\nc\rd\"e\\f"}, R"("a\tb\nc\rd\"e\\f")"},
        // Raw control characters would make the document malformed.
        {"text other controls", Value::Text{std::string("x\x01y\x1f\b\f", 6)}, R"("x\u0001y\u001f\u0008\u000c")"},
        {"text non-ascii and slash", Value::Text{"é€/"}, "\"é€/\""},
        {"empty text", Value::Text{""}, "\"\""},
        {"date", Value::Date{"2024-01-31"}, "\"2024-01-31\""},
        {"timestamp", Value::Timestamp{"2024-01-31T10:00:00"}, "\"2024-01-31T10:00:00\""},
        {"time", Value::Time{"10:00"}, "\"10:00\""},
        {"decimal", Value::Decimal{"1.50"}, "\"1.50\""},
        {"uuid", Value::Uuid{"u-1"}, "\"u-1\""},
        {"inet", Value::Inet{"::1"}, "\"::1\""},
        {"json unquoted", Value::Json{R"({"k": [1]})"}, R"({"k": [1]})"},
        {"jsonb unquoted", Value::Jsonb{"true"}, "true"},
        {"bytes", Value::Bytes{{1}}, "null"},
        {"vector", Value::Vector{{1.0f}}, "null"},
        {"interval", IntervalValue{1, 0, 0, 0, 0}, "null"},
        {"empty array", Value::Array{}, "[]"},
        {"nested array", Value::Array{{Value::Int{1}, Value(Value::Array{{Value::Text{"a"}, Value()}})}},
         R"([1, ["a", null]])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting with "x=" shows that the function appends to the string it is given.
        std::string out = "x=";  // appends, never replaces
        value_to_json(c.value, out);
        EXPECT_EQ(out, "x=" + c.json);
    }
}

// ---------------------------------------------------------------------------
// Binary and unary operators

TEST(SqliteBinary, InfixOperatorTexts) {
    // Infix operators are written with a blank on each side.
    const std::pair<B, const char*> cases[] = {
        {B::Add, "+"},    {B::Sub, "-"},         {B::Mul, "*"},          {B::Div, "/"},
        {B::Mod, "%"},    {B::BitAnd, "&"},      {B::BitOr, "|"},        {B::ShiftLeft, "<<"},
        {B::ShiftRight, ">>"}, {B::Concat, "||"},
    };
    for (const auto& [op, text] : cases) {
        SCOPED_TRACE(text);
        // Both operands are columns, so the output is just the quoted names around the operator.
        EXPECT_EQ(sql_of(render_sqlite(bin(col("a"), op, col("b")))), std::string("\"a\" ") + text + " \"b\"");
        // "%" is never doubled, whatever the placeholder style.
        EXPECT_EQ(sql_of(render_sqlite(bin(col("a"), op, num(2)), ParamStyle::Format)),
                  std::string("\"a\" ") + text + " %s");
    }
}

class FailingOp : public CustomBinaryOp {
public:
    std::string debug_text() const override { return "FailingOp"; }
    std::unique_ptr<CustomBinaryOp> clone_box() const override { return std::make_unique<FailingOp>(); }
    // Its render always fails, so the test can check that a custom binary operator's own error
    // reaches the caller unchanged.
    RenderResult<> render(RenderCtx&) const override { return fail(RenderError::unsupported("FailingOp", "no")); }
};

TEST(SqliteBinary, CustomOperatorsRenderThemselves) {
    check_error(bin(col("a"), BinaryOp(CustomBox<CustomBinaryOp>(FailingOp())), col("b")),
                RenderError::unsupported("FailingOp", "no"));
}

// pgvector's operators are PostgreSQL's own, wherever they stand.
TEST(SqliteBinary, VectorOperatorsAreRefused) {
    using V = PgVectorOp::Kind;
    // Each pgvector operator has its own refusal message naming its symbol and kind.
    const struct {
        V kind;
        const char* message;
    } cases[] = {
        {V::L2Distance, "SQLite does not support the pgvector operator <-> (L2Distance)."},
        {V::InnerProduct, "SQLite does not support the pgvector operator <#> (InnerProduct)."},
        {V::CosineDistance, "SQLite does not support the pgvector operator <=> (CosineDistance)."},
        {V::L1Distance, "SQLite does not support the pgvector operator <+> (L1Distance)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const RenderError refused = RenderError::unsupported("PgVectorOp", c.message);
        check_error(bin(col("e"), PgVectorOp(c.kind), col("f")), refused);
        // Nested as an operand of a multiplication, the vector operator is still found and refused
        // with the same message.
        check_error(bin(bin(col("e"), PgVectorOp(c.kind), col("f")), B::Mul, num(2)), refused);
    }
}

TEST(SqliteBinary, OperandBracketsAndPower) {
    // A binary operand of a binary operator is bracketed on either side, even at equal precedence,
    // and a JSON path operand is bracketed too. A custom expression chooses for itself. power()
    // and CAST(...) stay bare, and power()'s own arguments are bare as call arguments.
    const std::vector<ExprCase> cases = {
        {"left nested", bin(bin(col("a"), B::Add, col("b")), B::Mul, col("c")), "(\"a\" + \"b\") * \"c\""},
        {"right nested", bin(col("a"), B::Sub, bin(col("b"), B::Sub, col("c"))), "\"a\" - (\"b\" - \"c\")"},
        {"json path operand", bin(json_col("data", {"n"}), B::Add, num(1)), "(\"data\"->'n') + ?"},
        {"custom asking for brackets", bin(custom_expr("x", true), B::Add, custom_expr("y", false)), "(x) + y"},
        {"power", pow_of(col("x"), num(2)), "power(\"x\", ?)"},
        {"power inside mul", bin(pow_of(col("a"), num(2)), B::Mul, col("b")), "power(\"a\", ?) * \"b\""},
        {"power on the right", bin(col("a"), B::Sub, pow_of(col("b"), col("c"))), "\"a\" - power(\"b\", \"c\")"},
        {"power operands bare", pow_of(bin(col("a"), B::Mul, col("b")), bin(col("c"), B::Add, num(1))),
         "power(\"a\" * \"b\", \"c\" + ?)"},
        {"power of power", pow_of(pow_of(col("a"), col("b")), col("c")), "power(power(\"a\", \"b\"), \"c\")"},
        {"cast as operand", bin(Expr(Expr::Cast{Box<Expr>(col("a")), "INTEGER"}), B::Add, num(1)),
         "CAST(\"a\" AS INTEGER) + ?"},
    };
    expect_rendered(cases);
}

TEST(SqliteUnary, OperatorsAndTheSqliteOperandRule) {
    // A binary or unary operand gets brackets and a column does not. power() and the exclusive-or
    // composite stay bare under NOT, minus, COLLATE and ->>.
    const std::vector<ExprCase> cases = {
        {"not", unary(UnaryOp::Not, col("active")), "NOT \"active\""},
        {"neg of binary", unary(UnaryOp::Neg, bin(col("a"), B::Add, col("b"))), "- (\"a\" + \"b\")"},
        {"bitnot", unary(UnaryOp::BitNot, col("a")), "~ \"a\""},
        {"not of not", unary(UnaryOp::Not, unary(UnaryOp::Not, col("a"))), "NOT (NOT \"a\")"},
        {"not of power", unary(UnaryOp::Not, pow_of(col("a"), num(2))), "NOT power(\"a\", 2)"},
        {"neg of xor", unary(UnaryOp::Neg, xor_of(col("a"), col("b"))),
         "- (((\"a\") | (\"b\")) - ((\"a\") & (\"b\")))"},
        {"collate of power", Expr(Expr::Collate{Box<Expr>(pow_of(col("a"), col("b"))), "BINARY"}),
         "power(\"a\", \"b\") COLLATE BINARY"},
        {"json text of xor", Expr(Expr::JsonPathText{Box<Expr>(xor_of(col("a"), col("b"))), "k"}),
         "(((\"a\") | (\"b\")) - ((\"a\") & (\"b\")))->>'k'"},
    };
    // Inline, so the exponent in the power case shows as the literal 2.
    expect_rendered(cases, ParamStyle::QMark, false);
}

TEST(SqliteOperandRule, PowAndXorNeverBracketedOtherwiseShared) {
    // needs_operand_parens is queried directly. It answers true for binary and unary operators,
    // JSON paths and COLLATE, and false for power, exclusive or, columns, values and calls. A
    // custom expression answers with its own flag.
    const SqliteRenderer r(ParamStyle::QMark);
    const std::pair<Expr, bool> cases[] = {
        {pow_of(col("a"), col("b")), false},
        {xor_of(col("a"), col("b")), false},
        {bin(col("a"), B::Add, col("b")), true},
        {bin(col("a"), B::BitOr, col("b")), true},
        {unary(UnaryOp::Neg, col("a")), true},
        {col("a"), false},
        {json_col("a", {"b"}), true},
        {num(1), false},
        {func("f"), false},
        {Expr(Expr::Collate{Box<Expr>(col("a")), "NOCASE"}), true},
        {custom_expr("x", false), false},
        {custom_expr("x", true), true},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(r.needs_operand_parens(cases[i].first), cases[i].second);
    }
}

// ---------------------------------------------------------------------------
// Exclusive or

TEST(SqliteBitXor, UnnumberedStylesRenderEachOperandTwice) {
    // Exclusive or is written as ((a) | (b)) - ((a) & (b)), so each operand is rendered twice. A
    // bracketed operand keeps its own brackets inside the added ones.
    const std::vector<ExprCase> columns = {
        {"columns", xor_of(col("a"), col("b")), "(((\"a\") | (\"b\")) - ((\"a\") & (\"b\")))"},
        {"bracketed operand", xor_of(bin(col("a"), B::Add, col("b")), col("c")),
         "((((\"a\" + \"b\")) | (\"c\")) - (((\"a\" + \"b\")) & (\"c\")))"},
    };
    expect_rendered(columns);

    struct BoundCase {
        const char* name;
        Expr expr;
        ParamStyle style;
        std::string sql;
        std::vector<Value> params;
    };
    const Value x = Value::Text{"x"}, y = Value::Text{"y"};
    // In the unnumbered styles each rendering binds again, so the values come as x, y, x, y, and
    // raw params repeat too. In the nested case the inner composite is written twice, each time
    // binding 1 twice, and 2 is bound twice, six values in all.
    const std::vector<BoundCase> cases = {
        {"values", xor_of(txt("x"), txt("y")), ParamStyle::QMark, "(((?) | (?)) - ((?) & (?)))", {x, y, x, y}},
        {"dollar", xor_of(txt("x"), txt("y")), ParamStyle::Dollar, "((($1) | ($2)) - (($3) & ($4)))", {x, y, x, y}},
        {"raw params", xor_of(raw("f(%s)", {x}), col("b")), ParamStyle::QMark,
         "(((f(?)) | (\"b\")) - ((f(?)) & (\"b\")))", {x, x}},
        {"nested xor", xor_of(xor_of(col("a"), num(1)), num(2)), ParamStyle::QMark,
         "((((((\"a\") | (?)) - ((\"a\") & (?)))) | (?)) - (((((\"a\") | (?)) - ((\"a\") & (?)))) & (?)))",
         {Value::Int{1}, Value::Int{1}, Value::Int{2}, Value::Int{1}, Value::Int{1}, Value::Int{2}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto out = render_sqlite(c.expr, c.style);
        // The error text is only built into the message when the assertion fails, that is, when
        // rendering was refused.
        ASSERT_TRUE(out) << out.error().text();
        EXPECT_EQ(out->sql, c.sql);
        EXPECT_EQ(out->params, c.params);
    }
    // Inline, the literals are simply repeated.
    EXPECT_EQ(sql_of(render_sqlite(xor_of(num(1), num(2)), ParamStyle::QMark, false)),
              "(((1) | (2)) - ((1) & (2)))");
}

// In the numbered style each operand's value is bound once and its number is reused in both
// copies, even four times for the nested case. An unbound Param still takes a number, so the 7
// after the composite gets ?3.
TEST(SqliteBitXor, NumberedStyleBindsEachOperandOnce) {
    struct NumberedCase {
        const char* name;
        Expr expr;
        std::string sql;
        std::vector<Value> params;
    };
    const Value x = Value::Text{"x"}, y = Value::Text{"y"};
    const std::vector<NumberedCase> cases = {
        {"values", xor_of(txt("x"), txt("y")), "(((?1) | (?2)) - ((?1) & (?2)))", {x, y}},
        {"as right operand", bin(col("a"), B::Add, xor_of(txt("x"), txt("y"))),
         "\"a\" + (((?1) | (?2)) - ((?1) & (?2)))", {x, y}},
        {"unbound param, numbering goes on", bin(xor_of(param(), num(5)), B::Add, num(7)),
         "(((?1) | (?2)) - ((?1) & (?2))) + ?3", {Value::Int{5}, Value::Int{7}}},
        {"raw params", xor_of(raw("f(%s)", {x}), col("b")), "(((f(?1)) | (\"b\")) - ((f(?1)) & (\"b\")))", {x}},
        {"nested xor", xor_of(xor_of(col("a"), num(1)), num(2)),
         "((((((\"a\") | (?1)) - ((\"a\") & (?1)))) | (?2)) - (((((\"a\") | (?1)) - ((\"a\") & (?1)))) & (?2)))",
         {Value::Int{1}, Value::Int{2}}},
        {"bracketed operand", xor_of(bin(col("a"), B::Mul, num(3)), col("c")),
         "((((\"a\" * ?1)) | (\"c\")) - (((\"a\" * ?1)) & (\"c\")))", {Value::Int{3}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto out = render_sqlite(c.expr, ParamStyle::QMarkNumbered);
        ASSERT_TRUE(out) << out.error().text();
        EXPECT_EQ(out->sql, c.sql);
        EXPECT_EQ(out->params, c.params);
    }
}

// A subquery anywhere in either operand is refused in every style, even an EXISTS inside a call
// argument. An unbound Param, however deep, is refused in the unnumbered styles, and the subquery
// refusal wins when both apply. An operand's own failure passes through in either style.
TEST(SqliteBitXor, GuardsAgainstDuplicatedOperands) {
    const RenderError twice = RenderError::unsupported(
        "BitwiseXor",
        "SQLite XOR is emulated by a composite that duplicates operands; a subquery operand would execute twice — "
        "not supported");
    const RenderError unbound = RenderError::unsupported(
        "BitwiseXor",
        "SQLite XOR duplicates operands in non-numbered mode; an unbound Param would corrupt positional binding — "
        "use ParamStyle::QMarkNumbered");
    struct GuardCase {
        const char* name;
        Expr expr;
        ParamStyle style;
        RenderError error;
    };
    const std::vector<GuardCase> cases = {
        {"scalar subquery", xor_of(col("a"), subquery()), ParamStyle::QMark, twice},
        {"subquery numbered", xor_of(subquery(), col("a")), ParamStyle::QMarkNumbered, twice},
        {"exists deep in the left", xor_of(func("f", {Expr(Expr::Exists{select_id_from("t")})}), num(1)),
         ParamStyle::QMarkNumbered, twice},
        {"array subquery", xor_of(col("a"), Expr(Expr::ArraySubQuery{select_id_from("t")})), ParamStyle::QMark, twice},
        {"subquery checked before param", xor_of(param(), subquery()), ParamStyle::QMark, twice},
        {"param", xor_of(param(), col("a")), ParamStyle::QMark, unbound},
        {"param in dollar style", xor_of(col("a"), param()), ParamStyle::Dollar, unbound},
        {"param in format style", xor_of(col("a"), param()), ParamStyle::Format, unbound},
        {"param nested in cast and call", xor_of(col("a"), func("f", {Expr(Expr::Cast{Box<Expr>(param()), "INT"})})),
         ParamStyle::QMark, unbound},
        {"failing operand, unnumbered", xor_of(col("a"), custom_expr("x", true, true)), ParamStyle::QMark,
         RenderError::unsupported("TextExpr", "refused")},
        {"failing left operand, numbered", xor_of(custom_expr("x", true, true), col("a")), ParamStyle::QMarkNumbered,
         RenderError::unsupported("TextExpr", "refused")},
        {"failing right operand, numbered", xor_of(col("a"), custom_expr("x", true, true)), ParamStyle::QMarkNumbered,
         RenderError::unsupported("TextExpr", "refused")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each guard holds whether values are bound or inline.
        for (bool parameterize : {true, false}) check_error(c.expr, c.error, c.style, parameterize);
    }
}

// ---------------------------------------------------------------------------
// Calls, aggregates and windows

Box<Expr> boxed(Expr e) { return Box<Expr>(std::move(e)); }

// A one-comparison condition, column = value, used below for the FILTER clauses.
Conditions equals(const char* column, Expr value) { return all_of({cmp(col(column), CompareOpKind::Eq, std::move(value))}); }

TEST(SqliteCalls, FunctionsAggregatesAndJson) {
    // Fields in order: operand, DISTINCT, filter, ordering.
    Expr::JsonAgg json_agg{Box<Expr>(col("a")), true, equals("b", num(1)), std::vector<OrderByDef>{order(col("a"))}};
    // Operand, delimiter, DISTINCT, filter, ordering; this aggregate is ordered and has no filter.
    Expr::StringAgg string_agg{Box<Expr>(col("tag")), ", ", false, std::nullopt,
                               std::vector<OrderByDef>{order(col("tag"))}};
    // A delimiter that is a lone apostrophe, which the literal doubles, with a filter and no
    // ordering.
    Expr::StringAgg filtered{Box<Expr>(col("t")), "'", false, equals("x", num(3)), std::nullopt};
    // An aggregate with no operand writes *, and extra arguments follow it. ORDER BY sits inside
    // the parentheses and FILTER after them. JsonArray and JsonObject become json_array and
    // json_object, with keys as quoted literals. JsonAgg becomes json_group_array, and StringAgg
    // becomes group_concat with its delimiter as a literal.
    const std::vector<ExprCase> cases = {
        {"func", func("lower", {col("email")}), "lower(\"email\")"},
        {"func without args", func("random"), "random()"},
        {"count star", Expr(Expr::Aggregate{.name = "COUNT"}), "COUNT(*)"},
        {"count distinct", Expr(Expr::Aggregate{.name = "COUNT", .expr = boxed(col("user_id")), .distinct = true}),
         "COUNT(DISTINCT \"user_id\")"},
        {"sum filter",
         Expr(Expr::Aggregate{.name = "SUM", .expr = boxed(col("amount")), .filter = equals("status", txt("paid"))}),
         "SUM(\"amount\") FILTER (WHERE \"status\" = ?)"},
        {"star, extra args, order",
         Expr(Expr::Aggregate{.name = "f",
                              .args = std::vector<Expr>{num(1)},
                              .order_by = std::vector<OrderByDef>{order(col("b"), OrderDir::Desc, NullsOrder::Last)}}),
         "f(*, ? ORDER BY \"b\" DESC NULLS LAST)"},
        {"json array", Expr(Expr::JsonArray{{col("a"), num(1)}}), "json_array(\"a\", ?)"},
        {"empty json array", Expr(Expr::JsonArray{}), "json_array()"},
        {"json object", Expr(Expr::JsonObject{{{"id", col("id")}, {"it's", num(1)}}}),
         "json_object('id', \"id\", 'it''s', ?)"},
        {"json_group_array", Expr(json_agg),
         "json_group_array(DISTINCT \"a\" ORDER BY \"a\" ASC) FILTER (WHERE \"b\" = ?)"},
        {"group_concat", Expr(string_agg), "group_concat(\"tag\", ', ' ORDER BY \"tag\" ASC)"},
        {"group_concat with filter", Expr(filtered), "group_concat(\"t\", '''') FILTER (WHERE \"x\" = ?)"},
    };
    expect_rendered(cases);
}

TEST(SqliteCalls, DistinctGroupConcatIsRefused) {
    // SQLite allows DISTINCT only in one-argument aggregates, and the
    // delimiter is group_concat's second argument.
    Expr::StringAgg agg{Box<Expr>(col("tag")), ",", true, std::nullopt, std::nullopt};
    check_error(Expr(agg), RenderError::unsupported(
                               "StringAgg", "SQLite does not support DISTINCT in group_concat with a delimiter."));
}

TEST(SqliteWindow, OverClauseWithFrames) {
    using FB = FrameBound;
    // OVER lists PARTITION BY, ORDER BY and the frame, in that order. A frame with no end bound
    // writes only its start, with no BETWEEN, and an empty window writes OVER (). A window used as
    // an operand is bracketed.
    const std::vector<ExprCase> cases = {
        {"ordered frame",
         Expr(Expr::Window{.expr = boxed(Expr(Expr::Aggregate{.name = "SUM", .expr = boxed(col("x"))})),
                           .order_by = std::vector<OrderByDef>{order(col("d"))},
                           .frame = WindowFrameDef{FrameType::Rows, FB::preceding(1), FB::current_row()}}),
         "SUM(\"x\") OVER (ORDER BY \"d\" ASC ROWS BETWEEN 1 PRECEDING AND CURRENT ROW)"},
        {"empty", Expr(Expr::Window{.expr = boxed(func("ROW_NUMBER"))}), "ROW_NUMBER() OVER ()"},
        {"partition and start bound only",
         Expr(Expr::Window{.expr = boxed(func("f")),
                           .partition_by = std::vector<Expr>{col("a"), col("b")},
                           .frame = WindowFrameDef{FrameType::Groups, FB::preceding(), std::nullopt}}),
         "f() OVER (PARTITION BY \"a\", \"b\" GROUPS UNBOUNDED PRECEDING)"},
        {"range to unbounded following",
         Expr(Expr::Window{.expr = boxed(func("f")),
                           .frame = WindowFrameDef{FrameType::Range, FB::current_row(), FB::following()}}),
         "f() OVER (RANGE BETWEEN CURRENT ROW AND UNBOUNDED FOLLOWING)"},
        {"as operand", bin(Expr(Expr::Window{.expr = boxed(func("f"))}), B::Add, num(1)), "(f() OVER ()) + ?"},
    };
    expect_rendered(cases);
}

TEST(SqliteOrderByList, DirectionAlwaysNullsWhenGiven) {
    // Every item gets ASC or DESC written, while NULLS FIRST or LAST appears only where given.
    // power() keeps its call form here too.
    std::vector<OrderByDef> items = {order(col("name")), order(col("created"), OrderDir::Desc, NullsOrder::Last),
                                     order(pow_of(col("a"), num(2)), OrderDir::Asc, NullsOrder::First)};
    auto out = run_sqlite(ParamStyle::QMark, true, [&](const SqliteRenderer& r, RenderCtx& ctx) {
        // sqlite_order_by_list writes only the comma-separated items, with no ORDER BY keyword.
        return r.sqlite_order_by_list(items, ctx);
    });
    EXPECT_EQ(sql_of(out), "\"name\" ASC, \"created\" DESC NULLS LAST, power(\"a\", ?) ASC NULLS FIRST");
}

// ---------------------------------------------------------------------------
// The remaining variants

TEST(SqliteExpr, RemainingVariants) {
    // One WHEN branch and an ELSE value, all bound.
    Expr::Case full_case{{WhenClause{equals("a", num(1)), txt("one")}}, Box<Expr>(txt("other"))};
    // A field with a nested path, a table and a namespace, rendered as quoted namespace, table and
    // field, followed by the path through ->.
    FieldRef qualified{FieldDef{"profile", Box<FieldDef>(FieldDef{"city", std::nullopt})}, "users",
                       std::string("main")};
    // A cast operand is not bracketed, a COLLATE name is written unquoted, and a binary operand of
    // COLLATE or ->> is bracketed. Now becomes datetime('now'), while the CURRENT_ kinds stay
    // keywords. A Param's type name is not written, raw text without params keeps "%s" and "%%" as
    // they stand, and this one-argument custom expression is bracketed inside a binary operator.
    const std::vector<ExprCase> cases = {
        {"field", col("id", "u"), "\"u\".\"id\""},
        {"field with namespace and path", Expr(qualified), "\"main\".\"users\".\"profile\"->'city'"},
        {"field quotes doubled", json_col("a\"b", {"it's"}), "\"a\"\"b\"->'it''s'"},
        {"case", Expr(full_case), "CASE WHEN \"a\" = ? THEN ? ELSE ? END"},
        {"cast", Expr(Expr::Cast{Box<Expr>(col("age")), "TEXT"}), "CAST(\"age\" AS TEXT)"},
        {"cast of binary, not bracketed", Expr(Expr::Cast{Box<Expr>(bin(col("a"), B::Add, col("b"))), "REAL"}),
         "CAST(\"a\" + \"b\" AS REAL)"},
        {"cast of value", Expr(Expr::Cast{Box<Expr>(num(1)), "INTEGER"}), "CAST(? AS INTEGER)"},
        {"exists", Expr(Expr::Exists{select_id_from("t")}), "EXISTS(SELECT \"id\" FROM \"t\")"},
        {"subquery", subquery(), "(SELECT \"id\" FROM \"t\")"},
        {"collate unquoted", Expr(Expr::Collate{Box<Expr>(col("name")), "NOCASE"}), "\"name\" COLLATE NOCASE"},
        {"collate of binary", Expr(Expr::Collate{Box<Expr>(bin(col("a"), B::Concat, col("b"))), "RTRIM"}),
         "(\"a\" || \"b\") COLLATE RTRIM"},
        {"json path text", Expr(Expr::JsonPathText{Box<Expr>(col("data")), "city"}), "\"data\"->>'city'"},
        {"json path text of path", Expr(Expr::JsonPathText{Box<Expr>(json_col("data", {"a"})), "o'k"}),
         "(\"data\"->'a')->>'o''k'"},
        {"now", Expr(Expr::Now{}), "datetime('now')"},
        {"current timestamp", Expr(Expr::CurrentTimestamp{}), "CURRENT_TIMESTAMP"},
        {"current date", Expr(Expr::CurrentDate{}), "CURRENT_DATE"},
        {"current time", Expr(Expr::CurrentTime{}), "CURRENT_TIME"},
        {"tuple", Expr(Expr::Tuple{{col("a"), col("b")}}), "(\"a\", \"b\")"},
        {"param", param(), "?"},
        {"param cast is not written", Expr(Expr::Param{"uuid"}), "?"},
        {"raw with params", raw("a = %s AND b LIKE 'x%%'", {Value::Int{1}}), "a = ? AND b LIKE 'x%'"},
        {"raw without params", raw("a LIKE '%s%%'"), "a LIKE '%s%%'"},
        {"custom", custom_expr("my_expr"), "my_expr"},
        {"custom in binary", bin(col("a"), B::Mul, custom_expr("x + 1")), "\"a\" * (x + 1)"},
    };
    expect_rendered(cases);
    // Inside datetime() the literal stays a literal even when binding.
    auto now = render_sqlite(Expr(Expr::Now{}));
    ASSERT_TRUE(now);
    EXPECT_TRUE(now->params.empty());
}

// ARRAY subqueries have no SQLite form and are refused.
TEST(SqliteExpr, ArraySubqueryIsRefused) {
    check_error(Expr(Expr::ArraySubQuery{select_id_from("t")}),
                RenderError::unsupported("ArraySubQuery", "SQLite does not support ARRAY subqueries."));
}

// The unbound Params take ?1 and ?3 without values, so params holds only 7 and "x" while the
// numbers run on through all four.
TEST(SqliteExpr, UnboundParamsCountWithoutBinding) {
    auto out = render_sqlite(Expr(Expr::Tuple{{param(), num(7), Expr(Expr::Param{"int"}), txt("x")}}),
                             ParamStyle::QMarkNumbered);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->sql, "(?1, ?2, ?3, ?4)");
    EXPECT_EQ(out->params, (std::vector<Value>{Value::Int{7}, Value::Text{"x"}}));
}

// ---------------------------------------------------------------------------
// Mutation dispatch

class NamedMutation : public CustomMutation {
public:
    std::string debug_text() const override { return "NamedMutation"; }
    std::unique_ptr<CustomMutation> clone_box() const override { return std::make_unique<NamedMutation>(); }
    // Renders successfully and writes nothing, so only the dispatch refusal can make the result
    // fail.
    RenderResult<> render(const Renderer&, RenderCtx&) const override { return {}; }
};

// render_mutation must route each statement kind to its own render operation. Its SQL and params
// must match a direct call, and the SQL must start with that kind's keyword.
TEST(SqliteMutationDispatch, KindsGoToTheirOperationsCustomIsRefused) {
    const SchemaRef table{"t", std::nullopt, std::nullopt};
    InsertStmt insert{std::nullopt, table, std::vector<std::string>{"a"}, std::nullopt,
                      InsertSource(InsertSource::Values{{{num(1)}}}), std::nullopt, std::nullopt, std::nullopt};
    UpdateStmt update;
    update.table = table;
    update.assignments.emplace_back("a", num(2));
    DeleteStmt del;
    del.table = table;
    // The WHERE clause binds a value too, so the params comparison is not trivially empty for the
    // delete.
    del.where_clause = equals("id", num(3));

    // Both forms go through run_sqlite with bound QMark values, so their results are directly
    // comparable.
    auto render = [](auto&& call) { return run_sqlite(ParamStyle::QMark, true, call); };
    // Wraps the statement in a MutationStmt and renders it through render_mutation.
    auto dispatched = [&](MutationStmt stmt) {
        return render([&](const SqliteRenderer& r, RenderCtx& ctx) { return r.render_mutation(stmt, ctx); });
    };
    // Each pair holds the dispatched result and the direct result for the same statement.
    const std::pair<RenderResult<RenderedSql>, RenderResult<RenderedSql>> pairs[] = {
        {dispatched(insert),
         render([&](const SqliteRenderer& r, RenderCtx& ctx) { return r.render_insert(insert, ctx); })},
        {dispatched(update),
         render([&](const SqliteRenderer& r, RenderCtx& ctx) { return r.render_update(update, ctx); })},
        {dispatched(del), render([&](const SqliteRenderer& r, RenderCtx& ctx) { return r.render_delete(del, ctx); })},
    };
    const char* starts[] = {"INSERT", "UPDATE", "DELETE"};
    for (std::size_t i = 0; i < std::size(pairs); ++i) {
        SCOPED_TRACE(starts[i]);
        const auto& [via_dispatch, direct] = pairs[i];
        ASSERT_TRUE(via_dispatch);
        ASSERT_TRUE(direct);
        // rfind from position 0 can only match at the start, so this checks that the SQL begins
        // with the keyword.
        EXPECT_EQ(via_dispatch->sql.rfind(starts[i], 0), 0u) << via_dispatch->sql;
        EXPECT_EQ(via_dispatch->sql, direct->sql);
        EXPECT_EQ(via_dispatch->params, direct->params);
    }

    // A custom mutation is refused by the SQLite dispatch instead of being rendered.
    auto custom = dispatched(MutationStmt::Custom(NamedMutation()));
    ASSERT_FALSE(custom);
    EXPECT_EQ(custom.error(),
              RenderError::unsupported("CustomMutation", "custom DML must be handled by a wrapping renderer"));
}

// ---------------------------------------------------------------------------
// JSON keys: SQLite reads some keys after -> and ->> as path syntax; those
// are written as quoted labels, the rest as plain text like PostgreSQL.

TEST(SqliteJsonKey, KeysThatReadAsPathSyntaxAreQuotedLabels) {
    // Plain keys, even with '.' or '[' inside, stay quoted text with apostrophes doubled. A key
    // that is empty, starts with '$' or '[', or holds '"' or '\' becomes a '$."..."' label, with
    // '"' and '\' escaped by a backslash inside the label.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"city", "'city'"},
        {"it's", "'it''s'"},
        {"a.b", "'a.b'"},
        {"a[0]", "'a[0]'"},
        {"$", "'$.\"$\"'"},
        {"$.x", "'$.\"$.x\"'"},
        {"[0]", "'$.\"[0]\"'"},
        {"say \"hi\"", "'$.\"say \\\"hi\\\"\"'"},
        {"back\\slash", "'$.\"back\\\\slash\"'"},
        {"", "'$.\"\"'"},
    };
    for (const auto& [key, written] : cases) {
        // -> and ->> take the same key form.
        EXPECT_EQ(sql_of(render_sqlite(json_col("doc", {key}))), "\"doc\"->" + written) << key;
        EXPECT_EQ(sql_of(render_sqlite(Expr(Expr::JsonPathText{Box<Expr>(col("doc")), key}))),
                  "\"doc\"->>" + written)
            << key;
        // PostgreSQL reads every key as it stands.
        std::string pg_key = "'";
        // The PostgreSQL form only doubles apostrophes, whatever the key holds.
        for (char c : key) pg_key += c == '\'' ? std::string("''") : std::string(1, c);
        EXPECT_EQ(sql_of(render_pg(json_col("doc", {key}))), "\"doc\"->" + pg_key + "'") << key;
    }
}

}  // namespace
}  // namespace kestro
