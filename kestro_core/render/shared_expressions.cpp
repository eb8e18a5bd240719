/*
 * Implements the expression, condition and statement writers that both dialects share, as free
 * functions taking the Renderer and the RenderCtx. They emit tokens through RenderCtx and call
 * back into the renderer's virtual operations for every sub-part, so a dialect's overrides take
 * effect at any depth of the tree. render_shared_expr is the common dispatch: it handles the Expr
 * alternatives both dialects write alike and returns nullopt for the rest, which the dialect must
 * write itself. The helpers at the top turn floats, intervals and byte strings into plain text for
 * dialect value writers. Failures come back as RenderResult and are passed upward through
 * KESTRO_TRY.
 */
#include "kestro_core/render/shared_expressions.hpp"

#include <charconv>
#include <cmath>
#include <system_error>

#include "kestro_core/render/helpers.hpp"
#include "kestro_core/render/renderer.hpp"

namespace kestro {

// ---------------------------------------------------------------------------
// Value texts

namespace {

// Plain notation at the shortest round-trip precision. The longest such text
// of a double (the smallest subnormal) is "0." and 324 more digits, so 400
// bytes always suffice.
template <class F>
std::string shortest_fixed(F value) {
    // Non-finite values are caught before to_chars, so NaN is spelled "NaN" whatever its sign, and
    // infinities keep theirs as "inf" or "-inf".
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char buf[400];
    // Fixed format without a precision gives the shortest digits that read back to the same value,
    // never an exponent: 0.1 gives "0.1" and 1e20 gives "100000000000000000000".
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    if (ec != std::errc()) return "NaN";  // cannot happen with the buffer above
    return std::string(buf, end);
}

void append_int(std::string& out, std::int64_t v) {
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    (void)ec;  // 24 bytes hold any 64-bit number
    out.append(buf, end);
}

}  // namespace

// Separate overloads keep a float at float precision: 0.1f gives "0.1" rather than the digits of
// its widened double value.
std::string format_shortest_float(double value) { return shortest_fixed(value); }
std::string format_shortest_float(float value) { return shortest_fixed(value); }

// Writes only the non-zero parts, in the fixed order years, months, days, seconds, microseconds,
// each as "amount unit" and separated by one blank. For example, years=1 and days=-2 give "1 years
// -2 days"; units stay plural and negative amounts keep their sign.
std::string interval_parts_text(const IntervalValue& interval) {
    const std::pair<std::int64_t, const char*> parts[] = {
        {interval.years, "years"},
        {interval.months, "months"},
        {interval.days, "days"},
        {interval.seconds, "seconds"},
        {interval.microseconds, "microseconds"},
    };
    std::string out;
    for (const auto& [amount, unit] : parts) {
        if (amount == 0) continue;
        if (!out.empty()) out.push_back(' ');
        append_int(out, amount);
        out.push_back(' ');
        out.append(unit);
    }
    // Without this, an all-zero interval would yield empty text.
    if (out.empty()) out = "0 seconds";
    return out;
}

// Two lowercase hex digits per byte, high nibble first, with no prefix or quotes: {0x0A, 0xFF}
// gives "0aff", and an empty vector gives "".
std::string bytes_hex_lower(const std::vector<std::uint8_t>& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0x0F]);
    }
    return out;
}

// ---------------------------------------------------------------------------
// Plain writers

void write_single_quote_doubled(RenderCtx& ctx, std::string_view text) { ctx.append_escaped(text, '\''); }

// Writes the quotes itself rather than using string_literal, so no automatic blank appears between
// "->" and the key. The key it's becomes 'it''s', and in the Format style any % in the key is
// doubled by append_escaped.
void Renderer::write_json_key(std::string_view key, RenderCtx& ctx) const {
    ctx.write('\'');
    write_single_quote_doubled(ctx, key);
    ctx.write('\'');
}

// Namespace and table are each quoted and followed by '.', and auto_space adds no blank after '.',
// so the result reads "s"."t"."c". Every nested child then adds ->'key' through the renderer's
// write_json_key, so a field data with children a then b becomes "data"->'a'->'b'.
void write_field_ref(const Renderer& r, const FieldRef& field, RenderCtx& ctx) {
    if (field.namespace_) ctx.ident(*field.namespace_).write('.');
    if (!field.table_name.empty()) ctx.ident(field.table_name).write('.');
    ctx.ident(field.field.name);
    // Walks the singly linked child chain until a node has no child.
    for (const Box<FieldDef>* child = field.field.child ? &*field.field.child : nullptr; child;
         child = (*child)->child ? &*(*child)->child : nullptr) {
        ctx.write("->");
        r.write_json_key((*child)->name, ctx);
    }
}

// A non-current bound is written as the offset, or UNBOUNDED when there is no offset, followed by
// the direction. For example, offset 3 with Preceding gives "3 PRECEDING". The offset is written
// as literal text and is never bound, and any kind other than Preceding and CurrentRow gives
// FOLLOWING.
void write_frame_bound(const FrameBound& bound, RenderCtx& ctx) {
    if (bound.kind == FrameBound::Kind::CurrentRow) {
        ctx.keyword("CURRENT ROW");
        return;
    }
    const char* direction = bound.kind == FrameBound::Kind::Preceding ? "PRECEDING" : "FOLLOWING";
    if (bound.offset) {
        ctx.keyword(std::to_string(*bound.offset));
    } else {
        ctx.keyword("UNBOUNDED");
    }
    ctx.keyword(direction);
}

// With an end bound this gives "ROWS BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW"; without one it
// gives "ROWS <start>".
void write_frame(const WindowFrameDef& frame, RenderCtx& ctx) {
    switch (frame.frame_type) {
        case FrameType::Rows: ctx.keyword("ROWS"); break;
        case FrameType::Range: ctx.keyword("RANGE"); break;
        case FrameType::Groups: ctx.keyword("GROUPS"); break;
    }
    if (frame.end) {
        ctx.keyword("BETWEEN");
        write_frame_bound(frame.start, ctx);
        ctx.keyword("AND");
        write_frame_bound(*frame.end, ctx);
    } else {
        write_frame_bound(frame.start, ctx);
    }
}

// double_percent selects "%%" for Mod, matching the Format style in which RenderCtx doubles "%".
// Custom returns an empty view because render_infix_binary lets the custom operator write itself.
std::string_view binary_op_text(BinaryOpKind kind, bool double_percent) {
    switch (kind) {
        case BinaryOpKind::Add: return "+";
        case BinaryOpKind::Sub: return "-";
        case BinaryOpKind::Mul: return "*";
        case BinaryOpKind::Div: return "/";
        case BinaryOpKind::Mod: return double_percent ? "%%" : "%";
        case BinaryOpKind::Pow: return "^";
        case BinaryOpKind::BitAnd: return "&";
        case BinaryOpKind::BitOr: return "|";
        case BinaryOpKind::BitXor: return "#";
        case BinaryOpKind::ShiftLeft: return "<<";
        case BinaryOpKind::ShiftRight: return ">>";
        case BinaryOpKind::Concat: return "||";
        case BinaryOpKind::Custom: return {};
    }
    return {};
}

// Neg and BitNot are symbols while Not is a word; all of them are written through keyword by
// render_unary_expr.
std::string_view unary_op_text(UnaryOp op) {
    switch (op) {
        case UnaryOp::Neg: return "-";
        case UnaryOp::Not: return "NOT";
        case UnaryOp::BitNot: return "~";
    }
    return {};
}

// Without bound values the text goes out verbatim, so "%" stays single. With values,
// raw_with_params treats "%s" as a binding marker and "%%" as one "%", so such text must double
// any literal percent sign.
void write_raw_sql(const Expr::Raw& raw, RenderCtx& ctx) {
    if (raw.params.empty()) {
        ctx.keyword(raw.sql);
    } else {
        ctx.raw_with_params(raw.sql, raw.params);
    }
}

// ---------------------------------------------------------------------------
// Expression forms

RenderResult<> render_operand_with_parens(const Renderer& r, const Expr& expr, RenderCtx& ctx) {
    // Parentheses are added only when the renderer asks for them; paren_open puts the automatic
    // blank before "(".
    if (!r.needs_operand_parens(expr)) return r.render_expr(expr, ctx);
    ctx.paren_open();
    KESTRO_TRY(r.render_expr(expr, ctx));
    ctx.paren_close();
    return {};
}

RenderResult<> render_expr_list(const Renderer& r, const std::vector<Expr>& items, RenderCtx& ctx) {
    return render_separated(ctx, items, [&](const Expr& item) { return r.render_expr(item, ctx); });
}

// The opening "(" is written directly so that no blank separates the name from it. When an
// ArgumentWriter is given, it replaces render_expr for every argument, which lets a caller change
// how arguments are written without re-implementing the call shape.
RenderResult<> render_func_call(const Renderer& r, std::string_view name, const std::vector<Expr>& args,
                                RenderCtx& ctx, const ArgumentWriter& argument) {
    ctx.keyword(name).write('(');
    KESTRO_TRY(render_separated(ctx, args, [&](const Expr& arg) {
        return argument ? argument(arg, ctx) : r.render_expr(arg, ctx);
    }));
    ctx.paren_close();
    return {};
}

// Each pair is written as a quoted key, a comma, then the value. The key is always an inline
// string literal and is never bound, even when parameterize is set: a pair ("a", x) gives
// name('a', "x").
RenderResult<> render_json_object_call(const Renderer& r, std::string_view name,
                                       const std::vector<std::pair<std::string, Expr>>& pairs,
                                       RenderCtx& ctx, const ArgumentWriter& argument) {
    ctx.keyword(name).write('(');
    KESTRO_TRY(render_separated(ctx, pairs, [&](const std::pair<std::string, Expr>& pair) {
        ctx.string_literal(pair.first).comma();
        return argument ? argument(pair.second, ctx) : r.render_expr(pair.second, ctx);
    }));
    ctx.paren_close();
    return {};
}

// Writes the left operand, then the operator, then the right operand. A Custom kind that carries a
// custom object writes its own operator text; a Custom kind without one falls through to keyword
// with the caller's op_text, which binary_op_text leaves empty for Custom.
RenderResult<> render_infix_binary(const Renderer& r, const Expr::Binary& binary, std::string_view op_text,
                                   RenderCtx& ctx) {
    KESTRO_TRY(r.render_operand(*binary.left, ctx));
    if (binary.op.kind == BinaryOpKind::Custom && binary.op.custom) {
        KESTRO_TRY((*binary.op.custom)->render(ctx));
    } else {
        ctx.keyword(op_text);
    }
    return r.render_operand(*binary.right, ctx);
}

RenderResult<> render_unary_expr(const Renderer& r, const Expr::Unary& unary, RenderCtx& ctx) {
    ctx.keyword(unary_op_text(unary.op));
    return r.render_operand(*unary.operand, ctx);
}

// Writes nothing when there is no filter. paren_open after FILTER adds the blank, and no blank
// follows "(", giving "FILTER (WHERE ...)".
RenderResult<> render_filter_clause(const Renderer& r, const std::optional<Conditions>& filter,
                                    RenderCtx& ctx) {
    if (!filter) return {};
    ctx.keyword("FILTER").paren_open().keyword("WHERE");
    KESTRO_TRY(r.render_condition(*filter, ctx));
    ctx.paren_close();
    return {};
}

namespace {

// " ORDER BY ..." inside an aggregate's parentheses, when given.
RenderResult<> render_inner_order_by(const Renderer& r, const std::optional<std::vector<OrderByDef>>& order_by,
                                     RenderCtx& ctx) {
    // An absent list writes nothing; a present list goes through the same item writer as window
    // ORDER BY.
    if (!order_by) return {};
    ctx.keyword("ORDER BY");
    return render_order_by_items(r, *order_by, ctx);
}

// The shape every aggregate shares: name([DISTINCT] <body> [ORDER BY ...])
// [FILTER (WHERE ...)], with the body written by `body`.
template <class Body>
RenderResult<> render_aggregate_shape(const Renderer& r, std::string_view name, bool distinct,
                                      const std::optional<std::vector<OrderByDef>>& order_by,
                                      const std::optional<Conditions>& filter, RenderCtx& ctx, Body&& body) {
    // "(" is written directly, so the name touches it, and DISTINCT gets no blank after "(". The
    // body, the inner ORDER BY and ")" follow, and FILTER goes after the closing parenthesis.
    ctx.keyword(name).write('(');
    if (distinct) ctx.keyword("DISTINCT");
    KESTRO_TRY(body());
    KESTRO_TRY(render_inner_order_by(r, order_by, ctx));
    ctx.paren_close();
    return render_filter_clause(r, filter, ctx);
}

}  // namespace

// With no expression the body is "*", so a count with no argument gives count(*). Any extra args
// follow the expression or "*", each after a comma.
RenderResult<> render_aggregate_call(const Renderer& r, const Expr::Aggregate& agg, RenderCtx& ctx) {
    return render_aggregate_shape(r, agg.name, agg.distinct, agg.order_by, agg.filter, ctx,
                                  [&]() -> RenderResult<> {
                                      if (agg.expr) {
                                          KESTRO_TRY(r.render_expr(**agg.expr, ctx));
                                      } else {
                                          ctx.write('*');
                                      }
                                      if (agg.args) {
                                          for (const Expr& arg : *agg.args) {
                                              ctx.comma();
                                              KESTRO_TRY(r.render_expr(arg, ctx));
                                          }
                                      }
                                      return {};
                                  });
}

// The optional ArgumentWriter applies only to the single aggregated expression; ORDER BY and
// FILTER still go through the renderer.
RenderResult<> render_json_agg_call(const Renderer& r, std::string_view name, const Expr::JsonAgg& agg,
                                    RenderCtx& ctx, const ArgumentWriter& argument) {
    return render_aggregate_shape(r, name, agg.distinct, agg.order_by, agg.filter, ctx, [&]() {
        return argument ? argument(*agg.expr, ctx) : r.render_expr(*agg.expr, ctx);
    });
}

// The delimiter is always an inline string literal, never bound: string_agg("name", ', ').
RenderResult<> render_string_agg_call(const Renderer& r, std::string_view name, const Expr::StringAgg& agg,
                                      RenderCtx& ctx) {
    return render_aggregate_shape(r, name, agg.distinct, agg.order_by, agg.filter, ctx,
                                  [&]() -> RenderResult<> {
                                      KESTRO_TRY(r.render_expr(*agg.expr, ctx));
                                      ctx.comma().string_literal(agg.delimiter);
                                      return {};
                                  });
}

// Writes a searched CASE. Each WHEN goes through render_condition and each result through
// render_expr; ELSE appears only when present.
RenderResult<> render_case_expr(const Renderer& r, const Expr::Case& case_expr, RenderCtx& ctx) {
    ctx.keyword("CASE");
    for (const WhenClause& when : case_expr.whens) {
        ctx.keyword("WHEN");
        KESTRO_TRY(r.render_condition(when.condition, ctx));
        ctx.keyword("THEN");
        KESTRO_TRY(r.render_expr(when.result, ctx));
    }
    if (case_expr.else_result) {
        ctx.keyword("ELSE");
        KESTRO_TRY(r.render_expr(**case_expr.else_result, ctx));
    }
    ctx.keyword("END");
    return {};
}

// The direction is always written, ASC included, and NULLS only when set, for example "a" ASC, "b"
// DESC NULLS LAST.
RenderResult<> render_order_by_items(const Renderer& r, const std::vector<OrderByDef>& items, RenderCtx& ctx) {
    bool first = true;
    for (const OrderByDef& item : items) {
        if (!first) ctx.comma();
        first = false;
        KESTRO_TRY(r.render_expr(item.expr, ctx));
        ctx.keyword(item.direction == OrderDir::Asc ? "ASC" : "DESC");
        if (item.nulls) ctx.keyword(*item.nulls == NullsOrder::First ? "NULLS FIRST" : "NULLS LAST");
    }
    return {};
}

// Each part is optional and appears in the order PARTITION BY, ORDER BY, frame. When all are
// absent nothing is written, so the caller's parentheses stay empty, as in OVER ().
RenderResult<> render_window_spec(const Renderer& r, const std::optional<std::vector<Expr>>& partition_by,
                                  const std::optional<std::vector<OrderByDef>>& order_by,
                                  const std::optional<WindowFrameDef>& frame, RenderCtx& ctx) {
    if (partition_by) {
        ctx.keyword("PARTITION BY");
        KESTRO_TRY(render_expr_list(r, *partition_by, ctx));
    }
    if (order_by) {
        ctx.keyword("ORDER BY");
        KESTRO_TRY(render_order_by_items(r, *order_by, ctx));
    }
    if (frame) write_frame(*frame, ctx);
    return {};
}

// The inner expression is written first, then OVER with the spec in parentheses, for example
// row_number() OVER (ORDER BY "id" ASC).
RenderResult<> render_window_call(const Renderer& r, const Expr::Window& window, RenderCtx& ctx) {
    KESTRO_TRY(r.render_expr(*window.expr, ctx));
    ctx.keyword("OVER").paren_open();
    KESTRO_TRY(render_window_spec(r, window.partition_by, window.order_by, window.frame, ctx));
    ctx.paren_close();
    return {};
}

// Each definition is written as "w" AS ( ... ); a base window name, when given, comes first inside
// the parentheses, before the spec parts.
RenderResult<> render_window_definitions(const Renderer& r, const std::vector<WindowNameDef>& windows,
                                         RenderCtx& ctx) {
    ctx.keyword("WINDOW");
    bool first = true;
    for (const WindowNameDef& def : windows) {
        if (!first) ctx.comma();
        first = false;
        ctx.ident(def.name).keyword("AS").paren_open();
        if (def.base_window) ctx.ident(*def.base_window);
        KESTRO_TRY(render_window_spec(r, def.partition_by, def.order_by, def.frame, ctx));
        ctx.paren_close();
    }
    return {};
}

// "(" follows EXISTS directly, while a plain subquery uses paren_open and so gets the automatic
// blank.
RenderResult<> render_exists_query(const Renderer& r, const QueryStmt& query, RenderCtx& ctx) {
    ctx.keyword("EXISTS").write('(');
    KESTRO_TRY(r.render_query(query, ctx));
    ctx.paren_close();
    return {};
}

RenderResult<> render_subquery_expr(const Renderer& r, const QueryStmt& query, RenderCtx& ctx) {
    ctx.paren_open();
    KESTRO_TRY(r.render_query(query, ctx));
    ctx.paren_close();
    return {};
}

// The left side goes through render_operand so a compound expression can be grouped. The key goes
// through the renderer's write_json_key, so a dialect's key quoting applies here as well as in
// field paths.
RenderResult<> render_json_path_text(const Renderer& r, const Expr::JsonPathText& path, RenderCtx& ctx) {
    KESTRO_TRY(r.render_operand(*path.expr, ctx));
    ctx.write("->>");
    r.write_json_key(path.path, ctx);
    return {};
}

RenderResult<> render_tuple_expr(const Renderer& r, const std::vector<Expr>& items, RenderCtx& ctx) {
    ctx.paren_open();
    KESTRO_TRY(render_expr_list(r, items, ctx));
    ctx.paren_close();
    return {};
}

// The first matching alternative wins. Aggregate, Case and Window go through the renderer's
// virtuals so dialect overrides apply, while Func, Exists and SubQuery use the shared writers
// directly. Value, Binary, JsonAgg and StringAgg are among the alternatives not tested here and
// yield nullopt, which tells the caller to write them itself; an engaged optional carries the
// actual success or error.
std::optional<RenderResult<>> render_shared_expr(const Renderer& r, const Expr& expr, RenderCtx& ctx) {
    if (const auto* field = expr.get_if<FieldRef>()) {
        write_field_ref(r, *field, ctx);
        return RenderResult<>{};
    }
    if (const auto* unary = expr.get_if<Expr::Unary>()) return render_unary_expr(r, *unary, ctx);
    if (const auto* func = expr.get_if<Expr::Func>()) return render_func_call(r, func->name, func->args, ctx);
    if (const auto* agg = expr.get_if<Expr::Aggregate>()) return r.render_aggregate(*agg, ctx);
    if (const auto* case_expr = expr.get_if<Expr::Case>()) return r.render_case(*case_expr, ctx);
    if (const auto* window = expr.get_if<Expr::Window>()) return r.render_window(*window, ctx);
    if (const auto* exists = expr.get_if<Expr::Exists>()) return render_exists_query(r, *exists->query, ctx);
    if (const auto* sub = expr.get_if<Expr::SubQuery>()) return render_subquery_expr(r, *sub->query, ctx);
    if (const auto* path = expr.get_if<Expr::JsonPathText>()) return render_json_path_text(r, *path, ctx);
    if (expr.is<Expr::CurrentTimestamp>()) {
        ctx.keyword("CURRENT_TIMESTAMP");
        return RenderResult<>{};
    }
    if (expr.is<Expr::CurrentDate>()) {
        ctx.keyword("CURRENT_DATE");
        return RenderResult<>{};
    }
    if (expr.is<Expr::CurrentTime>()) {
        ctx.keyword("CURRENT_TIME");
        return RenderResult<>{};
    }
    if (const auto* tuple = expr.get_if<Expr::Tuple>()) return render_tuple_expr(r, tuple->items, ctx);
    if (const auto* raw = expr.get_if<Expr::Raw>()) {
        write_raw_sql(*raw, ctx);
        return RenderResult<>{};
    }
    // A custom expression writes itself and receives the renderer, so it can call back into any
    // operation.
    if (const auto* custom = expr.get_if<Expr::Custom>()) return (*custom)->render(r, ctx);
    return std::nullopt;
}

// ---------------------------------------------------------------------------
// Conditions

RenderResult<> render_conditions(const Renderer& r, const Conditions& cond, RenderCtx& ctx) {
    // A negated group whose only child is an EXISTS is written as NOT EXISTS(...) rather than NOT
    // (EXISTS(...)).
    if (cond.negated && cond.children.size() == 1) {
        if (const QueryStmt* query = cond.children.front().exists()) {
            ctx.keyword("NOT EXISTS").write('(');
            KESTRO_TRY(r.render_query(*query, ctx));
            ctx.paren_close();
            return {};
        }
    }
    // Every other negated group is wrapped as NOT ( ... ), so the negation covers the whole AND/OR
    // chain.
    if (cond.negated) ctx.keyword("NOT").paren_open();
    // The joiner carries its own blanks because it is written with write, which does not apply the
    // automatic blank.
    const std::string_view joiner = cond.connector == Connector::And ? " AND " : " OR ";
    bool first = true;
    for (const ConditionNode& child : cond.children) {
        // A nested group that constrains nothing would write "()", which is
        // not SQL; it is left out like an absent filter.
        if (const Conditions* group = child.group(); group && group->effectively_empty()) continue;
        // first changes only when a child is actually written, so a skipped empty group leaves no
        // stray connector: [x, empty group, y] gives x AND y.
        if (!first) ctx.write(joiner);
        first = false;
        if (const Comparison* cmp = child.comparison()) {
            // A negated comparison becomes NOT (...) around the dialect's rendering of the
            // operator.
            if (cmp->negate) ctx.keyword("NOT").paren_open();
            KESTRO_TRY(r.render_compare_op(cmp->op, cmp->left, cmp->right, ctx));
            if (cmp->negate) ctx.paren_close();
        } else if (const Conditions* group = child.group()) {
            ctx.paren_open();
            KESTRO_TRY(r.render_condition(*group, ctx));
            ctx.paren_close();
        } else if (const QueryStmt* query = child.exists()) {
            KESTRO_TRY(render_exists_query(r, *query, ctx));
        } else if (const CustomCondition* custom = child.custom()) {
            KESTRO_TRY(custom->render(r, ctx));
        }
    }
    if (cond.negated) ctx.paren_close();
    return {};
}

// Each symbol carries its own surrounding blanks; every kind not listed returns an empty view, so
// those kinds must be written by other means.
std::string_view comparison_symbol(CompareOpKind kind) {
    switch (kind) {
        case CompareOpKind::Eq: return " = ";
        case CompareOpKind::Neq: return " <> ";
        case CompareOpKind::Gt: return " > ";
        case CompareOpKind::Gte: return " >= ";
        case CompareOpKind::Lt: return " < ";
        case CompareOpKind::Lte: return " <= ";
        default: return {};
    }
}

namespace {

// Non-null only when the expression is a literal Value holding an Array; a subquery or any other
// expression gives nullptr.
const Value::Array* array_value(const Expr& expr) {
    const Value* value = expr.get_if<Value>();
    return value ? value->get_if<Value::Array>() : nullptr;
}

}  // namespace

// A literal array is written element by element through the caller's write_value, for example (1,
// 2, 3). Any other right side, such as a subquery, is written as an ordinary expression.
RenderResult<> render_in_list(const Renderer& r, const Expr& right, const ValueWriter& write_value,
                              RenderCtx& ctx) {
    const Value::Array* array = array_value(right);
    if (!array) return r.render_expr(right, ctx);
    ctx.paren_open();
    KESTRO_TRY(render_separated(ctx, array->v, [&](const Value& element) { return write_value(element, ctx); }));
    ctx.paren_close();
    return {};
}

// A literal array must hold exactly two values, written as "low AND high"; [1, 10] gives 1 AND 10.
// A right side that is not an array is written as a single expression.
RenderResult<> render_between_bounds(const Renderer& r, const Expr& right, const ValueWriter& write_value,
                                     RenderCtx& ctx) {
    const Value::Array* array = array_value(right);
    if (!array) return r.render_expr(right, ctx);
    if (array->v.size() != 2) return fail(RenderError::unsupported("Between", "BETWEEN requires exactly 2 values"));
    KESTRO_TRY(write_value(array->v[0], ctx));
    ctx.keyword("AND");
    return write_value(array->v[1], ctx);
}

// Writes only the test, not the left operand: true gives IS NULL and false gives IS NOT NULL. Any
// right side other than a boolean literal is refused.
RenderResult<> render_is_null_test(const Expr& right, RenderCtx& ctx) {
    const Value* value = right.get_if<Value>();
    const Value::Bool* flag = value ? value->get_if<Value::Bool>() : nullptr;
    if (!flag) return fail(RenderError::unsupported("IsNull", "IsNull right operand must be a boolean"));
    ctx.keyword(flag->v ? "IS NULL" : "IS NOT NULL");
    return {};
}

// The text is first passed through escape_like_value, then wrapped with wildcards: "ab" gives
// "ab%" for StartsWith, "%ab" for EndsWith, and "%ab%" for Contains and any other kind. The
// I-variants build the same pattern, since this function does not deal with case. When
// parameterize is set the pattern is bound as a Text value; otherwise it is written inline, where
// the Format style doubles each "%".
RenderResult<> render_like_pattern_value(CompareOpKind op, const Expr& right, RenderCtx& ctx) {
    const Value* value = right.get_if<Value>();
    const Value::Text* text = value ? value->get_if<Value::Text>() : nullptr;
    if (!text) {
        return fail(RenderError::unsupported(
            "CompareOp", "Contains/StartsWith/EndsWith require a string value on the right side"));
    }
    const std::string escaped = escape_like_value(text->v);
    std::string pattern;
    // Two extra bytes cover the most wildcards any branch adds.
    pattern.reserve(escaped.size() + 2);
    switch (op) {
        case CompareOpKind::StartsWith:
        case CompareOpKind::IStartsWith:
            pattern.append(escaped).push_back('%');
            break;
        case CompareOpKind::EndsWith:
        case CompareOpKind::IEndsWith:
            pattern.append("%").append(escaped);
            break;
        default:  // Contains, IContains
            pattern.append("%").append(escaped).push_back('%');
            break;
    }
    if (ctx.parameterize) {
        ctx.param(Value::Text{std::move(pattern)});
    } else {
        ctx.string_literal(pattern);
    }
    return {};
}

// Returned by dialects for custom comparison operators that they cannot write themselves.
RenderError custom_compare_op_error() {
    return RenderError::unsupported("CustomCompareOp", "custom compare op must be handled by a wrapping renderer");
}

// ---------------------------------------------------------------------------
// Statements

RenderResult<> render_mutation_dispatch(const Renderer& r, const MutationStmt& stmt, RenderCtx& ctx) {
    // Tries Insert, Update and Delete in turn; any other node in the variant is refused with the
    // shared custom-mutation error.
    if (const auto* insert = std::get_if<MutationStmt::Insert>(&stmt.node)) return r.render_insert(*insert, ctx);
    if (const auto* update = std::get_if<MutationStmt::Update>(&stmt.node)) return r.render_update(*update, ctx);
    if (const auto* del = std::get_if<MutationStmt::Delete>(&stmt.node)) return r.render_delete(*del, ctx);
    return fail(custom_mutation_error());
}

}  // namespace kestro
