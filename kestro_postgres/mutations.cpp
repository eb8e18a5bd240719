// The data-mutation layer: INSERT, UPDATE and DELETE. The SQLite-only fields
// (conflict resolution; ORDER BY, LIMIT and OFFSET of UPDATE and DELETE) are
// not written here.

#include "kestro_core/render/shared_queries.hpp"
#include "kestro_postgres/postgres_renderer.hpp"

namespace kestro {

namespace {

// Wraps this renderer as a TableSourceWriter, so shared UPDATE FROM and DELETE USING code writes
// each source with pg_render_table_source. The lambda holds pg by reference, so the writer must
// not outlive that renderer.
TableSourceWriter pg_source_writer(const PostgresRenderer& pg) {
    return [&pg](const TableSource& source, RenderCtx& ctx) { return pg.pg_render_table_source(source, ctx); };
}

}  // namespace

// The statement is written into a context that render_parameterized sets up for this renderer's
// param_style.
RenderResult<RenderedSql> PostgresRenderer::render_mutation_stmt(const MutationStmt& stmt) const {
    return render_parameterized(param_style, [&](RenderCtx& ctx) { return render_mutation(stmt, ctx); });
}

RenderResult<> PostgresRenderer::render_insert(const InsertStmt& stmt, RenderCtx& ctx) const {
    // The WITH clause has to come before INSERT INTO. A failure there returns before any of the
    // INSERT is written.
    if (stmt.ctes) KESTRO_TRY(render_ctes(*stmt.ctes, ctx));
    ctx.keyword("INSERT INTO");
    shared::write_table(ctx, stmt.table);  // PostgreSQL takes no alias here
    if (stmt.columns) shared::write_ident_list(ctx, *stmt.columns);
    // The OVERRIDING clause goes after the column list and before the rest of the statement, which
    // render_insert_tail writes.
    if (stmt.overriding) {
        ctx.keyword(*stmt.overriding == OverridingKind::System ? "OVERRIDING SYSTEM VALUE"
                                                                : "OVERRIDING USER VALUE");
    }
    return render_insert_tail(*this, stmt, ctx);
}

RenderResult<> PostgresRenderer::render_on_conflict(const OnConflictDef& on_conflict, RenderCtx& ctx) const {
    return render_on_conflict_clause(*this, on_conflict, /*on_constraint_refusal=*/std::nullopt, ctx);
}

RenderResult<> PostgresRenderer::render_update(const UpdateStmt& stmt, RenderCtx& ctx) const {
    if (stmt.ctes) KESTRO_TRY(render_ctes(*stmt.ctes, ctx));
    ctx.keyword("UPDATE");
    // ONLY comes straight after UPDATE, before the table that render_update_tail writes. It limits
    // the update to that table and leaves out its inheritance children.
    if (stmt.only) ctx.keyword("ONLY");
    return render_update_tail(*this, stmt, pg_source_writer(*this), ctx);
}

RenderResult<> PostgresRenderer::render_delete(const DeleteStmt& stmt, RenderCtx& ctx) const {
    if (stmt.ctes) KESTRO_TRY(render_ctes(*stmt.ctes, ctx));
    ctx.keyword("DELETE FROM");
    if (stmt.only) ctx.keyword("ONLY");
    // DELETE writes its own table and its optional USING list here. It then passes WHERE and
    // RETURNING to the shared helper.
    render_table_ref(ctx, stmt.table);
    if (stmt.using_) KESTRO_TRY(render_source_list("USING", *stmt.using_, pg_source_writer(*this), ctx));
    return render_where_returning(*this, stmt.where_clause, stmt.returning, ctx);
}

RenderResult<> PostgresRenderer::render_returning(const std::vector<SelectColumn>& items, RenderCtx& ctx) const {
    return render_returning_clause(*this, items, ctx);
}

}  // namespace kestro
