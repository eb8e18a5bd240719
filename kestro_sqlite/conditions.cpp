// SQLite conditions and comparison operators. Condition groups are written
// exactly as PostgreSQL writes them; the comparisons differ where SQLite
// lacks an operator (ILIKE, ~, SIMILAR TO, the JSONB/FTS/trigram/range
// family).

#include <optional>
#include <string>
#include <string_view>

#include "kestro_core/render/shared_expressions.hpp"
#include "kestro_sqlite/sqlite_renderer.hpp"

namespace kestro {

namespace {

using K = CompareOpKind;

// The refusal of an operator SQLite has no counterpart for, if it is one.
std::optional<RenderError> refused_operator(const CompareOp& op) {
    switch (op.kind) {
        case K::SimilarTo:
            return RenderError::unsupported("CompareOp", "SQLite does not support SIMILAR TO.");
        case K::JsonbContains:
        case K::JsonbContainedBy:
        case K::JsonbHasKey:
        case K::JsonbHasAnyKey:
        case K::JsonbHasAllKeys:
        case K::FtsMatch:
        case K::TrigramSimilar:
        case K::TrigramWordSimilar:
        case K::TrigramStrictWordSimilar:
        case K::RangeContains:
        case K::RangeContainedBy:
        case K::RangeOverlap:
        case K::RangeStrictlyLeft:
        case K::RangeStrictlyRight:
        case K::RangeNotLeft:
        case K::RangeNotRight:
        case K::RangeAdjacent:
            return RenderError::unsupported(
                "CompareOp", "SQLite does not support PostgreSQL-specific operators (JSONB, FTS, trigram, range).");
        case K::Custom:
            return custom_compare_op_error();
        default:
            return std::nullopt;
    }
}

// SQLite's LIKE folds ASCII case only, and it has no ILIKE: the
// case-insensitive lookups lower both sides and use LIKE.
bool folds_case(K kind) {
    return kind == K::ILike || kind == K::IContains || kind == K::IStartsWith || kind == K::IEndsWith;
}

// LOWER(<what `inner` writes>)
template <class Inner>
RenderResult<> write_lower(RenderCtx& ctx, Inner&& inner) {
    ctx.keyword("LOWER").write('(');
    KESTRO_TRY(inner());
    ctx.paren_close();
    return {};
}

// The patterns escape with a backslash, which SQLite's LIKE must be told.
void write_like_escape(RenderCtx& ctx) { ctx.keyword("ESCAPE").string_literal("\\"); }

bool is_case_sensitive_substring_test(K kind) {
    return kind == K::Contains || kind == K::StartsWith || kind == K::EndsWith;
}

}  // namespace

std::string glob_pattern(std::string_view text, CompareOpKind op) {
    std::string out;
    out.reserve(text.size() + 2);
    if (op != CompareOpKind::StartsWith) out += '*';
    for (char ch : text) {
        switch (ch) {
            case '*': out += "[*]"; break;
            case '?': out += "[?]"; break;
            case '[': out += "[[]"; break;
            default: out += ch;
        }
    }
    if (op != CompareOpKind::EndsWith) out += '*';
    return out;
}

RenderResult<> SqliteRenderer::render_condition(const Conditions& cond, RenderCtx& ctx) const {
    return render_conditions(*this, cond, ctx);
}

RenderResult<> SqliteRenderer::render_compare_op(const CompareOp& op, const Expr& left, const Expr& right,
                                                 RenderCtx& ctx) const {
    if (auto refusal = refused_operator(op)) return fail(std::move(*refusal));

    // SQLite's LIKE ignores ASCII case; GLOB does not. A case-sensitive
    // substring test is glob(pattern, subject) = 1, the form the lowering
    // gives the ones in WHERE, HAVING and ON.
    if (is_case_sensitive_substring_test(op.kind)) {
        const Value* value = right.get_if<Value>();
        const Value::Text* text = value ? value->get_if<Value::Text>() : nullptr;
        if (!text) return render_like_pattern(op.kind, right, ctx);  // refuses it
        ctx.keyword("glob").write('(');
        Value pattern(Value::Text{glob_pattern(text->v, op.kind)});
        KESTRO_TRY(sqlite_value(pattern, ctx));
        ctx.comma();
        KESTRO_TRY(render_expr(left, ctx));
        ctx.paren_close().write(" = 1");
        return {};
    }

    if (folds_case(op.kind)) {
        KESTRO_TRY(write_lower(ctx, [&] { return render_expr(left, ctx); }));
    } else {
        KESTRO_TRY(render_operand(left, ctx));
    }

    const ValueWriter write_value = [this](const Value& v, RenderCtx& c) { return sqlite_value(v, c); };
    switch (op.kind) {
        case K::In:
            ctx.keyword("IN");
            return render_in_list(*this, right, write_value, ctx);
        case K::Like:
            ctx.keyword("LIKE");
            return render_operand(right, ctx);
        case K::ILike:
            ctx.keyword("LIKE");
            return write_lower(ctx, [&] { return render_expr(right, ctx); });
        case K::IContains:
        case K::IStartsWith:
        case K::IEndsWith:
            ctx.keyword("LIKE");
            KESTRO_TRY(write_lower(ctx, [&] { return render_like_pattern(op.kind, right, ctx); }));
            write_like_escape(ctx);
            return {};
        case K::Between:
            ctx.keyword("BETWEEN");
            return render_between_bounds(*this, right, write_value, ctx);
        case K::IsNull:
            return render_is_null_test(right, ctx);
        case K::Regex:
            ctx.keyword("REGEXP");
            return render_operand(right, ctx);
        case K::IRegex:
            // The (?i) flag prefixed to the pattern makes the match ignore case.
            ctx.keyword("REGEXP").string_literal("(?i)").keyword("||");
            return render_operand(right, ctx);
        default:  // Eq to Lte; every other operator is refused above
            ctx.write(comparison_symbol(op.kind));
            return render_operand(right, ctx);
    }
}

RenderResult<> SqliteRenderer::render_like_pattern(CompareOpKind op, const Expr& right, RenderCtx& ctx) const {
    return render_like_pattern_value(op, right, ctx);
}

}  // namespace kestro
