// SQLite expressions and values. What SQLite writes exactly as PostgreSQL does
// comes from shared_expressions; this file holds the SQLite forms (CAST(),
// power(), the exclusive-or emulation, json_* and group_concat, inline
// literals) and the refusals.

#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "kestro_core/render/shared_expressions.hpp"
#include "kestro_postgres/postgres_renderer.hpp"
#include "kestro_sqlite/sqlite_renderer.hpp"

namespace kestro {

namespace {

// ---------------------------------------------------------------------------
// Value texts

// The string of every kind that carries its value as text (Text, Date,
// Timestamp, Time, Decimal, Uuid, Json, Jsonb, Inet); null for the rest.
const std::string* carried_text(const Value& value) {
    return std::visit(
        [](const auto& v) -> const std::string* {
            if constexpr (requires { requires std::is_same_v<decltype(v.v), std::string>; }) {
                return &v.v;
            } else {
                return nullptr;
            }
        },
        value.kind);
}

// How the scalar kinds are spelled: SQL literals and JSON differ only in
// the words for null and the two truth values.
struct ScalarSpelling {
    std::string_view null_text;
    std::string_view false_text;
    std::string_view true_text;
};
constexpr ScalarSpelling kSqlSpelling{"NULL", "0", "1"};
constexpr ScalarSpelling kJsonSpelling{"null", "false", "true"};

// The text of a Null, Bool, Int, BigInt or Float value; nothing for the other
// kinds. SQLite has no literal for not-a-number and stores a bound NaN as
// NULL, so NaN is spelled as null; the infinities are written as numbers too
// large for a double, which SQLite reads as infinite (and which are valid
// JSON numbers as well).
std::optional<std::string> scalar_text(const Value& value, const ScalarSpelling& spelling) {
    if (value.is<Value::Null>()) return std::string(spelling.null_text);
    if (const auto* b = value.get_if<Value::Bool>()) return std::string(b->v ? spelling.true_text : spelling.false_text);
    if (const auto* i = value.get_if<Value::Int>()) return std::to_string(i->v);
    if (const auto* i = value.get_if<Value::BigInt>()) return std::to_string(i->v);
    if (const auto* f = value.get_if<Value::Float>()) {
        if (std::isnan(f->v)) return std::string(spelling.null_text);
        if (std::isinf(f->v)) return f->v < 0 ? "-9e999" : "9e999";
        return format_shortest_float(f->v);
    }
    return std::nullopt;
}

// `text` as a JSON string. Besides the usual short escapes, every other
// control character is written as \u00XX: raw, it would make the whole
// document malformed for SQLite's JSON functions.
void append_json_string(std::string_view text, std::string& out) {
    out.push_back('"');
    for (char c : text) {
        switch (c) {
            case '\t': out.append("\\t"); break;
            case '\n': out.append("\\n"); break;
            case '\r': out.append("\\r"); break;
            case '"': out.append("\\\""); break;
            case '\\': out.append("\\\\"); break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
                    out.append(buf);
                } else {
                    out.push_back(c);
                }
        }
    }
    out.push_back('"');
}

// A value written into the statement (schema statements, where nothing is
// bound). Vectors are refused before this is reached.
void write_inline_value(const Value& value, RenderCtx& ctx) {
    if (const std::string* text = carried_text(value)) {
        ctx.string_literal(*text);
    } else if (auto scalar = scalar_text(value, kSqlSpelling)) {
        ctx.keyword(*scalar);
    } else if (const auto* bytes = value.get_if<Value::Bytes>()) {
        ctx.keyword("X'" + bytes_hex_lower(bytes->v) + "'");
    } else if (const auto* interval = value.get_if<Value::Interval>()) {
        ctx.string_literal(interval_parts_text(*interval));
    } else if (value.is<Value::Array>()) {
        std::string json;
        value_to_json(value, json);
        ctx.string_literal(json);
    }
}

RenderError vector_value_error() {
    return RenderError::unsupported("VectorValue", "SQLite does not support vector type.");
}

// ---------------------------------------------------------------------------
// Binary operators

// power(left, right): a call, so its operands need no brackets.
RenderResult<> render_power(const SqliteRenderer& r, const Expr::Binary& binary, RenderCtx& ctx) {
    ctx.keyword("power").write('(');
    KESTRO_TRY(r.render_expr(*binary.left, ctx));
    ctx.comma();
    KESTRO_TRY(r.render_expr(*binary.right, ctx));
    ctx.paren_close();
    return {};
}

// SQLite has no exclusive-or operator: a ^ b is written as
// ((a | b) - (a & b)), with `left` and `right` writing the operands each time
// they are called.
template <class Left, class Right>
RenderResult<> write_xor_composite(RenderCtx& ctx, Left&& left, Right&& right) {
    ctx.paren_open().write("((");
    KESTRO_TRY(left());
    ctx.write(") | (");
    KESTRO_TRY(right());
    ctx.write(")) - ((");
    KESTRO_TRY(left());
    ctx.write(") & (");
    KESTRO_TRY(right());
    ctx.write("))").paren_close();
    return {};
}

// The emulation writes each operand twice. A sub-query would run twice, and
// with unnumbered placeholders a caller-bound Param would take two positions;
// numbered placeholders let both copies refer to the same parameters.
RenderResult<> render_bit_xor(const SqliteRenderer& r, const Expr::Binary& binary, RenderCtx& ctx) {
    const Expr& left = *binary.left;
    const Expr& right = *binary.right;
    if (left.contains_subquery() || right.contains_subquery()) {
        return fail(RenderError::unsupported(
            "BitwiseXor",
            "SQLite XOR is emulated by a composite that duplicates operands; a subquery operand would execute "
            "twice \u2014 not supported"));
    }
    if (ctx.param_style != ParamStyle::QMarkNumbered) {
        if (left.contains_unbound_param() || right.contains_unbound_param()) {
            return fail(RenderError::unsupported(
                "BitwiseXor",
                "SQLite XOR duplicates operands in non-numbered mode; an unbound Param would corrupt positional "
                "binding \u2014 use ParamStyle::QMarkNumbered"));
        }
        // Rendered twice, so bound values are bound twice, in text order.
        return write_xor_composite(
            ctx, [&] { return r.render_operand(left, ctx); }, [&] { return r.render_operand(right, ctx); });
    }
    auto operand_text = [&](const Expr& operand) {
        return ctx.capture([&](RenderCtx& c) { return r.render_operand(operand, c); });
    };
    auto left_text = operand_text(left);
    if (!left_text) return fail(std::move(left_text.error()));
    auto right_text = operand_text(right);
    if (!right_text) return fail(std::move(right_text.error()));
    auto write_text = [&](const std::string& text) {
        return [&ctx, &text]() -> RenderResult<> {
            ctx.write(text);
            return {};
        };
    };
    return write_xor_composite(ctx, write_text(*left_text), write_text(*right_text));
}

// pgvector's distance operators exist only in PostgreSQL; SQLite would stop
// at the first character of their text.
std::optional<RenderError> vector_operator_refusal(const BinaryOp& op) {
    const auto* vector = op.custom ? (*op.custom)->as_any<PgVectorOp>() : nullptr;
    if (!vector) return std::nullopt;
    return RenderError::unsupported("PgVectorOp", "SQLite does not support the pgvector operator " +
                                                      std::string(vector->sql_operator()) + " (" +
                                                      vector->debug_text() + ").");
}

RenderResult<> render_binary(const SqliteRenderer& r, const Expr::Binary& binary, RenderCtx& ctx) {
    if (auto refusal = vector_operator_refusal(binary.op)) return fail(std::move(*refusal));
    switch (binary.op.kind) {
        case BinaryOpKind::Pow: return render_power(r, binary, ctx);
        case BinaryOpKind::BitXor: return render_bit_xor(r, binary, ctx);
        // "%" means nothing special to SQLite's placeholders: never doubled.
        default: return render_infix_binary(r, binary, binary_op_text(binary.op.kind, false), ctx);
    }
}

// ---------------------------------------------------------------------------
// The variants SQLite writes its own way

RenderResult<> render_sqlite_only(const SqliteRenderer& r, const Expr& expr, RenderCtx& ctx) {
    return std::visit(
        [&](const auto& node) -> RenderResult<> {
            using N = std::decay_t<decltype(node)>;
            if constexpr (std::is_same_v<N, Value>) {
                return r.sqlite_value(node, ctx);
            } else if constexpr (std::is_same_v<N, Expr::Binary>) {
                return render_binary(r, node, ctx);
            } else if constexpr (std::is_same_v<N, Expr::Cast>) {
                ctx.keyword("CAST").write('(');
                KESTRO_TRY(r.render_expr(*node.expr, ctx));
                ctx.keyword("AS").keyword(node.to_type).paren_close();
                return {};
            } else if constexpr (std::is_same_v<N, Expr::ArraySubQuery>) {
                return fail(RenderError::unsupported("ArraySubQuery", "SQLite does not support ARRAY subqueries."));
            } else if constexpr (std::is_same_v<N, Expr::Collate>) {
                KESTRO_TRY(r.render_operand(*node.expr, ctx));
                ctx.keyword("COLLATE").keyword(node.collation);
                return {};
            } else if constexpr (std::is_same_v<N, Expr::JsonArray>) {
                return render_func_call(r, "json_array", node.items, ctx);
            } else if constexpr (std::is_same_v<N, Expr::JsonObject>) {
                return render_json_object_call(r, "json_object", node.pairs, ctx);
            } else if constexpr (std::is_same_v<N, Expr::JsonAgg>) {
                return render_json_agg_call(r, "json_group_array", node, ctx);
            } else if constexpr (std::is_same_v<N, Expr::StringAgg>) {
                // A DISTINCT aggregate takes exactly one argument in SQLite,
                // and group_concat's delimiter is a second one.
                if (node.distinct) {
                    return fail(RenderError::unsupported(
                        "StringAgg", "SQLite does not support DISTINCT in group_concat with a delimiter."));
                }
                return render_string_agg_call(r, "group_concat", node, ctx);
            } else if constexpr (std::is_same_v<N, Expr::Now>) {
                ctx.keyword("datetime").write('(').string_literal("now").paren_close();
                return {};
            } else if constexpr (std::is_same_v<N, Expr::Param>) {
                // SQLite has no casts on placeholders; the type is not written.
                ctx.placeholder();
                return {};
            } else {
                return {};  // written by render_shared_expr
            }
        },
        expr.node);
}

}  // namespace

// ---------------------------------------------------------------------------
// Values

RenderResult<> SqliteRenderer::sqlite_value(const Value& value, RenderCtx& ctx) const {
    if (value.is<Value::Vector>()) return fail(vector_value_error());
    if (ctx.parameterize) {
        ctx.param(value);
    } else {
        write_inline_value(value, ctx);
    }
    return {};
}

void value_to_json(const Value& value, std::string& out) {
    if (value.is<Value::Json>() || value.is<Value::Jsonb>()) {
        out.append(*carried_text(value));
    } else if (const std::string* text = carried_text(value)) {
        append_json_string(*text, out);
    } else if (auto scalar = scalar_text(value, kJsonSpelling)) {
        out.append(*scalar);
    } else if (const auto* array = value.get_if<Value::Array>()) {
        out.push_back('[');
        for (std::size_t i = 0; i < array->v.size(); ++i) {
            if (i > 0) out.append(", ");
            value_to_json(array->v[i], out);
        }
        out.push_back(']');
    } else {
        out.append("null");  // Bytes, Vector, Interval
    }
}

// ---------------------------------------------------------------------------
// Expressions

bool SqliteRenderer::needs_operand_parens(const Expr& expr) const {
    // power() is a call and the exclusive-or composite brackets itself.
    if (const auto* binary = expr.get_if<Expr::Binary>()) {
        if (binary->op.kind == BinaryOpKind::Pow || binary->op.kind == BinaryOpKind::BitXor) return false;
    }
    return expr.needs_operand_parens();
}

RenderResult<> SqliteRenderer::render_operand(const Expr& expr, RenderCtx& ctx) const {
    return render_operand_with_parens(*this, expr, ctx);
}

// SQLite reads a text key after -> or ->> as a path when it starts with "$",
// and as the label of "$." otherwise, where "[", a double quote, a backslash
// (escapes) and an empty label keep their path meaning. Such keys are written
// as a quoted label, '$."key"', which names the key exactly; all others stay
// plain text, which SQLite takes as the key as it stands.
void SqliteRenderer::write_json_key(std::string_view key, RenderCtx& ctx) const {
    bool plain = !key.empty() && key.front() != '$' && key.front() != '[';
    for (const char c : key) plain = plain && c != '"' && c != '\\';
    if (plain) {
        Renderer::write_json_key(key, ctx);
        return;
    }
    std::string label = "$.\"";
    for (const char c : key) {
        if (c == '"' || c == '\\') label += '\\';
        label += c;
    }
    label += '"';
    Renderer::write_json_key(label, ctx);
}

RenderResult<> SqliteRenderer::render_expr(const Expr& expr, RenderCtx& ctx) const {
    if (auto shared = render_shared_expr(*this, expr, ctx)) return std::move(*shared);
    return render_sqlite_only(*this, expr, ctx);
}

RenderResult<> SqliteRenderer::render_aggregate(const Expr::Aggregate& agg, RenderCtx& ctx) const {
    return render_aggregate_call(*this, agg, ctx);
}

RenderResult<> SqliteRenderer::render_window(const Expr::Window& window, RenderCtx& ctx) const {
    return render_window_call(*this, window, ctx);
}

RenderResult<> SqliteRenderer::render_case(const Expr::Case& case_expr, RenderCtx& ctx) const {
    return render_case_expr(*this, case_expr, ctx);
}

RenderResult<> SqliteRenderer::sqlite_order_by_list(const std::vector<OrderByDef>& items, RenderCtx& ctx) const {
    return render_order_by_items(*this, items, ctx);
}

}  // namespace kestro
