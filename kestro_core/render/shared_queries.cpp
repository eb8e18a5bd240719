/*
 * Writes SELECT statements, set operations, WITH lists, joins, table sources, LIMIT/OFFSET and the
 * tails of INSERT and UPDATE, all in the same shared RenderCtx. Every part that differs between
 * dialects goes either back through the Renderer's virtual operations or through the QueryForms
 * callbacks (DISTINCT, GROUP BY items, FROM items, join and set-operation keywords, LATERAL,
 * VALUES, nested set operations), so one clause order serves every dialect. Each function writes
 * its text in order and stops at the first failing part through KESTRO_TRY, which leaves whatever
 * was already written in the context. The only shared state a function changes is
 * ctx.parameterize, which ON CONFLICT turns off for a moment and then restores.
 */
#include "kestro_core/render/shared_queries.hpp"

#include <string>
#include <variant>

namespace kestro {

namespace {

using shared::Overloaded;
using shared::write_ident_list;

// One side of a set operation.
RenderResult<> render_set_op_side(const Renderer& r, const QueryStmt& side, bool left, const QueryForms& forms,
                                  RenderCtx& ctx) {
    // A side that is itself a set operation always goes through nested_set_op, so in (A UNION B)
    // EXCEPT C the left side keeps its grouping. side_needs_nesting is optional: an empty function
    // is skipped. When it is set, it lets the dialect nest other sides too, and it is told which
    // side it is judging.
    if (side.set_op || (forms.side_needs_nesting && forms.side_needs_nesting(side, left))) {
        return forms.nested_set_op(side, ctx);
    }
    // A plain side is written as a whole query by the renderer, with its own ORDER BY and LIMIT if
    // it has them.
    return r.render_query(side, ctx);
}

}  // namespace

// ---- names and lists --------------------------------------------------------

void render_table_ref(RenderCtx& ctx, const SchemaRef& table) {
    // The table name, then " AS alias" only when the reference carries an alias.
    shared::write_table(ctx, table);
    if (table.alias) {
        ctx.keyword("AS");
        ctx.ident(*table.alias);
    }
}

// Returned as a value, not thrown; the Custom branch of render_table_source fails with it.
RenderError custom_table_source_error() {
    return RenderError::unsupported("CustomTableSource",
                                    "custom table source must be handled by a wrapping renderer");
}

// ---- queries ----------------------------------------------------------------

RenderResult<> render_select_query(const Renderer& r, const QueryStmt& query, const QueryForms& forms,
                                   RenderCtx& ctx) {
    // The CTEs come before the set-operation check, so a WITH on a set-operation query is written
    // once, ahead of both sides.
    if (query.ctes) KESTRO_TRY(r.render_ctes(*query.ctes, ctx));
    // A set operation is the whole statement: its own clauses are not
    // written; the right side brings its ORDER BY and LIMIT.
    if (query.set_op) return render_set_operation(r, **query.set_op, forms, ctx);

    // The clauses follow SQL's required order: SELECT, DISTINCT, columns, FROM, joins, WHERE,
    // GROUP BY, HAVING, WINDOW, ORDER BY, LIMIT, locking. Each optional clause is written only
    // when the query has it.
    ctx.keyword("SELECT");
    if (query.distinct) KESTRO_TRY(forms.distinct(*query.distinct, ctx));
    KESTRO_TRY(r.render_select_columns(query.columns, ctx));
    if (query.from) {
        ctx.keyword("FROM");
        KESTRO_TRY(r.render_from(*query.from, ctx));
    }
    if (query.joins) KESTRO_TRY(r.render_joins(*query.joins, ctx));
    // A WHERE that constrains nothing is left out entirely, so no bare "WHERE" keyword is ever
    // written.
    if (query.where_clause && !query.where_clause->effectively_empty())
        KESTRO_TRY(r.render_where(*query.where_clause, ctx));
    if (query.group_by) {
        ctx.keyword("GROUP BY");
        // Each item goes through the dialect's group_by_item, which can write ROLLUP, CUBE or
        // GROUPING SETS in its own way.
        KESTRO_TRY(render_separated(ctx, *query.group_by,
                                    [&](const GroupByItem& item) { return forms.group_by_item(item, ctx); }));
    }
    if (query.having) KESTRO_TRY(render_conditions_clause(r, "HAVING", *query.having, ctx));
    if (query.window) KESTRO_TRY(render_window_definitions(r, *query.window, ctx));
    if (query.order_by) KESTRO_TRY(r.render_order_by(*query.order_by, ctx));
    if (query.limit) KESTRO_TRY(r.render_limit(*query.limit, ctx));
    if (query.lock) KESTRO_TRY(r.render_lock(*query.lock, ctx));
    return {};
}

RenderResult<> render_set_operation(const Renderer& r, const SetOpDef& set_op, const QueryForms& forms,
                                    RenderCtx& ctx) {
    KESTRO_TRY(render_set_op_side(r, *set_op.left, /*left=*/true, forms, ctx));
    // The dialect may refuse an operation. Its error is passed on, with the left side already
    // written and nothing after it.
    auto keyword = forms.set_op_keyword(set_op.op);
    if (!keyword) return fail(std::move(keyword.error()));
    ctx.keyword(*keyword);
    return render_set_op_side(r, *set_op.right, /*left=*/false, forms, ctx);
}

// Maps each of the six set operations to its SQL keyword; only a value outside the enum reaches
// the final return and gets "UNION".
std::string_view set_operation_keyword(SetOperation op) {
    switch (op) {
        case SetOperation::Union: return "UNION";
        case SetOperation::UnionAll: return "UNION ALL";
        case SetOperation::Intersect: return "INTERSECT";
        case SetOperation::IntersectAll: return "INTERSECT ALL";
        case SetOperation::Except: return "EXCEPT";
        case SetOperation::ExceptAll: return "EXCEPT ALL";
    }
    return "UNION";
}

RenderResult<> render_with_clause(const Renderer& r, const std::vector<CteDef>& ctes,
                                  bool write_materialization, RenderCtx& ctx) {
    ctx.keyword("WITH");
    // RECURSIVE belongs to the whole WITH list, not to one CTE, so it is written once as soon as
    // any CTE is recursive; the break keeps it from being repeated.
    for (const auto& cte : ctes) {
        if (cte.recursive) {
            ctx.keyword("RECURSIVE");
            break;
        }
    }
    return render_separated(ctx, ctes, [&](const CteDef& cte) -> RenderResult<> {
        ctx.ident(cte.name);
        if (cte.columns) write_ident_list(ctx, *cte.columns);
        ctx.keyword("AS");
        // The hint is written only when the caller asks for it and the CTE has a setting.
        // Materialized gives MATERIALIZED; any other setting gives NOT MATERIALIZED.
        if (write_materialization && cte.materialized) {
            ctx.keyword(*cte.materialized == CteMaterialized::Materialized ? "MATERIALIZED"
                                                                          : "NOT MATERIALIZED");
        }
        // The body goes in brackets through render_query, so a CTE can itself be a set operation
        // or carry its own WITH.
        ctx.paren_open();
        KESTRO_TRY(r.render_query(*cte.query, ctx));
        ctx.paren_close();
        return {};
    });
}

RenderResult<> render_select_items(const Renderer& r, const std::vector<SelectColumn>& items,
                                   RenderCtx& ctx) {
    return render_separated(ctx, items, [&](const SelectColumn& item) { return render_select_item(r, item, ctx); });
}

RenderResult<> render_select_item(const Renderer& r, const SelectColumn& item, RenderCtx& ctx) {
    // Adds " AS name" only when an alias is present; Star items never take one.
    auto alias = [&](const std::optional<std::string>& name) {
        if (!name) return;
        ctx.keyword("AS");
        ctx.ident(*name);
    };
    return std::visit(Overloaded{
                          [&](const SelectColumn::Star& star) -> RenderResult<> {
                              // A qualified star is the identifier followed directly by ".*" with
                              // no blank; a bare star is written as a keyword so it gets the usual
                              // spacing.
                              if (star.qualifier) {
                                  ctx.ident(*star.qualifier);
                                  ctx.write(".*");
                              } else {
                                  ctx.keyword("*");
                              }
                              return {};
                          },
                          [&](const SelectColumn::ExprItem& e) -> RenderResult<> {
                              KESTRO_TRY(r.render_expr(e.expr, ctx));
                              alias(e.alias);
                              return {};
                          },
                          [&](const SelectColumn::Field& f) -> RenderResult<> {
                              write_field_ref(r, f.field, ctx);
                              alias(f.alias);
                              return {};
                          },
                      },
                      item.node);
}

RenderResult<> render_distinct(const Renderer& r, const DistinctDef& distinct, RenderCtx& ctx) {
    // DISTINCT ON is followed by its expressions as a bracketed tuple, e.g. DISTINCT ON (a, b);
    // any other form is plain DISTINCT.
    if (const auto* on = std::get_if<DistinctDef::DistinctOn>(&distinct.node)) {
        ctx.keyword("DISTINCT ON");
        return render_tuple_expr(r, on->exprs, ctx);
    }
    ctx.keyword("DISTINCT");
    return {};
}

RenderResult<> render_group_by_item(const Renderer& r, const GroupByItem& item, RenderCtx& ctx) {
    // ROLLUP and CUBE take one bracketed tuple each. GROUPING SETS wraps a list of tuples in an
    // outer bracket, e.g. GROUPING SETS ((a, b), (c)).
    return std::visit(Overloaded{
                          [&](const GroupByItem::Single& s) { return r.render_expr(s.expr, ctx); },
                          [&](const GroupByItem::Rollup& g) {
                              ctx.keyword("ROLLUP");
                              return render_tuple_expr(r, g.exprs, ctx);
                          },
                          [&](const GroupByItem::Cube& g) {
                              ctx.keyword("CUBE");
                              return render_tuple_expr(r, g.exprs, ctx);
                          },
                          [&](const GroupByItem::GroupingSets& g) -> RenderResult<> {
                              ctx.keyword("GROUPING SETS");
                              ctx.paren_open();
                              KESTRO_TRY(render_separated(ctx, g.sets, [&](const std::vector<Expr>& set) {
                                  return render_tuple_expr(r, set, ctx);
                              }));
                              ctx.paren_close();
                              return {};
                          },
                      },
                      item.node);
}

RenderResult<> render_conditions_clause(const Renderer& r, std::string_view keyword, const Conditions& cond,
                                        RenderCtx& ctx) {
    if (cond.effectively_empty()) return {};  // constrains nothing: no clause at all
    // The keyword is written only after the emptiness check, so a caller never has to test the
    // conditions itself.
    ctx.keyword(keyword);
    return r.render_condition(cond, ctx);
}

RenderResult<> render_from_list(const std::vector<FromItem>& items, const QueryForms& forms, RenderCtx& ctx) {
    // Every item goes through the dialect's from_item, the same writer that join sources use.
    return render_separated(ctx, items, [&](const FromItem& item) { return forms.from_item(item, ctx); });
}

RenderResult<> render_table_source(const Renderer& r, const TableSource& source, const QueryForms& forms,
                                   RenderCtx& ctx) {
    return std::visit(Overloaded{
                          [&](const TableSource::Table& table) -> RenderResult<> {
                              render_table_ref(ctx, table);
                              return {};
                          },
                          [&](const TableSource::SubQuery& sub) -> RenderResult<> {
                              // A derived table is always aliased, with the alias the tree carries
                              // for it.
                              KESTRO_TRY(render_subquery_expr(r, *sub.query, ctx));
                              ctx.keyword("AS");
                              ctx.ident(sub.alias);
                              return {};
                          },
                          [&](const TableSource::SetOp& set_op) -> RenderResult<> {
                              ctx.paren_open();
                              // The set operation goes in brackets; render_set_operation handles
                              // nesting within each side.
                              KESTRO_TRY(render_set_operation(r, *set_op, forms, ctx));
                              ctx.paren_close();
                              // PostgreSQL before 16 requires an alias on every
                              // sub-select in FROM; the tree carries none here.
                              ctx.keyword("AS").ident("set_op");
                              return {};
                          },
                          [&](const TableSource::Lateral& inner) { return forms.lateral(*inner, ctx); },
                          [&](const TableSource::Function& fn) -> RenderResult<> {
                              // A table function is written as a plain call, with an alias only
                              // when one is given.
                              KESTRO_TRY(render_func_call(r, fn.name, fn.args, ctx));
                              if (fn.alias) {
                                  ctx.keyword("AS");
                                  ctx.ident(*fn.alias);
                              }
                              return {};
                          },
                          [&](const TableSource::Values& values) { return forms.values(values, ctx); },
                          [&](const TableSource::Custom&) -> RenderResult<> {
                              return fail(custom_table_source_error());
                          },
                      },
                      source.node);
}

RenderResult<> render_value_rows(const Renderer& r, const std::vector<std::vector<Expr>>& rows,
                                 RenderCtx& ctx) {
    // Each row is a bracketed tuple, separated by ", ", e.g. (1, 2), (3, 4).
    return render_separated(ctx, rows,
                            [&](const std::vector<Expr>& row) { return render_tuple_expr(r, row, ctx); });
}

RenderResult<> render_join_list(const Renderer& r, const std::vector<JoinDef>& joins, const QueryForms& forms,
                                RenderCtx& ctx) {
    for (const auto& join : joins) {
        // Each join is written as: optional NATURAL, the dialect's keyword (which may fail), the
        // source, then its condition as decided below.
        if (join.natural) ctx.keyword("NATURAL");
        auto keyword = forms.join_keyword(join.join_type);
        if (!keyword) return fail(std::move(keyword.error()));
        ctx.keyword(*keyword);
        KESTRO_TRY(forms.from_item(join.source, ctx));
        if (join.join_type == JoinType::Cross) continue;  // a cross join has no condition
        // on is null both when there is no condition and when the condition is not an On.
        const auto* on = join.condition ? std::get_if<JoinCondition::On>(&join.condition->node) : nullptr;
        // A condition that is not On is read as Using and written as USING followed by the
        // bracketed column list.
        if (join.condition && !on) {
            ctx.keyword("USING");
            write_ident_list(ctx, std::get<JoinCondition::Using>(join.condition->node).columns);
        } else if (on && !on->conditions.effectively_empty()) {
            KESTRO_TRY(render_conditions_clause(r, "ON", on->conditions, ctx));
        } else if (!join.natural && join.join_type != JoinType::CrossApply) {
            // Every other join needs a condition to be valid SQL; one that
            // constrains nothing is the always-true ON (which is also what an
            // outer APPLY means: keep every left row).
            ctx.keyword("ON TRUE");
        }
    }
    return {};
}

namespace {

// A LIMIT or OFFSET number. Bound parameters are BigInt; a count beyond its
// range is bound as the largest BigInt, which removes no rows that the
// larger number would keep (wrapping would make it negative).
void render_row_count(RenderCtx& ctx, std::uint64_t n) {
    // Example: a count of 18446744073709551615 is bound as 9223372036854775807. In inline mode the
    // full unsigned decimal is written as it stands.
    if (ctx.parameterize) {
        constexpr auto max = static_cast<std::uint64_t>(INT64_MAX);
        ctx.param(Value(Value::BigInt{static_cast<std::int64_t>(n > max ? max : n)}));
    } else {
        ctx.keyword(std::to_string(n));
    }
}

}  // namespace

void render_limit_offset(RenderCtx& ctx, std::uint64_t count, std::optional<std::uint64_t> offset) {
    // LIMIT is always written; OFFSET follows only when an offset is given, so this function
    // cannot write an OFFSET without a LIMIT.
    ctx.keyword("LIMIT");
    render_row_count(ctx, count);
    if (offset) {
        ctx.keyword("OFFSET");
        render_row_count(ctx, *offset);
    }
}

// ---- data mutations ---------------------------------------------------------

RenderResult<> render_assignments(const Renderer& r, const std::vector<Assignment>& assignments,
                                  RenderCtx& ctx) {
    // Each assignment is written as the column identifier, " = ", then the value through
    // render_expr, for example "a" = 1, "b" = 2.
    return render_separated(ctx, assignments, [&](const Assignment& a) {
        ctx.ident(a.first);
        ctx.write(" = ");
        return r.render_expr(a.second, ctx);
    });
}

RenderResult<> render_insert_tail(const Renderer& r, const InsertStmt& insert, RenderCtx& ctx,
                                  const QueryWriter& select_source) {
    // The row source comes first, then every ON CONFLICT clause in order, then RETURNING, which is
    // the order INSERT requires.
    KESTRO_TRY(std::visit(Overloaded{
                              [&](const InsertSource::Values& v) {
                                  ctx.keyword("VALUES");
                                  return render_value_rows(r, v.rows, ctx);
                              },
                              [&](const InsertSource::Select& query) {
                                  // An empty select_source falls back to the renderer's own
                                  // render_query.
                                  return select_source ? select_source(*query, ctx) : r.render_query(*query, ctx);
                              },
                              [&](const InsertSource::DefaultValues&) -> RenderResult<> {
                                  ctx.keyword("DEFAULT VALUES");
                                  return {};
                              },
                          },
                          insert.source.node));
    if (insert.on_conflict) {
        for (const auto& clause : *insert.on_conflict) KESTRO_TRY(r.render_on_conflict(clause, ctx));
    }
    if (insert.returning) KESTRO_TRY(r.render_returning(*insert.returning, ctx));
    return {};
}

RenderResult<> render_on_conflict_clause(const Renderer& r, const OnConflictDef& clause,
                                         const std::optional<RenderError>& on_constraint_refusal,
                                         RenderCtx& ctx, bool inline_target_predicate) {
    // With a refusal configured, an ON CONSTRAINT target fails after "ON CONFLICT" has already
    // been written.
    ctx.keyword("ON CONFLICT");
    if (clause.target) {
        if (const auto* constraint = std::get_if<ConflictTarget::OnConstraint>(&clause.target->node)) {
            if (on_constraint_refusal) return fail(*on_constraint_refusal);
            ctx.keyword("ON CONSTRAINT");
            ctx.ident(constraint->name);
        } else {
            const auto& columns = std::get<ConflictTarget::Columns>(clause.target->node);
            write_ident_list(ctx, columns.columns);
            if (columns.where_clause) {
                // When inline_target_predicate is set, the target predicate is written with its
                // values inline rather than bound. The flag is restored before KESTRO_TRY, so a
                // failure does not leave the context with parameters off.
                const bool parameterize = ctx.parameterize;
                if (inline_target_predicate) ctx.parameterize = false;
                RenderResult<> written = render_conditions_clause(r, "WHERE", *columns.where_clause, ctx);
                ctx.parameterize = parameterize;
                KESTRO_TRY(std::move(written));
            }
        }
    }
    // Any action other than DoUpdate is written as DO NOTHING.
    const auto* update = std::get_if<ConflictAction::DoUpdate>(&clause.action.node);
    if (!update) {
        ctx.keyword("DO NOTHING");
        return {};
    }
    ctx.keyword("DO UPDATE SET");
    KESTRO_TRY(render_assignments(r, update->assignments, ctx));
    // The update's WHERE is dropped when it constrains nothing, because render_conditions_clause
    // checks that itself.
    if (update->where_clause) KESTRO_TRY(render_conditions_clause(r, "WHERE", *update->where_clause, ctx));
    return {};
}

RenderResult<> render_update_tail(const Renderer& r, const UpdateStmt& update, const TableSourceWriter& source,
                                  RenderCtx& ctx) {
    // The order is table, SET assignments, optional FROM through the caller's writer, then WHERE
    // and RETURNING.
    render_table_ref(ctx, update.table);
    ctx.keyword("SET");
    KESTRO_TRY(render_assignments(r, update.assignments, ctx));
    if (update.from) KESTRO_TRY(render_source_list("FROM", *update.from, source, ctx));
    return render_where_returning(r, update.where_clause, update.returning, ctx);
}

RenderResult<> render_source_list(std::string_view keyword, const std::vector<TableSource>& sources,
                                  const TableSourceWriter& source, RenderCtx& ctx) {
    // The keyword is written even when the list is empty; each source goes through the caller's
    // writer, separated by ", ".
    ctx.keyword(keyword);
    return render_separated(ctx, sources, [&](const TableSource& s) { return source(s, ctx); });
}

RenderResult<> render_where_returning(const Renderer& r, const std::optional<Conditions>& where,
                                      const std::optional<std::vector<SelectColumn>>& returning,
                                      RenderCtx& ctx) {
    // WHERE is dropped when it constrains nothing, as in a SELECT; RETURNING always comes after
    // it.
    if (where && !where->effectively_empty()) KESTRO_TRY(r.render_where(*where, ctx));
    if (returning) KESTRO_TRY(r.render_returning(*returning, ctx));
    return {};
}

RenderResult<> render_returning_clause(const Renderer& r, const std::vector<SelectColumn>& items,
                                       RenderCtx& ctx) {
    ctx.keyword("RETURNING");
    // The columns go through render_select_columns, so RETURNING follows the same dialect rules as
    // a select list.
    return r.render_select_columns(items, ctx);
}

}  // namespace kestro
