#pragma once
// Expression, value-text and condition forms that the PostgreSQL and SQLite
// renderers write identically. Every form that has nested parts takes the
// calling renderer and goes back through its (virtual) operations for them,
// so a dialect's own rules (operand brackets, values, casts, sub-queries)
// still apply inside a shared form.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestro_core/ast/ast.hpp"
#include "kestro_core/error.hpp"
#include "kestro_core/render/render_ctx.hpp"
#include "kestro_core/render/renderer.hpp"

namespace kestro {

// ---------------------------------------------------------------------------
// Value texts

// The shortest decimal text that reads back as the same number, in plain
// (never exponent) notation and without a trailing ".0": 1.0 gives "1",
// 0.25 gives "0.25". Not-a-number gives "NaN", the infinities "inf" and
// "-inf". The float overload does the same at single precision.
std::string format_shortest_float(double value);
std::string format_shortest_float(float value);

// The parts of an interval that are not zero, in the order years, months,
// days, seconds, microseconds, each as "<n> <unit>", joined by single blanks;
// "0 seconds" when every part is zero. Example: "1 years 2 months 3 days".
std::string interval_parts_text(const IntervalValue& interval);

// Two lower-case hexadecimal digits per byte.
std::string bytes_hex_lower(const std::vector<std::uint8_t>& bytes);

// ---------------------------------------------------------------------------
// Plain writers (nothing to recurse into)

// `text` with every single quote doubled, written directly (no quotes of its
// own, no blank): the body of a quoted JSON key.
void write_single_quote_doubled(RenderCtx& ctx, std::string_view text);

// [namespace.][table.]"column" followed by ->key for each JSON path step,
// each key written by the renderer's write_json_key.
void write_field_ref(const Renderer& r, const FieldRef& field, RenderCtx& ctx);

// "UNBOUNDED PRECEDING", "<n> PRECEDING", "CURRENT ROW", "<n> FOLLOWING",
// "UNBOUNDED FOLLOWING".
void write_frame_bound(const FrameBound& bound, RenderCtx& ctx);

// The unit keyword, then "BETWEEN start AND end" or the start bound alone.
void write_frame(const WindowFrameDef& frame, RenderCtx& ctx);

// The operator text of a plain binary operator kind; Mod gives "%%" when
// `double_percent` (format-style placeholders make "%" special). Custom has no
// text of its own and gives an empty view.
std::string_view binary_op_text(BinaryOpKind kind, bool double_percent);

// "-", "NOT" or "~".
std::string_view unary_op_text(UnaryOp op);

// Raw SQL: with parameters, each "%s" binds the next one; without, the text
// goes in unchanged as a keyword.
void write_raw_sql(const Expr::Raw& raw, RenderCtx& ctx);

// ---------------------------------------------------------------------------
// Expression forms

// The operand rule: brackets exactly when the renderer says the expression
// needs them as an operand.
RenderResult<> render_operand_with_parens(const Renderer& r, const Expr& expr, RenderCtx& ctx);

// Writes `items` separated by ", ", each by `each(item)`; stops at the first
// error.
template <class Items, class Each>
RenderResult<> render_separated(RenderCtx& ctx, const Items& items, Each&& each) {
    bool first = true;
    for (const auto& item : items) {
        if (!first) ctx.comma();
        first = false;
        KESTRO_TRY(each(item));
    }
    return {};
}

// Writes one argument of a call in place of render_expr (see the calls
// below that take one).
using ArgumentWriter = std::function<RenderResult<>(const Expr&, RenderCtx&)>;

// The expressions separated by ", ".
RenderResult<> render_expr_list(const Renderer& r, const std::vector<Expr>& items, RenderCtx& ctx);

// name(arg, arg, ...): the name as a keyword, "(" directly. `argument`, when
// given, writes each argument in place of render_expr.
RenderResult<> render_func_call(const Renderer& r, std::string_view name, const std::vector<Expr>& args,
                                RenderCtx& ctx, const ArgumentWriter& argument = {});

// name('key', value, 'key', value): keys are always literals; `argument` as
// for render_func_call, for the values.
RenderResult<> render_json_object_call(const Renderer& r, std::string_view name,
                                       const std::vector<std::pair<std::string, Expr>>& pairs,
                                       RenderCtx& ctx, const ArgumentWriter& argument = {});

// left op right, both sides by the operand rule; a custom operator writes its
// own text, any other writes `op_text` as a keyword.
RenderResult<> render_infix_binary(const Renderer& r, const Expr::Binary& binary, std::string_view op_text,
                                   RenderCtx& ctx);

// The operator keyword, then the operand by the operand rule.
RenderResult<> render_unary_expr(const Renderer& r, const Expr::Unary& unary, RenderCtx& ctx);

// FILTER (WHERE ...) when a filter is present; nothing otherwise.
RenderResult<> render_filter_clause(const Renderer& r, const std::optional<Conditions>& filter,
                                    RenderCtx& ctx);

// name([DISTINCT] expr|*[, arg...] [ORDER BY ...]) [FILTER (WHERE ...)]
RenderResult<> render_aggregate_call(const Renderer& r, const Expr::Aggregate& agg, RenderCtx& ctx);

// name([DISTINCT] expr [ORDER BY ...]) [FILTER (WHERE ...)]. `argument`,
// when given, writes the aggregated expression in place of render_expr.
RenderResult<> render_json_agg_call(const Renderer& r, std::string_view name, const Expr::JsonAgg& agg,
                                    RenderCtx& ctx, const ArgumentWriter& argument = {});

// name([DISTINCT] expr, 'delimiter' [ORDER BY ...]) [FILTER (WHERE ...)]
RenderResult<> render_string_agg_call(const Renderer& r, std::string_view name, const Expr::StringAgg& agg,
                                      RenderCtx& ctx);

// CASE WHEN cond THEN result ... [ELSE result] END
RenderResult<> render_case_expr(const Renderer& r, const Expr::Case& case_expr, RenderCtx& ctx);

// expr ASC|DESC [NULLS FIRST|LAST], separated by ", ".
RenderResult<> render_order_by_items(const Renderer& r, const std::vector<OrderByDef>& items, RenderCtx& ctx);

// The inside of a window's parentheses: [PARTITION BY ...] [ORDER BY ...]
// [frame], each only when present.
RenderResult<> render_window_spec(const Renderer& r, const std::optional<std::vector<Expr>>& partition_by,
                                  const std::optional<std::vector<OrderByDef>>& order_by,
                                  const std::optional<WindowFrameDef>& frame, RenderCtx& ctx);

// expr OVER (window definition)
RenderResult<> render_window_call(const Renderer& r, const Expr::Window& window, RenderCtx& ctx);

// WINDOW "w" AS ([base] window definition), ...
RenderResult<> render_window_definitions(const Renderer& r, const std::vector<WindowNameDef>& windows,
                                         RenderCtx& ctx);

// EXISTS(query): "(" directly after the keyword.
RenderResult<> render_exists_query(const Renderer& r, const QueryStmt& query, RenderCtx& ctx);

// (query)
RenderResult<> render_subquery_expr(const Renderer& r, const QueryStmt& query, RenderCtx& ctx);

// operand->>'key'
RenderResult<> render_json_path_text(const Renderer& r, const Expr::JsonPathText& path, RenderCtx& ctx);

// (item, item, ...)
RenderResult<> render_tuple_expr(const Renderer& r, const std::vector<Expr>& items, RenderCtx& ctx);

// Renders `expr` when its variant is written the same way in every dialect
// (field references, function calls, aggregates, CASE, windows, EXISTS,
// scalar sub-queries, JSON text paths, the CURRENT_* keywords, tuples, raw
// SQL, custom expressions, unary operators) and returns the outcome; returns
// nothing, having written nothing, for the variants each dialect writes its
// own way.
std::optional<RenderResult<>> render_shared_expr(const Renderer& r, const Expr& expr, RenderCtx& ctx);

// ---------------------------------------------------------------------------
// Conditions

// A whole condition group: NOT EXISTS(...) for a negated lone EXISTS,
// NOT (...) around any other negated group, children joined by " AND " or
// " OR ", negated comparisons as NOT (...), nested groups in brackets.
RenderResult<> render_conditions(const Renderer& r, const Conditions& cond, RenderCtx& ctx);

// The dialect's way of writing one value (bound or inline).
using ValueWriter = std::function<RenderResult<>(const Value&, RenderCtx&)>;

// " = ", " <> ", " > ", " >= ", " < ", " <= " for Eq to Lte; empty otherwise.
std::string_view comparison_symbol(CompareOpKind kind);

// The right side of IN (after the keyword): an Array value as (v, v, ...)
// with each element by `write_value`; anything else by render_expr.
RenderResult<> render_in_list(const Renderer& r, const Expr& right, const ValueWriter& write_value,
                              RenderCtx& ctx);

// The right side of BETWEEN (after the keyword): a two-element Array value as
// "v AND v"; an Array of another length fails; anything else by render_expr.
RenderResult<> render_between_bounds(const Renderer& r, const Expr& right, const ValueWriter& write_value,
                                     RenderCtx& ctx);

// "IS NULL" for a true Bool value, "IS NOT NULL" for false; fails otherwise.
RenderResult<> render_is_null_test(const Expr& right, RenderCtx& ctx);

// The escaped and wrapped LIKE pattern of a containment lookup (Contains,
// StartsWith, EndsWith and their case-insensitive twins), bound as a Text
// parameter or written as a string literal; fails unless `right` is a Text
// value.
RenderResult<> render_like_pattern_value(CompareOpKind op, const Expr& right, RenderCtx& ctx);

// The refusal of custom compare operators.
RenderError custom_compare_op_error();

// ---------------------------------------------------------------------------
// Statements

// INSERT, UPDATE and DELETE through the renderer's own operations; custom
// mutations are refused.
RenderResult<> render_mutation_dispatch(const Renderer& r, const MutationStmt& stmt, RenderCtx& ctx);

}  // namespace kestro
