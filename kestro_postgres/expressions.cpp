// PostgreSQL expressions and values, and the vector-distance operator.
// Forms that SQLite writes the same way come from shared_expressions.

#include <cmath>
#include <string>
#include <string_view>

#include "kestro_core/render/shared_expressions.hpp"
#include "kestro_postgres/postgres_renderer.hpp"

namespace kestro {

// ---------------------------------------------------------------------------
// PgVectorOp

namespace {

struct VectorOpInfo {
    const char* name;
    const char* text;
};

VectorOpInfo vector_op_info(PgVectorOp::Kind kind) {
    switch (kind) {
        case PgVectorOp::Kind::L2Distance: return {"L2Distance", " <-> "};
        case PgVectorOp::Kind::InnerProduct: return {"InnerProduct", " <#> "};
        case PgVectorOp::Kind::CosineDistance: return {"CosineDistance", " <=> "};
        case PgVectorOp::Kind::L1Distance: return {"L1Distance", " <+> "};
    }
    return {"L2Distance", " <-> "};
}

// Whether `text` is a plain SQL numeric literal ([+-]digits[.digits][e[+-]digits]),
// which can go into the statement unquoted.
bool is_numeric_literal(std::string_view text) {
    std::size_t i = 0;
    auto digits = [&] {
        const std::size_t start = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
        return i - start;
    };
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t mantissa = digits();
    if (i < text.size() && text[i] == '.') {
        ++i;
        mantissa += digits();
    }
    if (mantissa == 0) return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        if (digits() == 0) return false;
    }
    return i == text.size();
}

// The type a bound value is given as an argument of jsonb_build_array or
// jsonb_build_object. Their arguments are of type "any", so a bare
// placeholder leaves PostgreSQL nothing to infer its type from and the
// statement is refused. The type follows what the value is on the Python
// side, so the JSON keeps numbers, booleans and nested JSON as they are;
// dates, times and addresses travel as text and so become JSON strings of
// that text. Empty: no single type fits (an array of mixed kinds, or of
// JSON documents, which reach Python as plain objects).
std::string json_argument_type(const Value& value) {
    return std::visit(
        [](const auto& v) -> std::string {
            using K = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<K, Value::Bool>) {
                return "boolean";
            } else if constexpr (std::is_same_v<K, Value::Int> || std::is_same_v<K, Value::BigInt>) {
                return "bigint";
            } else if constexpr (std::is_same_v<K, Value::Float>) {
                return "float8";
            } else if constexpr (std::is_same_v<K, Value::Decimal>) {
                return "numeric";
            } else if constexpr (std::is_same_v<K, Value::Bytes>) {
                return "bytea";
            } else if constexpr (std::is_same_v<K, Value::Uuid>) {
                return "uuid";
            } else if constexpr (std::is_same_v<K, Value::Json>) {
                return "json";
            } else if constexpr (std::is_same_v<K, Value::Jsonb>) {
                return "jsonb";
            } else if constexpr (std::is_same_v<K, Value::Interval>) {
                return "interval";
            } else if constexpr (std::is_same_v<K, Value::Vector>) {
                return "float4[]";
            } else if constexpr (std::is_same_v<K, Value::Array>) {
                // Elements reach Python unwrapped: JSON documents as dicts
                // and lists, which no array type takes.
                std::string element;
                for (const Value& item : v.v) {
                    if (item.is<Value::Null>()) continue;
                    if (item.is<Value::Json>() || item.is<Value::Jsonb>()) return {};
                    std::string type = json_argument_type(item);
                    if (type.empty() || (!element.empty() && type != element)) return {};
                    element = std::move(type);
                }
                if (element.empty()) return "text[]";
                // A nested array is one more dimension of the same type.
                if (element.size() < 2 || element.compare(element.size() - 2, 2, "[]") != 0) element += "[]";
                return element;
            } else {
                // Null, Text, Date, Timestamp, Time, Inet: text.
                return "text";
            }
        },
        value.kind);
}

// With "$n" placeholders a driver may have the server settle each parameter's
// type before it binds the value, and then encode the value for that type
// (asyncpg does). Dates and times are bound as their text, which such a
// driver refuses for a date or timestamp parameter. For them the placeholder
// is typed text and converted on the server: the same text reaches the same
// type, whatever the driver. Null: the value needs no conversion.
bool has_utc_offset(const Value::Time& time) { return time.v.find_first_of("+-") != std::string::npos; }

const char* dollar_text_conversion(const Value& value) {
    if (value.is<Value::Date>()) return "::text::date";
    if (value.is<Value::Timestamp>()) return "::text::timestamptz";
    if (const auto* time = value.get_if<Value::Time>()) {
        return has_utc_offset(*time) ? "::text::timetz" : "::text::time";
    }
    if (const auto* array = value.get_if<Value::Array>()) {
        // An array of one of these kinds, as one parameter of their texts.
        const char* conversion = nullptr;
        for (const Value& item : array->v) {
            if (item.is<Value::Null>()) continue;
            const char* own = nullptr;
            if (item.is<Value::Date>()) {
                own = "::text[]::date[]";
            } else if (item.is<Value::Timestamp>()) {
                own = "::text[]::timestamptz[]";
            } else if (const auto* time = item.get_if<Value::Time>()) {
                own = has_utc_offset(*time) ? "::text[]::timetz[]" : "::text[]::time[]";
            }
            if (own == nullptr || (conversion != nullptr && std::string_view(own) != conversion)) return nullptr;
            conversion = own;
        }
        return conversion;
    }
    return nullptr;
}

}  // namespace

std::string PgVectorOp::debug_text() const { return vector_op_info(kind).name; }

std::unique_ptr<CustomBinaryOp> PgVectorOp::clone_box() const { return std::make_unique<PgVectorOp>(kind); }

RenderResult<> PgVectorOp::render(RenderCtx& ctx) const {
    ctx.write(vector_op_info(kind).text);
    return {};
}

std::string_view PgVectorOp::sql_operator() const {
    std::string_view text = vector_op_info(kind).text;
    text.remove_prefix(1);  // the blanks around it
    text.remove_suffix(1);
    return text;
}

// ---------------------------------------------------------------------------
// Values

RenderResult<> PostgresRenderer::pg_value(const Value& value, RenderCtx& ctx) const {
    if (ctx.parameterize) {
        ctx.param(value);
        if (param_style == ParamStyle::Dollar) {
            if (const char* conversion = dollar_text_conversion(value)) ctx.write(conversion);
        }
    } else {
        pg_value_literal(value, ctx);
    }
    return {};
}

void PostgresRenderer::pg_value_literal(const Value& value, RenderCtx& ctx) const {
    std::visit(
        [&](const auto& v) {
            using K = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<K, Value::Null>) {
                ctx.keyword("NULL");
            } else if constexpr (std::is_same_v<K, Value::Bool>) {
                ctx.keyword(v.v ? "TRUE" : "FALSE");
            } else if constexpr (std::is_same_v<K, Value::Int> || std::is_same_v<K, Value::BigInt>) {
                ctx.keyword(std::to_string(v.v));
            } else if constexpr (std::is_same_v<K, Value::Float>) {
                // NaN and the infinities are no numeric literals: bare, they
                // would read as column names.
                if (std::isfinite(v.v)) {
                    ctx.keyword(format_shortest_float(v.v));
                } else {
                    ctx.string_literal(format_shortest_float(v.v)).write("::float8");
                }
            } else if constexpr (std::is_same_v<K, Value::Text> || std::is_same_v<K, Value::Date> ||
                                 std::is_same_v<K, Value::Timestamp> || std::is_same_v<K, Value::Time> ||
                                 std::is_same_v<K, Value::Uuid>) {
                ctx.string_literal(v.v);
            } else if constexpr (std::is_same_v<K, Value::Decimal>) {
                // Only a plain number goes in unquoted; anything else (NaN,
                // Infinity, or text that is no number at all) is quoted, so
                // the value can never become SQL of its own.
                if (is_numeric_literal(v.v)) {
                    ctx.keyword(v.v);
                } else {
                    ctx.string_literal(v.v).write("::numeric");
                }
            } else if constexpr (std::is_same_v<K, Value::Bytes>) {
                // Written directly: a column default reads DEFAULT'\x01ff'.
                ctx.write("'\\x").write(bytes_hex_lower(v.v)).write('\'');
            } else if constexpr (std::is_same_v<K, Value::Json>) {
                ctx.string_literal(v.v).write("::json");
            } else if constexpr (std::is_same_v<K, Value::Jsonb>) {
                ctx.string_literal(v.v).write("::jsonb");
            } else if constexpr (std::is_same_v<K, Value::Inet>) {
                ctx.string_literal(v.v).write("::inet");
            } else if constexpr (std::is_same_v<K, Value::Array>) {
                // The first element gets the automatic blank after "[":
                // ARRAY[ 1, 2].
                ctx.keyword("ARRAY").write('[');
                bool first = true;
                for (const Value& element : v.v) {
                    if (!first) ctx.comma();
                    first = false;
                    pg_value_literal(element, ctx);
                }
                ctx.write(']');
            } else if constexpr (std::is_same_v<K, Value::Vector>) {
                std::string text = "[";
                for (std::size_t i = 0; i < v.v.size(); ++i) {
                    if (i > 0) text.push_back(',');
                    text.append(format_shortest_float(v.v[i]));
                }
                text.push_back(']');
                ctx.string_literal(text).write("::vector");
            } else if constexpr (std::is_same_v<K, Value::Interval>) {
                ctx.keyword("INTERVAL").string_literal(interval_parts_text(v));
            }
        },
        value.kind);
}

void PostgresRenderer::pg_field_ref(const FieldRef& field, RenderCtx& ctx) const { write_field_ref(*this, field, ctx); }

// ---------------------------------------------------------------------------
// Expressions

bool PostgresRenderer::needs_operand_parens(const Expr& expr) const { return expr.needs_operand_parens(); }

RenderResult<> PostgresRenderer::render_operand(const Expr& expr, RenderCtx& ctx) const {
    return render_operand_with_parens(*this, expr, ctx);
}

RenderResult<> PostgresRenderer::render_expr(const Expr& expr, RenderCtx& ctx) const {
    if (auto shared = render_shared_expr(*this, expr, ctx)) return std::move(*shared);

    if (const auto* value = expr.get_if<Value>()) return pg_value(*value, ctx);
    if (const auto* binary = expr.get_if<Expr::Binary>()) {
        return render_infix_binary(*this, *binary,
                                   binary_op_text(binary->op.kind, param_style == ParamStyle::Format), ctx);
    }
    if (const auto* cast = expr.get_if<Expr::Cast>()) {
        KESTRO_TRY(render_operand(*cast->expr, ctx));
        ctx.write("::").write(cast->to_type);
        return {};
    }
    if (const auto* sub = expr.get_if<Expr::ArraySubQuery>()) {
        ctx.keyword("ARRAY");
        return render_subquery_expr(*this, *sub->query, ctx);
    }
    if (const auto* collate = expr.get_if<Expr::Collate>()) {
        KESTRO_TRY(render_operand(*collate->expr, ctx));
        ctx.keyword("COLLATE").ident(collate->collation);
        return {};
    }
    // The JSON builders take "any" arguments and jsonb_agg "anyelement": a
    // bound value needs its type written.
    const auto json_argument = [this] {
        return ArgumentWriter([this](const Expr& argument, RenderCtx& c) { return pg_json_argument(argument, c); });
    };
    if (const auto* array = expr.get_if<Expr::JsonArray>()) {
        return render_func_call(*this, "jsonb_build_array", array->items, ctx, json_argument());
    }
    if (const auto* object = expr.get_if<Expr::JsonObject>()) {
        // Keys are always literals: they are the JSON's own names.
        return render_json_object_call(*this, "jsonb_build_object", object->pairs, ctx, json_argument());
    }
    if (const auto* agg = expr.get_if<Expr::JsonAgg>()) {
        return render_json_agg_call(*this, "jsonb_agg", *agg, ctx, json_argument());
    }
    if (const auto* agg = expr.get_if<Expr::StringAgg>()) {
        return render_string_agg_call(*this, "string_agg", *agg, ctx);
    }
    if (expr.is<Expr::Now>()) {
        ctx.keyword("now()");
        return {};
    }
    if (const auto* param = expr.get_if<Expr::Param>()) {
        ctx.placeholder();
        if (param->type_cast) ctx.write("::").write(*param->type_cast);
        return {};
    }
    return {};  // every variant is handled above
}

RenderResult<> PostgresRenderer::pg_json_argument(const Expr& expr, RenderCtx& ctx) const {
    const Value* value = expr.get_if<Value>();
    if (value == nullptr || !ctx.parameterize) return render_expr(expr, ctx);
    // A bound value, typed by its kind (see json_argument_type); the text
    // conversion of dates and times is not needed, as text is what they
    // become in the JSON.
    ctx.param(*value);
    const std::string type = json_argument_type(*value);
    if (!type.empty()) ctx.write("::").write(type);
    return {};
}

RenderResult<> PostgresRenderer::render_aggregate(const Expr::Aggregate& agg, RenderCtx& ctx) const {
    return render_aggregate_call(*this, agg, ctx);
}

RenderResult<> PostgresRenderer::render_window(const Expr::Window& window, RenderCtx& ctx) const {
    return render_window_call(*this, window, ctx);
}

RenderResult<> PostgresRenderer::render_case(const Expr::Case& case_expr, RenderCtx& ctx) const {
    return render_case_expr(*this, case_expr, ctx);
}

RenderResult<> PostgresRenderer::pg_order_by_list(const std::vector<OrderByDef>& items, RenderCtx& ctx) const {
    return render_order_by_items(*this, items, ctx);
}

RenderResult<> PostgresRenderer::pg_render_window_clause(const std::vector<WindowNameDef>& windows,
                                                         RenderCtx& ctx) const {
    return render_window_definitions(*this, windows, ctx);
}

RenderResult<> PostgresRenderer::render_like_pattern(CompareOpKind op, const Expr& right, RenderCtx& ctx) const {
    return render_like_pattern_value(op, right, ctx);
}

}  // namespace kestro
