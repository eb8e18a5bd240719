// The query layer: SELECT statements and their clauses.

#include <string>

#include "kestro_core/render/shared_expressions.hpp"
#include "kestro_core/render/shared_queries.hpp"
#include "kestro_postgres/postgres_renderer.hpp"

namespace kestro {

namespace {

// Maps each join type to PostgreSQL's keyword. The two apply forms have no keyword of their own
// and become LATERAL joins: CrossApply becomes CROSS JOIN LATERAL and OuterApply becomes LEFT JOIN
// LATERAL.
std::string_view pg_join_keyword(JoinType type) {
    switch (type) {
        case JoinType::Inner: return "INNER JOIN";
        case JoinType::Left: return "LEFT JOIN";
        case JoinType::Right: return "RIGHT JOIN";
        case JoinType::Full: return "FULL JOIN";
        case JoinType::Cross: return "CROSS JOIN";
        case JoinType::CrossApply: return "CROSS JOIN LATERAL";
        case JoinType::OuterApply: return "LEFT JOIN LATERAL";
    }
    // Reached only for a value that no case names, since every listed enumerator returns inside
    // the switch.
    return "INNER JOIN";
}

// render_lock writes FOR before this text and any OF list after it, so KeyShare yields FOR KEY
// SHARE. A value that no case names falls back to UPDATE.
std::string_view pg_lock_strength(LockStrength strength) {
    switch (strength) {
        case LockStrength::Update: return "UPDATE";
        case LockStrength::NoKeyUpdate: return "NO KEY UPDATE";
        case LockStrength::Share: return "SHARE";
        case LockStrength::KeyShare: return "KEY SHARE";
    }
    return "UPDATE";
}

// (VALUES (...), (...)) AS "alias" ("col", ...): the column list is always
// written, empty parentheses included.
RenderResult<> pg_values_source(const Renderer& r, const TableSource::Values& values, RenderCtx& ctx) {
    // The parentheses hold only the VALUES rows, and the alias and column list follow outside
    // them. For example, two rows with alias v and columns a and b give (VALUES (...), (...)) AS
    // "v" ("a", "b").
    ctx.paren_open();
    ctx.keyword("VALUES");
    KESTRO_TRY(render_value_rows(r, values.rows, ctx));
    ctx.paren_close();
    ctx.keyword("AS");
    ctx.ident(values.alias);
    shared::write_ident_list(ctx, values.columns);
    return {};
}

// OFFSET n ROWS FETCH FIRST m [PERCENT] ROWS ONLY|WITH TIES, numbers inline.
void pg_fetch_first(RenderCtx& ctx, std::optional<std::uint64_t> offset, std::uint64_t count, bool with_ties,
                    bool percent) {
    // OFFSET is written only when it is present, and always before FETCH FIRST. For example,
    // offset 10 and count 5 without ties give OFFSET 10 ROWS FETCH FIRST 5 ROWS ONLY.
    if (offset) {
        ctx.keyword("OFFSET");
        ctx.keyword(std::to_string(*offset));
        ctx.keyword("ROWS");
    }
    ctx.keyword("FETCH FIRST");
    ctx.keyword(std::to_string(count));
    // PERCENT goes between the count and ROWS, so count 5 with percent and ties gives FETCH FIRST
    // 5 PERCENT ROWS WITH TIES.
    if (percent) ctx.keyword("PERCENT");
    ctx.keyword(with_ties ? "ROWS WITH TIES" : "ROWS ONLY");
}

// Builds the callback table through which the shared select renderer asks for the PostgreSQL
// pieces. The lambdas capture pg by reference, and every caller here hands the table straight into
// one shared render call. A new table is built on each call.
QueryForms pg_query_forms(const PostgresRenderer& pg) {
    QueryForms forms;
    forms.set_op_keyword = [](SetOperation op) -> RenderResult<std::string_view> {
        return set_operation_keyword(op);
    };
    // A side of a set operation is written through render_subquery_expr.
    forms.nested_set_op = [&pg](const QueryStmt& side, RenderCtx& ctx) {
        return render_subquery_expr(pg, side, ctx);
    };
    forms.distinct = [&pg](const DistinctDef& distinct, RenderCtx& ctx) {
        return render_distinct(pg, distinct, ctx);
    };
    forms.group_by_item = [&pg](const GroupByItem& item, RenderCtx& ctx) {
        return render_group_by_item(pg, item, ctx);
    };
    // Each FROM entry comes back through pg_render_from_item, so that its ONLY and TABLESAMPLE are
    // written.
    forms.from_item = [&pg](const FromItem& item, RenderCtx& ctx) { return pg.pg_render_from_item(item, ctx); };
    // LATERAL applies to the inner source alone; its ONLY and sample are not
    // written.
    forms.lateral = [&pg](const FromItem& inner, RenderCtx& ctx) {
        // Going through pg_render_table_source keeps these same forms in force for whatever the
        // inner source contains.
        ctx.keyword("LATERAL");
        return pg.pg_render_table_source(inner.source, ctx);
    };
    forms.values = [&pg](const TableSource::Values& values, RenderCtx& ctx) {
        return pg_values_source(pg, values, ctx);
    };
    // The lambda exists so that the plain string_view converts to a RenderResult. pg_join_keyword
    // itself never fails.
    forms.join_keyword = [](JoinType type) -> RenderResult<std::string_view> { return pg_join_keyword(type); };
    return forms;
}

}  // namespace

RenderResult<RenderedSql> PostgresRenderer::render_query_stmt(const QueryStmt& query) const {
    // render_parameterized builds the context from param_style and produces the RenderedSql, while
    // render_query does all the writing into it.
    return render_parameterized(param_style, [&](RenderCtx& ctx) { return render_query(query, ctx); });
}

RenderResult<> PostgresRenderer::render_query(const QueryStmt& query, RenderCtx& ctx) const {
    // The shared renderer sets the clause order and calls back into these forms for the PostgreSQL
    // forms.
    return render_select_query(*this, query, pg_query_forms(*this), ctx);
}

RenderResult<> PostgresRenderer::render_ctes(const std::vector<CteDef>& ctes, RenderCtx& ctx) const {
    // Passing true makes the WITH clause write each CTE's materialization setting.
    return render_with_clause(*this, ctes, /*write_materialization=*/true, ctx);
}

RenderResult<> PostgresRenderer::render_select_columns(const std::vector<SelectColumn>& columns,
                                                       RenderCtx& ctx) const {
    return render_select_items(*this, columns, ctx);
}

RenderResult<> PostgresRenderer::render_from(const std::vector<FromItem>& from, RenderCtx& ctx) const {
    return render_from_list(from, pg_query_forms(*this), ctx);
}

RenderResult<> PostgresRenderer::pg_render_from_item(const FromItem& item, RenderCtx& ctx) const {
    // ONLY is written before the table name and leaves out inheriting child tables. A LATERAL
    // inner source never reaches this method, so it never gets ONLY.
    if (item.only) ctx.keyword("ONLY");
    KESTRO_TRY(pg_render_table_source(item.source, ctx));
    if (item.sample) {
        const TableSample& sample = *item.sample;
        ctx.keyword("TABLESAMPLE");
        ctx.keyword(sample.method == SampleMethod::Bernoulli ? "BERNOULLI" : "SYSTEM");
        ctx.paren_open();
        // The percentage is written inline in its shortest float form, so 12.5 with Bernoulli
        // gives TABLESAMPLE BERNOULLI (12.5). Any method other than Bernoulli writes SYSTEM.
        ctx.write(format_shortest_float(sample.percentage));
        ctx.paren_close();
        // REPEATABLE is written only when a seed is set. Seed 42 gives REPEATABLE (42), which
        // draws the same sample again.
        if (sample.seed) {
            ctx.keyword("REPEATABLE");
            ctx.paren_open();
            ctx.write(std::to_string(*sample.seed));
            ctx.paren_close();
        }
    }
    return {};
}

RenderResult<> PostgresRenderer::pg_render_table_source(const TableSource& source, RenderCtx& ctx) const {
    return render_table_source(*this, source, pg_query_forms(*this), ctx);
}

RenderResult<> PostgresRenderer::render_joins(const std::vector<JoinDef>& joins, RenderCtx& ctx) const {
    return render_join_list(*this, joins, pg_query_forms(*this), ctx);
}

RenderResult<> PostgresRenderer::render_where(const Conditions& where, RenderCtx& ctx) const {
    return render_conditions_clause(*this, "WHERE", where, ctx);
}

RenderResult<> PostgresRenderer::render_order_by(const std::vector<OrderByDef>& items, RenderCtx& ctx) const {
    // The keyword is written here, and pg_order_by_list writes the items after it.
    ctx.keyword("ORDER BY");
    return pg_order_by_list(items, ctx);
}

RenderResult<> PostgresRenderer::render_limit(const LimitDef& limit, RenderCtx& ctx) const {
    // LimitDef holds one of three kinds. A plain LIMIT goes to render_limit_offset together with
    // the offset.
    if (const auto* plain = std::get_if<LimitKind::Limit>(&limit.kind.node)) {
        render_limit_offset(ctx, plain->count, limit.offset);
    } else if (const auto* fetch = std::get_if<LimitKind::FetchFirst>(&limit.kind.node)) {
        pg_fetch_first(ctx, limit.offset, fetch->count, fetch->with_ties, fetch->percent);
    } else {
        // PostgreSQL has no TOP. A plain one is a LIMIT; one with ties or a
        // percentage means what FETCH FIRST says, and LIMIT would drop that.
        const auto& top = std::get<LimitKind::Top>(limit.kind.node);
        // With a count of 10 and offset 5, TOP 10 WITH TIES gives OFFSET 5 ROWS FETCH FIRST 10
        // ROWS WITH TIES. A bare TOP 10 takes the LIMIT path instead.
        if (top.with_ties || top.percent) {
            pg_fetch_first(ctx, limit.offset, top.count, top.with_ties, top.percent);
        } else {
            render_limit_offset(ctx, top.count, limit.offset);
        }
    }
    return {};
}

RenderResult<> PostgresRenderer::render_lock(const std::vector<SelectLockDef>& locks, RenderCtx& ctx) const {
    // Each entry writes its own FOR clause, for example FOR UPDATE OF "a" FOR SHARE OF "b". An
    // empty vector writes nothing.
    for (const auto& lock : locks) {
        ctx.keyword("FOR");
        ctx.keyword(pg_lock_strength(lock.strength));
        if (lock.of) {
            ctx.keyword("OF");
            // PostgreSQL names locked relations as the FROM clause does, and only
            // unqualified: the alias when there is one, else the table name.
            KESTRO_TRY(render_separated(ctx, *lock.of, [&](const SchemaRef& table) -> RenderResult<> {
                ctx.ident(table.alias ? *table.alias : table.name);
                return {};
            }));
        }
        // NOWAIT and SKIP LOCKED are each written when their flag is set, in this order.
        if (lock.nowait) ctx.keyword("NOWAIT");
        if (lock.skip_locked) ctx.keyword("SKIP LOCKED");
    }
    return {};
}

}  // namespace kestro
