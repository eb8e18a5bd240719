// The query layer: SELECT statements and their clauses. The clause order and
// every form SQLite writes like PostgreSQL come from the shared query forms;
// this file fills in SQLite's own pieces and its refusals.

#include <string>

#include "kestro_core/render/shared_expressions.hpp"
#include "kestro_core/render/shared_queries.hpp"
#include "kestro_sqlite/sqlite_renderer.hpp"

namespace kestro {

namespace {

RenderError not_in_sqlite(std::string_view feature) {
    return RenderError::unsupported(feature, "not supported in SQLite");
}

RenderResult<std::string_view> sqlite_set_op_keyword(SetOperation op) {
    if (op == SetOperation::IntersectAll || op == SetOperation::ExceptAll) {
        return fail(not_in_sqlite(set_operation_keyword(op)));
    }
    return set_operation_keyword(op);
}

RenderResult<std::string_view> sqlite_join_keyword(JoinType type) {
    switch (type) {
        case JoinType::Inner: return "INNER JOIN";
        case JoinType::Left: return "LEFT JOIN";
        case JoinType::Right: return "RIGHT JOIN";
        case JoinType::Full: return "FULL JOIN";
        case JoinType::Cross: return "CROSS JOIN";
        case JoinType::CrossApply:
        case JoinType::OuterApply: break;
    }
    return fail(RenderError::unsupported("APPLY", "CROSS/OUTER APPLY not supported in SQLite"));
}

RenderResult<> sqlite_group_by_item(const SqliteRenderer& r, const GroupByItem& item, RenderCtx& ctx) {
    if (const auto* single = std::get_if<GroupByItem::Single>(&item.node)) return r.render_expr(single->expr, ctx);
    if (std::holds_alternative<GroupByItem::Rollup>(item.node)) return fail(not_in_sqlite("ROLLUP"));
    if (std::holds_alternative<GroupByItem::Cube>(item.node)) return fail(not_in_sqlite("CUBE"));
    return fail(not_in_sqlite("GROUPING SETS"));
}

// SQLite names the columns of a VALUES list column1, column2, ...; a
// sub-select renames them to the source's own column names:
// (SELECT column1 AS "a", column2 AS "b" FROM (VALUES (?, ?))) AS "v".
RenderResult<> sqlite_values_source(const SqliteRenderer& r, const TableSource::Values& values, RenderCtx& ctx) {
    ctx.paren_open();
    ctx.keyword("SELECT");
    if (values.columns.empty()) {
        // "SELECT FROM" is no SQL; without names the positional ones stay.
        ctx.keyword("*");
    } else {
        std::size_t n = 0;
        for (const auto& name : values.columns) {
            if (n > 0) ctx.comma();
            ctx.keyword("column" + std::to_string(++n));
            ctx.keyword("AS");
            ctx.ident(name);
        }
    }
    ctx.keyword("FROM");
    ctx.paren_open();
    ctx.keyword("VALUES");
    KESTRO_TRY(render_value_rows(r, values.rows, ctx));
    ctx.paren_close();
    ctx.paren_close();
    ctx.keyword("AS");
    ctx.ident(values.alias);
    return {};
}

// A compound SELECT in SQLite is one flat chain: its operators all bind
// alike from left to right, brackets around a part are not accepted, WITH
// may only open the whole chain and ORDER BY or LIMIT only close it. A side
// that would break that chain is therefore written as a sub-select of its
// own, which keeps its grouping and its clauses.
bool sqlite_side_needs_nesting(const QueryStmt& side, bool left) {
    return side.ctes.has_value() || (left && (side.order_by.has_value() || side.limit.has_value()));
}

QueryForms sqlite_query_forms(const SqliteRenderer& r) {
    QueryForms forms;
    forms.set_op_keyword = sqlite_set_op_keyword;
    forms.nested_set_op = [&r](const QueryStmt& side, RenderCtx& ctx) { return r.sqlite_select_all_from(side, ctx); };
    forms.side_needs_nesting = sqlite_side_needs_nesting;
    forms.distinct = [&r](const DistinctDef& distinct, RenderCtx& ctx) -> RenderResult<> {
        if (std::holds_alternative<DistinctDef::DistinctOn>(distinct.node)) return fail(not_in_sqlite("DISTINCT ON"));
        return render_distinct(r, distinct, ctx);
    };
    forms.group_by_item = [&r](const GroupByItem& item, RenderCtx& ctx) { return sqlite_group_by_item(r, item, ctx); };
    forms.from_item = [&r](const FromItem& item, RenderCtx& ctx) { return r.sqlite_render_from_item(item, ctx); };
    forms.lateral = [](const FromItem&, RenderCtx&) -> RenderResult<> {
        return fail(RenderError::unsupported("LATERAL", "LATERAL subqueries not supported in SQLite"));
    };
    forms.values = [&r](const TableSource::Values& values, RenderCtx& ctx) {
        return sqlite_values_source(r, values, ctx);
    };
    forms.join_keyword = sqlite_join_keyword;
    return forms;
}

RenderError row_lock_error() {
    return RenderError::unsupported("FOR UPDATE/SHARE", "row locking not supported in SQLite");
}

}  // namespace

RenderResult<RenderedSql> SqliteRenderer::render_query_stmt(const QueryStmt& query) const {
    return render_parameterized(param_style, [&](RenderCtx& ctx) { return render_query(query, ctx); });
}

RenderResult<> SqliteRenderer::render_query(const QueryStmt& query, RenderCtx& ctx) const {
    return render_select_query(*this, query, sqlite_query_forms(*this), ctx);
}

RenderResult<> SqliteRenderer::render_ctes(const std::vector<CteDef>& ctes, RenderCtx& ctx) const {
    return render_with_clause(*this, ctes, /*write_materialization=*/false, ctx);
}

RenderResult<> SqliteRenderer::render_select_columns(const std::vector<SelectColumn>& columns,
                                                     RenderCtx& ctx) const {
    return render_select_items(*this, columns, ctx);
}

RenderResult<> SqliteRenderer::render_from(const std::vector<FromItem>& from, RenderCtx& ctx) const {
    return render_from_list(from, sqlite_query_forms(*this), ctx);
}

// The ONLY flag has no meaning in SQLite and is not written.
RenderResult<> SqliteRenderer::sqlite_render_from_item(const FromItem& item, RenderCtx& ctx) const {
    KESTRO_TRY(sqlite_render_table_source(item.source, ctx));
    if (item.index_hint) {
        if (const auto* by = std::get_if<IndexHint::IndexedBy>(&item.index_hint->node)) {
            ctx.keyword("INDEXED BY");
            ctx.ident(by->index);
        } else {
            ctx.keyword("NOT INDEXED");
        }
    }
    if (item.sample) return fail(not_in_sqlite("TABLESAMPLE"));
    return {};
}

RenderResult<> SqliteRenderer::sqlite_render_table_source(const TableSource& source, RenderCtx& ctx) const {
    return render_table_source(*this, source, sqlite_query_forms(*this), ctx);
}

RenderResult<> SqliteRenderer::sqlite_select_all_from(const QueryStmt& query, RenderCtx& ctx) const {
    ctx.keyword("SELECT * FROM");
    return render_subquery_expr(*this, query, ctx);
}

RenderResult<> SqliteRenderer::render_joins(const std::vector<JoinDef>& joins, RenderCtx& ctx) const {
    return render_join_list(*this, joins, sqlite_query_forms(*this), ctx);
}

RenderResult<> SqliteRenderer::render_where(const Conditions& where, RenderCtx& ctx) const {
    return render_conditions_clause(*this, "WHERE", where, ctx);
}

RenderResult<> SqliteRenderer::render_order_by(const std::vector<OrderByDef>& items, RenderCtx& ctx) const {
    ctx.keyword("ORDER BY");
    return sqlite_order_by_list(items, ctx);
}

// Every limit kind is a LIMIT. Ties have no SQLite form, and a percentage
// written as a row count would return a different number of rows, so both
// are refused.
RenderResult<> SqliteRenderer::render_limit(const LimitDef& limit, RenderCtx& ctx) const {
    std::uint64_t count = 0;
    if (const auto* plain = std::get_if<LimitKind::Limit>(&limit.kind.node)) {
        count = plain->count;
    } else if (const auto* fetch = std::get_if<LimitKind::FetchFirst>(&limit.kind.node)) {
        if (fetch->with_ties) return fail(not_in_sqlite("FETCH FIRST WITH TIES"));
        if (fetch->percent) return fail(not_in_sqlite("FETCH FIRST PERCENT"));
        count = fetch->count;
    } else {
        const auto& top = std::get<LimitKind::Top>(limit.kind.node);
        if (top.with_ties) return fail(not_in_sqlite("TOP WITH TIES"));
        if (top.percent) return fail(not_in_sqlite("TOP PERCENT"));
        count = top.count;
    }
    render_limit_offset(ctx, count, limit.offset);
    return {};
}

RenderResult<> SqliteRenderer::render_lock(const std::vector<SelectLockDef>& locks, RenderCtx&) const {
    if (!locks.empty()) return fail(row_lock_error());
    return {};
}

}  // namespace kestro
