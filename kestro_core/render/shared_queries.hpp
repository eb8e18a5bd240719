#pragma once
// Query and data-mutation forms that PostgreSQL and SQLite write alike.
//
// Every function takes the calling renderer and recurses through it (render_
// expr, render_condition, render_query, ...), so that what is nested inside a
// shared form still follows that dialect's own rules. Where the dialects
// differ in one piece of a form, that piece comes in through `QueryForms` or
// a small parameter.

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
#include "kestro_core/render/shared_expressions.hpp"
#include "kestro_core/render/shared_schema.hpp"

namespace kestro {

// The pieces of a query a dialect writes its own way (or refuses). A dialect
// renderer fills every member with callables bound to itself.
struct QueryForms {
    // The keyword of a set operator, or the dialect's refusal.
    std::function<RenderResult<std::string_view>(SetOperation)> set_op_keyword;
    // One side of a set operation that is itself a set operation. Written
    // bare, operator precedence would regroup it with its neighbour.
    std::function<RenderResult<>(const QueryStmt&, RenderCtx&)> nested_set_op;
    // Whether a side that is no set operation must still go through
    // nested_set_op because the dialect cannot write it bare (`left` tells
    // the side). Left empty, every such side is written bare.
    std::function<bool(const QueryStmt&, bool left)> side_needs_nesting;
    // DISTINCT or DISTINCT ON, after "SELECT".
    std::function<RenderResult<>(const DistinctDef&, RenderCtx&)> distinct;
    // One GROUP BY item.
    std::function<RenderResult<>(const GroupByItem&, RenderCtx&)> group_by_item;
    // One FROM item: its table source with the dialect's modifiers.
    std::function<RenderResult<>(const FromItem&, RenderCtx&)> from_item;
    // A LATERAL source (given the inner item).
    std::function<RenderResult<>(const FromItem&, RenderCtx&)> lateral;
    // A VALUES list used as a table source.
    std::function<RenderResult<>(const TableSource::Values&, RenderCtx&)> values;
    // The keyword of a join type, or the dialect's refusal.
    std::function<RenderResult<std::string_view>(JoinType)> join_keyword;
};

// ---- names and lists --------------------------------------------------------

// "ns"."name" AS "alias". Quoted name lists and tables without their alias
// are shared::write_ident_list and shared::write_table.
void render_table_ref(RenderCtx& ctx, const SchemaRef& table);

// The refusal of custom table sources, which only a wrapping renderer knows.
RenderError custom_table_source_error();

// ---- queries ----------------------------------------------------------------

// The whole SELECT statement, clause by clause: WITH, then either the set
// operation or SELECT, DISTINCT, the select list, FROM, joins, WHERE,
// GROUP BY, HAVING, WINDOW, ORDER BY, the limit and the row locks. A clause is
// written when its field is present, even as an empty list.
RenderResult<> render_select_query(const Renderer& r, const QueryStmt& query, const QueryForms& forms,
                                   RenderCtx& ctx);

// left OPERATOR right, each side bare unless it is itself a set operation or
// the dialect's side_needs_nesting picks it; those go through nested_set_op.
// The left side is written before the operator is looked up.
RenderResult<> render_set_operation(const Renderer& r, const SetOpDef& set_op, const QueryForms& forms,
                                    RenderCtx& ctx);

// "UNION", "UNION ALL", "INTERSECT", "INTERSECT ALL", "EXCEPT", "EXCEPT ALL".
std::string_view set_operation_keyword(SetOperation op);

// WITH [RECURSIVE] "name" ("col", ...) AS [[NOT] MATERIALIZED] (query), ...
// The materialization is written only when `write_materialization` is set.
RenderResult<> render_with_clause(const Renderer& r, const std::vector<CteDef>& ctes,
                                  bool write_materialization, RenderCtx& ctx);

// Select-list (and RETURNING) items: *, "q".*, expr AS "alias", field AS "alias".
RenderResult<> render_select_items(const Renderer& r, const std::vector<SelectColumn>& items,
                                   RenderCtx& ctx);
// One such item.
RenderResult<> render_select_item(const Renderer& r, const SelectColumn& item, RenderCtx& ctx);

// DISTINCT, or DISTINCT ON (exprs).
RenderResult<> render_distinct(const Renderer& r, const DistinctDef& distinct, RenderCtx& ctx);

// An expression, ROLLUP (...), CUBE (...) or GROUPING SETS ((...), ...).
RenderResult<> render_group_by_item(const Renderer& r, const GroupByItem& item, RenderCtx& ctx);

// KEYWORD and the conditions: WHERE, HAVING, ON.
RenderResult<> render_conditions_clause(const Renderer& r, std::string_view keyword, const Conditions& cond,
                                        RenderCtx& ctx);

// FROM items separated by ", ", each by the dialect's from_item form.
RenderResult<> render_from_list(const std::vector<FromItem>& items, const QueryForms& forms, RenderCtx& ctx);

// One table source: tables, sub-queries, set operations and table functions
// are common; LATERAL and VALUES come from the dialect; custom sources are
// refused.
RenderResult<> render_table_source(const Renderer& r, const TableSource& source, const QueryForms& forms,
                                   RenderCtx& ctx);

// VALUES rows: ($1, $2), ($3, $4). The "VALUES" keyword is the caller's.
RenderResult<> render_value_rows(const Renderer& r, const std::vector<std::vector<Expr>>& rows,
                                 RenderCtx& ctx);

// Each join: [NATURAL] KEYWORD item, then ON conditions or USING (cols);
// CROSS JOIN never takes a condition and an outer APPLY without one reads
// ON TRUE.
RenderResult<> render_join_list(const Renderer& r, const std::vector<JoinDef>& joins, const QueryForms& forms,
                                RenderCtx& ctx);

// LIMIT n [OFFSET m]: bound as BigInt parameters when the context
// parameterizes, otherwise written as digits.
void render_limit_offset(RenderCtx& ctx, std::uint64_t count, std::optional<std::uint64_t> offset);

// ---- data mutations ---------------------------------------------------------

// "col" = expr, ... (SET lists and DO UPDATE SET).
RenderResult<> render_assignments(const Renderer& r, const std::vector<Assignment>& assignments,
                                  RenderCtx& ctx);

// Writes a query where a statement embeds one (the source of INSERT ... SELECT).
using QueryWriter = std::function<RenderResult<>(const QueryStmt&, RenderCtx&)>;

// What follows the column list of an INSERT: the row source, each ON CONFLICT
// clause in order (by r.render_on_conflict) and RETURNING. A query source is
// written by `select_source` when one is given, else by r.render_query.
RenderResult<> render_insert_tail(const Renderer& r, const InsertStmt& insert, RenderCtx& ctx,
                                  const QueryWriter& select_source = {});

// ON CONFLICT [target] DO NOTHING | DO UPDATE SET ... [WHERE ...]. An
// ON CONSTRAINT target fails with `on_constraint_refusal` when one is given.
// With `inline_target_predicate` the target's WHERE writes its values inline
// (a dialect that matches a partial index by the predicate's text needs it).
RenderResult<> render_on_conflict_clause(const Renderer& r, const OnConflictDef& clause,
                                         const std::optional<RenderError>& on_constraint_refusal,
                                         RenderCtx& ctx, bool inline_target_predicate = false);

// Writes one table source of an UPDATE ... FROM or DELETE ... USING list.
using TableSourceWriter = std::function<RenderResult<>(const TableSource&, RenderCtx&)>;

// What follows "UPDATE": the table with its alias, SET, FROM, WHERE and
// RETURNING.
RenderResult<> render_update_tail(const Renderer& r, const UpdateStmt& update, const TableSourceWriter& source,
                                  RenderCtx& ctx);

// KEYWORD and table sources separated by ", " (UPDATE FROM, DELETE USING).
RenderResult<> render_source_list(std::string_view keyword, const std::vector<TableSource>& sources,
                                  const TableSourceWriter& source, RenderCtx& ctx);

// WHERE (when present) and RETURNING (when present), by the renderer's own
// operations.
RenderResult<> render_where_returning(const Renderer& r, const std::optional<Conditions>& where,
                                      const std::optional<std::vector<SelectColumn>>& returning,
                                      RenderCtx& ctx);

// "RETURNING" and the items, each as in a select list.
RenderResult<> render_returning_clause(const Renderer& r, const std::vector<SelectColumn>& items,
                                       RenderCtx& ctx);

// ---- statements -------------------------------------------------------------

// A query or data-mutation statement in a fresh context that binds every
// value as a parameter.
template <class Render>
RenderResult<RenderedSql> render_parameterized(ParamStyle style, Render&& render) {
    RenderCtx ctx(style);
    ctx.parameterize = true;
    KESTRO_TRY(std::forward<Render>(render)(ctx));
    return std::move(ctx).finish();
}

}  // namespace kestro
