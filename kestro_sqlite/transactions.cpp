// SQLite transaction control: begin with its locking behaviour, commit,
// rollback and savepoints. Transaction characteristics, table locks and
// two-phase commit have no SQLite form and are refused.

#include <variant>

#include "kestro_core/render/shared_schema.hpp"
#include "kestro_sqlite/sqlite_renderer.hpp"

namespace kestro {

namespace {

const char* begin_behavior_keyword(SqliteBeginBehavior behavior) {
    switch (behavior) {
        case SqliteBeginBehavior::Deferred: return "DEFERRED";
        case SqliteBeginBehavior::Immediate: return "IMMEDIATE";
        case SqliteBeginBehavior::Exclusive: return "EXCLUSIVE";
    }
    return "DEFERRED";
}

RenderResult<> not_in_sqlite(std::string_view feature) {
    return fail(RenderError::unsupported(feature, "not supported in SQLite"));
}

}  // namespace

RenderResult<RenderedSql> SqliteRenderer::render_transaction_stmt(const TransactionStmt& stmt) const {
    RenderCtx ctx(param_style);
    KESTRO_TRY(render_transaction(stmt, ctx));
    return std::move(ctx).finish();
}

RenderResult<> SqliteRenderer::render_transaction(const TransactionStmt& stmt, RenderCtx& ctx) const {
    // SQLite has no AND CHAIN: a commit or rollback simply ends the transaction.
    if (shared::render_transaction_end_or_savepoint(stmt, ctx, false)) return {};
    using T = TransactionStmt;
    return std::visit(
        shared::Overloaded{
            [&](const T::Begin& s) -> RenderResult<> {
                // The PostgreSQL transaction modes have no SQLite form.
                ctx.keyword("BEGIN");
                if (s.sqlite_behavior) ctx.keyword(begin_behavior_keyword(*s.sqlite_behavior));
                ctx.keyword("TRANSACTION");
                return {};
            },
            [&](const T::SetTransaction&) -> RenderResult<> { return not_in_sqlite("SET TRANSACTION"); },
            [&](const T::Lock&) -> RenderResult<> {
                return fail(RenderError::unsupported("LOCK TABLE", "not supported in SQLite (use BEGIN EXCLUSIVE)"));
            },
            [&](const T::PrepareTransaction&) -> RenderResult<> { return not_in_sqlite("PREPARE TRANSACTION"); },
            [&](const T::CommitPrepared&) -> RenderResult<> { return not_in_sqlite("COMMIT PREPARED"); },
            [&](const T::RollbackPrepared&) -> RenderResult<> { return not_in_sqlite("ROLLBACK PREPARED"); },
            [&](const T::Custom&) -> RenderResult<> { return fail(shared::custom_transaction_error("SqliteRenderer")); },
            // Commit, rollback and the savepoint statements, written above.
            [&](const auto&) -> RenderResult<> { return {}; },
        },
        stmt.node);
}

}  // namespace kestro
