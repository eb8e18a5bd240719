// PostgreSQL transaction control: begin and end, savepoints, transaction
// characteristics, explicit table locks and two-phase commit.

#include <variant>

#include "kestro_core/render/shared_schema.hpp"
#include "kestro_postgres/postgres_renderer.hpp"

namespace kestro {

namespace {

// A value that no case names falls back to SERIALIZABLE.
const char* isolation_level_text(IsolationLevel level) {
    switch (level) {
        case IsolationLevel::ReadUncommitted: return "READ UNCOMMITTED";
        case IsolationLevel::ReadCommitted: return "READ COMMITTED";
        case IsolationLevel::RepeatableRead: return "REPEATABLE READ";
        case IsolationLevel::Serializable: return "SERIALIZABLE";
    }
    return "SERIALIZABLE";
}

// A value that no case names falls back to ACCESS EXCLUSIVE.
const char* lock_mode_text(LockMode mode) {
    switch (mode) {
        case LockMode::AccessShare: return "ACCESS SHARE";
        case LockMode::RowShare: return "ROW SHARE";
        case LockMode::RowExclusive: return "ROW EXCLUSIVE";
        case LockMode::ShareUpdateExclusive: return "SHARE UPDATE EXCLUSIVE";
        case LockMode::Share: return "SHARE";
        case LockMode::ShareRowExclusive: return "SHARE ROW EXCLUSIVE";
        case LockMode::Exclusive: return "EXCLUSIVE";
        case LockMode::AccessExclusive: return "ACCESS EXCLUSIVE";
    }
    return "ACCESS EXCLUSIVE";
}

// Both BEGIN and SET TRANSACTION use this. An empty vector writes nothing. Modes are
// comma-separated in their stored order, so serializable, read only and deferrable give ISOLATION
// LEVEL SERIALIZABLE, READ ONLY, DEFERRABLE.
void pg_transaction_modes(const std::vector<TransactionMode>& modes, RenderCtx& ctx) {
    for (std::size_t i = 0; i < modes.size(); ++i) {
        if (i > 0) ctx.comma();
        switch (modes[i].kind) {
            case TransactionMode::Kind::IsolationLevel:
                ctx.keyword("ISOLATION").keyword("LEVEL").keyword(isolation_level_text(modes[i].level));
                break;
            case TransactionMode::Kind::ReadOnly: ctx.keyword("READ ONLY"); break;
            case TransactionMode::Kind::ReadWrite: ctx.keyword("READ WRITE"); break;
            case TransactionMode::Kind::Deferrable: ctx.keyword("DEFERRABLE"); break;
            case TransactionMode::Kind::NotDeferrable: ctx.keyword("NOT DEFERRABLE"); break;
        }
    }
}

// One LOCK statement names one mode for all its tables: the first table's.
void pg_lock(const TransactionStmt::Lock& lock, RenderCtx& ctx) {
    ctx.keyword("LOCK").keyword("TABLE");
    for (std::size_t i = 0; i < lock.tables.size(); ++i) {
        if (i > 0) ctx.comma();
        if (lock.tables[i].only) ctx.keyword("ONLY");
        shared::write_table(ctx, lock.tables[i].table);
    }
    // ONLY stays per table. For example, a with ONLY and Share plus b with Exclusive give LOCK
    // TABLE ONLY a, b IN SHARE MODE. With no tables the IN ... MODE clause is left out.
    if (!lock.tables.empty()) ctx.keyword("IN").keyword(lock_mode_text(lock.tables.front().mode)).keyword("MODE");
    if (lock.nowait) ctx.keyword("NOWAIT");
}

}  // namespace

RenderResult<RenderedSql> PostgresRenderer::render_transaction_stmt(const TransactionStmt& stmt) const {
    // One statement renders into one context, whose finish result is returned as the single
    // RenderedSql.
    RenderCtx ctx(param_style);
    KESTRO_TRY(render_transaction(stmt, ctx));
    return std::move(ctx).finish();
}

RenderResult<> PostgresRenderer::render_transaction(const TransactionStmt& stmt, RenderCtx& ctx) const {
    using T = TransactionStmt;
    return std::visit(
        shared::Overloaded{
            [&](const T::Begin& s) -> RenderResult<> {
                // The SQLite begin behaviour has no PostgreSQL form.
                ctx.keyword("BEGIN");
                // Modes follow BEGIN directly, for example BEGIN ISOLATION LEVEL SERIALIZABLE,
                // READ ONLY.
                if (s.modes) pg_transaction_modes(*s.modes, ctx);
                return {};
            },
            [&](const T::Commit& s) -> RenderResult<> {
                shared::render_commit(s, ctx, true);
                return {};
            },
            [&](const T::Rollback& s) -> RenderResult<> {
                shared::render_rollback(s, ctx, true);
                return {};
            },
            [&](const T::Savepoint& s) -> RenderResult<> {
                shared::render_savepoint(s, ctx);
                return {};
            },
            [&](const T::ReleaseSavepoint& s) -> RenderResult<> {
                shared::render_release_savepoint(s, ctx);
                return {};
            },
            [&](const T::SetTransaction& s) -> RenderResult<> {
                ctx.keyword("SET");
                // Session scope gives SET SESSION CHARACTERISTICS AS TRANSACTION, which sets
                // defaults for later transactions. Any other scope gives SET TRANSACTION.
                if (s.scope == TransactionScope::Session) ctx.keyword("SESSION").keyword("CHARACTERISTICS").keyword("AS");
                ctx.keyword("TRANSACTION");
                // A snapshot carries its own characteristics.
                if (s.snapshot) {
                    ctx.keyword("SNAPSHOT").string_literal(*s.snapshot);
                } else {
                    pg_transaction_modes(s.modes, ctx);
                }
                return {};
            },
            [&](const T::Lock& s) -> RenderResult<> {
                pg_lock(s, ctx);
                return {};
            },
            [&](const T::PrepareTransaction& s) -> RenderResult<> {
                // The identifier is written as a quoted literal. The same identifier passed to
                // CommitPrepared or RollbackPrepared ends that prepared transaction.
                ctx.keyword("PREPARE").keyword("TRANSACTION").string_literal(s.id);
                return {};
            },
            [&](const T::CommitPrepared& s) -> RenderResult<> {
                ctx.keyword("COMMIT").keyword("PREPARED").string_literal(s.id);
                return {};
            },
            [&](const T::RollbackPrepared& s) -> RenderResult<> {
                ctx.keyword("ROLLBACK").keyword("PREPARED").string_literal(s.id);
                return {};
            },
            [&](const T::Custom&) -> RenderResult<> {
                // Custom statements are always refused, with an error that names this renderer.
                return fail(shared::custom_transaction_error("PostgresRenderer"));
            },
        },
        stmt.node);
}

}  // namespace kestro
