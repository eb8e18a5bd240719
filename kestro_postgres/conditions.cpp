// PostgreSQL conditions and comparison operators.

#include <string_view>

#include "kestro_core/render/shared_expressions.hpp"
#include "kestro_postgres/postgres_renderer.hpp"

namespace kestro {

namespace {

// How an operator whose right side is a plain operand is written: symbols
// carry their own blanks and are written directly, words go in as keywords.
struct OperatorText {
    std::string_view text;
    bool word = false;
};

// The operators of the form "left <op> right-operand". The trigram operators
// contain "%", which format-style placeholders make special, so it is doubled
// there; the "?" operators are left alone in every style.
OperatorText simple_operator(CompareOpKind kind, bool format_style) {
    using K = CompareOpKind;
    switch (kind) {
        case K::Like: return {"LIKE", true};
        case K::ILike: return {"ILIKE", true};
        case K::SimilarTo: return {"SIMILAR TO", true};
        case K::Regex: return {" ~ "};
        case K::IRegex: return {" ~* "};
        case K::JsonbContains: return {" @> "};
        case K::JsonbContainedBy: return {" <@ "};
        case K::JsonbHasKey: return {" ? "};
        case K::FtsMatch: return {" @@ "};
        case K::TrigramSimilar: return {format_style ? " %% " : " % "};
        case K::TrigramWordSimilar: return {format_style ? " <%% " : " <% "};
        case K::TrigramStrictWordSimilar: return {format_style ? " <<%% " : " <<% "};
        case K::RangeContains: return {" @> "};
        case K::RangeContainedBy: return {" <@ "};
        case K::RangeOverlap: return {" && "};
        case K::RangeStrictlyLeft: return {" << "};
        case K::RangeStrictlyRight: return {" >> "};
        case K::RangeNotLeft: return {" &> "};
        case K::RangeNotRight: return {" &< "};
        case K::RangeAdjacent: return {" -|- "};
        default: return {comparison_symbol(kind)};  // Eq to Lte; empty for the rest
    }
}

}  // namespace

RenderResult<> PostgresRenderer::render_condition(const Conditions& cond, RenderCtx& ctx) const {
    return render_conditions(*this, cond, ctx);
}

RenderResult<> PostgresRenderer::render_compare_op(const CompareOp& op, const Expr& left, const Expr& right,
                                                   RenderCtx& ctx) const {
    using K = CompareOpKind;
    KESTRO_TRY(render_operand(left, ctx));

    const ValueWriter write_value = [this](const Value& v, RenderCtx& c) { return pg_value(v, c); };
    switch (op.kind) {
        case K::In:
            // PostgreSQL has no empty IN list; "= ANY('{}')" is the empty set
            // it accepts, false for every row (and NOT of it true).
            if (const Value* v = right.get_if<Value>()) {
                if (const auto* array = v->get_if<Value::Array>(); array && array->v.empty()) {
                    ctx.keyword("= ANY").write('(').string_literal("{}").paren_close();
                    return {};
                }
            }
            ctx.keyword("IN");
            return render_in_list(*this, right, write_value, ctx);
        case K::Contains:
        case K::StartsWith:
        case K::EndsWith:
            ctx.keyword("LIKE");
            return render_like_pattern(op.kind, right, ctx);
        case K::IContains:
        case K::IStartsWith:
        case K::IEndsWith:
            ctx.keyword("ILIKE");
            return render_like_pattern(op.kind, right, ctx);
        case K::Between:
            ctx.keyword("BETWEEN");
            return render_between_bounds(*this, right, write_value, ctx);
        case K::IsNull:
            return render_is_null_test(right, ctx);
        case K::JsonbHasAnyKey:
        case K::JsonbHasAllKeys:
            ctx.write(op.kind == K::JsonbHasAnyKey ? " ?| " : " ?& ");
            KESTRO_TRY(render_operand(right, ctx));
            ctx.write("::text[]");
            return {};
        case K::Custom:
            return fail(custom_compare_op_error());
        default:
            break;
    }

    const OperatorText text = simple_operator(op.kind, param_style == ParamStyle::Format);
    if (text.word) {
        ctx.keyword(text.text);
    } else {
        ctx.write(text.text);
    }
    return render_operand(right, ctx);
}

}  // namespace kestro
