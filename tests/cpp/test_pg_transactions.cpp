/*
 * Checks that PostgresRenderer turns each TransactionStmt variant into the expected PostgreSQL
 * text with no bound parameters. Most tests build a list of Case entries and pass it to
 * expect_rendered, which renders every case with one dollar-style renderer and compares the SQL
 * exactly. The helpers level, mode and lock_on shorten building the modes and table entries. The
 * last test checks that a custom statement is refused through both render_transaction_stmt and
 * render_transaction.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kestro_core/ast/ast.hpp"
#include "kestro_postgres/postgres_renderer.hpp"

namespace kestro {
namespace {

using T = TransactionStmt;
using K = TransactionMode::Kind;

// Thin wrappers so case tables can write level(...) and mode(K::...) instead of the full factory
// calls.
TransactionMode level(IsolationLevel l) { return TransactionMode::isolation(l); }
TransactionMode mode(K k) { return TransactionMode::of(k); }

// Builds a lock target with no alias; ns becomes the schema qualifier and only marks the table for
// the ONLY keyword.
LockTableDef lock_on(std::string name, LockMode m, std::optional<std::string> ns = std::nullopt, bool only = false) {
    return LockTableDef{SchemaRef{std::move(name), std::nullopt, std::move(ns)}, only, m};
}

// Exists only so a Custom statement can be built; the refusal test expects an error, not the STUB
// keyword this would write.
class StubTransaction : public CustomTransaction {
public:
    std::string debug_text() const override { return "StubTransaction"; }
    // Copy-constructs from *this, so the stub has no state beyond what its copy constructor
    // carries.
    std::unique_ptr<CustomTransaction> clone_box() const override { return std::make_unique<StubTransaction>(*this); }
    RenderResult<> render(const Renderer&, RenderCtx& ctx) const override {
        ctx.keyword("STUB");
        return {};
    }
};

struct Case {
    const char* name;
    TransactionStmt stmt;
    std::string expected;
};

// ASSERT_TRUE returns from this helper, so the first case that fails to render stops the remaining
// cases; the message shows the case name and the error text. Every case also requires an empty
// parameter list, even with dollar-style placeholders.
void expect_rendered(const std::vector<Case>& cases) {
    const PostgresRenderer pg(ParamStyle::Dollar);
    for (const Case& c : cases) {
        auto out = pg.render_transaction_stmt(c.stmt);
        ASSERT_TRUE(out.has_value()) << c.name << ": " << out.error().text();
        EXPECT_EQ(out->sql, c.expected) << c.name;
        EXPECT_TRUE(out->params.empty()) << c.name;
    }
}

// An empty mode list renders like an absent one, and the SQLite begin behaviour is dropped.
// Savepoint names are double-quoted with inner quotes doubled, e.g. a"b becomes "a""b".
TEST(PgTransactions, BeginCommitRollbackAndSavepoints) {
    expect_rendered({
        {"begin", T::Begin{}, "BEGIN"},
        {"begin with empty modes", T::Begin{std::vector<TransactionMode>{}}, "BEGIN"},
        {"begin ignores the SQLite behaviour", T::Begin{std::nullopt, SqliteBeginBehavior::Immediate}, "BEGIN"},
        {"begin with modes", T::Begin{std::vector<TransactionMode>{level(IsolationLevel::Serializable), mode(K::ReadOnly)}},
         "BEGIN ISOLATION LEVEL SERIALIZABLE, READ ONLY"},
        {"commit", T::Commit{}, "COMMIT"},
        {"commit and chain", T::Commit{true}, "COMMIT AND CHAIN"},
        {"rollback", T::Rollback{}, "ROLLBACK"},
        {"rollback and chain", T::Rollback{std::nullopt, true}, "ROLLBACK AND CHAIN"},
        {"rollback to savepoint", T::Rollback{"sp1"}, R"(ROLLBACK TO SAVEPOINT "sp1")"},
        {"rollback to savepoint and chain", T::Rollback{"s", true}, R"(ROLLBACK TO SAVEPOINT "s" AND CHAIN)"},
        {"savepoint", T::Savepoint{"a\"b"}, R"(SAVEPOINT "a""b")"},
        {"release savepoint", T::ReleaseSavepoint{"sp1"}, R"(RELEASE SAVEPOINT "sp1")"},
    });
}

// Modes are written in the given order, joined by ", ", with no merging of conflicting entries;
// each isolation level gets its own ISOLATION LEVEL prefix.
TEST(PgTransactions, EveryTransactionMode) {
    expect_rendered({
        {"isolation levels",
         T::SetTransaction{{level(IsolationLevel::ReadUncommitted), level(IsolationLevel::ReadCommitted),
                            level(IsolationLevel::RepeatableRead), level(IsolationLevel::Serializable)}},
         "SET TRANSACTION ISOLATION LEVEL READ UNCOMMITTED, ISOLATION LEVEL READ COMMITTED, "
         "ISOLATION LEVEL REPEATABLE READ, ISOLATION LEVEL SERIALIZABLE"},
        {"access and deferrability",
         T::SetTransaction{{mode(K::ReadOnly), mode(K::ReadWrite), mode(K::Deferrable), mode(K::NotDeferrable)}},
         "SET TRANSACTION READ ONLY, READ WRITE, DEFERRABLE, NOT DEFERRABLE"},
    });
}

// Session scope swaps the prefix for SET SESSION CHARACTERISTICS AS TRANSACTION. A snapshot id
// replaces the modes entirely and is written as a single-quoted literal. With no modes only the
// prefix remains.
TEST(PgTransactions, SetTransactionScopesAndSnapshot) {
    expect_rendered({
        {"session scope",
         T::SetTransaction{{level(IsolationLevel::ReadCommitted)}, std::nullopt, TransactionScope::Session},
         "SET SESSION CHARACTERISTICS AS TRANSACTION ISOLATION LEVEL READ COMMITTED"},
        {"transaction scope", T::SetTransaction{{mode(K::ReadWrite)}, std::nullopt, TransactionScope::Transaction},
         "SET TRANSACTION READ WRITE"},
        {"snapshot replaces the modes",
         T::SetTransaction{{mode(K::ReadOnly)}, "00000003-0000001B-1", TransactionScope::Transaction},
         "SET TRANSACTION SNAPSHOT '00000003-0000001B-1'"},
        {"no modes", T::SetTransaction{{}, std::nullopt, TransactionScope::Session},
         "SET SESSION CHARACTERISTICS AS TRANSACTION"},
    });
}

// Only the first table's lock mode is rendered, here SHARE ROW EXCLUSIVE, while ONLY and the
// schema apply per table. Aliases are dropped, and an empty table list still yields LOCK TABLE,
// plus NOWAIT when set.
TEST(PgTransactions, TableLocks) {
    expect_rendered({
        {"only, namespace, nowait; the first mode wins",
         T::Lock{{lock_on("accounts", LockMode::ShareRowExclusive, "public", true), lock_on("ledger", LockMode::AccessShare)}, true},
         R"(LOCK TABLE ONLY "public"."accounts", "ledger" IN SHARE ROW EXCLUSIVE MODE NOWAIT)"},
        {"alias never written",
         T::Lock{{LockTableDef{SchemaRef{"t", "alias", std::nullopt}, false, LockMode::Share}}},
         R"(LOCK TABLE "t" IN SHARE MODE)"},
        {"no tables", T::Lock{}, "LOCK TABLE"},
        {"no tables, nowait", T::Lock{{}, true}, "LOCK TABLE NOWAIT"},
    });
}

TEST(PgTransactions, EveryLockMode) {
    struct ModeCase {
        LockMode mode;
        const char* text;
    };
    const ModeCase modes[] = {
        {LockMode::AccessShare, "ACCESS SHARE"},
        {LockMode::RowShare, "ROW SHARE"},
        {LockMode::RowExclusive, "ROW EXCLUSIVE"},
        {LockMode::ShareUpdateExclusive, "SHARE UPDATE EXCLUSIVE"},
        {LockMode::Share, "SHARE"},
        {LockMode::ShareRowExclusive, "SHARE ROW EXCLUSIVE"},
        {LockMode::Exclusive, "EXCLUSIVE"},
        {LockMode::AccessExclusive, "ACCESS EXCLUSIVE"},
    };
    // Each mode becomes a case named by its SQL text, with the expected string built as prefix,
    // text and " MODE", e.g. Share gives LOCK TABLE "t" IN SHARE MODE.
    std::vector<Case> cases;
    for (const ModeCase& m : modes)
        cases.push_back({m.text, T::Lock{{lock_on("t", m.mode)}}, std::string(R"(LOCK TABLE "t" IN )") + m.text + " MODE"});
    expect_rendered(cases);
}

// Two-phase transaction ids are single-quoted string literals with inner quotes doubled, so it's
// becomes 'it''s'.
TEST(PgTransactions, TwoPhaseCommit) {
    expect_rendered({
        {"prepare", T::PrepareTransaction{"tx42"}, "PREPARE TRANSACTION 'tx42'"},
        {"commit prepared", T::CommitPrepared{"tx42"}, "COMMIT PREPARED 'tx42'"},
        {"rollback prepared, quote doubled", T::RollbackPrepared{"it's"}, "ROLLBACK PREPARED 'it''s'"},
    });
}

TEST(PgTransactions, CustomStatementIsRefused) {
    const PostgresRenderer pg(ParamStyle::Dollar);
    const TransactionStmt stmt = T::Custom(StubTransaction());
    auto out = pg.render_transaction_stmt(stmt);
    ASSERT_FALSE(out.has_value());
    // The error must match this exact unsupported kind and message, not just any failure.
    EXPECT_EQ(out.error(), RenderError::unsupported("Custom TCL", "not supported by PostgresRenderer"));

    // The lower-level entry point that writes into a caller's context must refuse the same
    // statement.
    RenderCtx ctx(ParamStyle::Dollar);
    EXPECT_FALSE(pg.render_transaction(stmt, ctx).has_value());
}

}  // namespace
}  // namespace kestro
