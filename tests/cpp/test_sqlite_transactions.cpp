/*
 * Checks how the SQLite renderer writes transaction-control statements, driving each case through
 * a helper that turns a failed result into an error string so written forms and refusals compare
 * the same way. The begin behaviour goes into the keyword. PostgreSQL-only modes and chain flags
 * are dropped, and savepoint names are double-quoted. Statements with no SQLite form, custom nodes
 * among them, come back as unsupported errors. The last test renders straight into an existing
 * context and shows that output is appended after the text already there.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kestro_core/ast/ast.hpp"
#include "kestro_sqlite/sqlite_renderer.hpp"

namespace kestro {
namespace {

using T = TransactionStmt;

// A custom transaction node used to show that the SQLite renderer refuses custom nodes rather than
// calling their render method; the expected error never contains OPAQUE.
class OpaqueTransaction : public CustomTransaction {
public:
    std::string debug_text() const override { return "OpaqueTransaction"; }
    // Copies through the copy constructor, which a TransactionStmt holding this node needs in
    // order to be copied into the case table.
    std::unique_ptr<CustomTransaction> clone_box() const override { return std::make_unique<OpaqueTransaction>(*this); }
    RenderResult<> render(const Renderer&, RenderCtx& ctx) const override {
        ctx.keyword("OPAQUE");
        return {};
    }
};

// The statement's text, or "<error: feature: message>".
std::string render(const TransactionStmt& stmt) {
    auto out = SqliteRenderer(ParamStyle::QMark).render_transaction_stmt(stmt);
    if (!out) return "<error: " + out.error().text() + ">";
    // Transaction statements carry no bound values, since names are written inline as quoted
    // identifiers, so any parameter here counts as a failure.
    EXPECT_TRUE(out->params.empty()) << out->sql;
    return out->sql;
}

struct Case {
    const char* name;
    TransactionStmt stmt;
    std::string expected;
};

TEST(SqliteTransactions, WrittenStatements) {
    // Both modes go into a Begin below; the expected text shows SQLite keeps only the begin
    // behaviour and drops them.
    const std::vector<TransactionMode> modes = {TransactionMode::isolation(IsolationLevel::Serializable),
                                                TransactionMode::of(TransactionMode::Kind::ReadOnly)};
    // Rollback takes an optional savepoint name, then the chain flag. Even with the flag set,
    // ROLLBACK TO SAVEPOINT is written without it. Quoting doubles an embedded quote, so a"b
    // becomes "a""b".
    std::vector<Case> cases = {
        {"begin", T::Begin{}, "BEGIN TRANSACTION"},
        {"begin deferred", T::Begin{std::nullopt, SqliteBeginBehavior::Deferred}, "BEGIN DEFERRED TRANSACTION"},
        {"begin immediate", T::Begin{std::nullopt, SqliteBeginBehavior::Immediate}, "BEGIN IMMEDIATE TRANSACTION"},
        {"begin exclusive", T::Begin{std::nullopt, SqliteBeginBehavior::Exclusive}, "BEGIN EXCLUSIVE TRANSACTION"},
        {"PostgreSQL modes not written", T::Begin{modes, SqliteBeginBehavior::Immediate}, "BEGIN IMMEDIATE TRANSACTION"},
        {"commit", T::Commit{}, "COMMIT"},
        {"commit: and chain not written", T::Commit{true}, "COMMIT"},
        {"rollback", T::Rollback{}, "ROLLBACK"},
        {"rollback: and chain not written", T::Rollback{std::nullopt, true}, "ROLLBACK"},
        {"rollback to savepoint", T::Rollback{"sp1", true}, R"(ROLLBACK TO SAVEPOINT "sp1")"},
        {"savepoint, name quoted", T::Savepoint{R"(a"b)"}, R"(SAVEPOINT "a""b")"},
        {"release savepoint", T::ReleaseSavepoint{"sp1"}, R"(RELEASE SAVEPOINT "sp1")"},
    };
    // Streaming the case name makes a failure message say which row broke.
    for (const Case& c : cases) EXPECT_EQ(render(c.stmt), c.expected) << c.name;
}

TEST(SqliteTransactions, StatementsWithoutASqliteFormAreRefused) {
    std::vector<Case> cases = {
        {"set transaction", T::SetTransaction{{TransactionMode::of(TransactionMode::Kind::ReadOnly)}},
         "<error: SET TRANSACTION: not supported in SQLite>"},
        {"set transaction snapshot", T::SetTransaction{{}, "00000003-0000001B-1", TransactionScope::Session},
         "<error: SET TRANSACTION: not supported in SQLite>"},
        {"lock", T::Lock{{LockTableDef{SchemaRef{"t"}, false, LockMode::Exclusive}}, true},
         "<error: LOCK TABLE: not supported in SQLite (use BEGIN EXCLUSIVE)>"},
        {"prepare transaction", T::PrepareTransaction{"tx1"}, "<error: PREPARE TRANSACTION: not supported in SQLite>"},
        {"commit prepared", T::CommitPrepared{"tx1"}, "<error: COMMIT PREPARED: not supported in SQLite>"},
        {"rollback prepared", T::RollbackPrepared{"tx1"}, "<error: ROLLBACK PREPARED: not supported in SQLite>"},
        {"custom", T::Custom(OpaqueTransaction()), "<error: Custom TCL: not supported by SqliteRenderer>"},
    };
    // The error text is feature, colon, message, and the LOCK TABLE message points to BEGIN
    // EXCLUSIVE as the SQLite substitute.
    for (const Case& c : cases) EXPECT_EQ(render(c.stmt), c.expected) << c.name;
}

TEST(SqliteTransactions, RenderTransactionWritesIntoTheGivenContext) {
    const SqliteRenderer lite(ParamStyle::QMark);
    RenderCtx ctx(ParamStyle::QMark);
    // Text already in the context shows that render_transaction appends; the expected result has a
    // space inserted before SAVEPOINT.
    ctx.write("X;");
    ASSERT_TRUE(lite.render_transaction(T::Savepoint{"s"}, ctx));
    EXPECT_EQ(ctx.sql, R"(X; SAVEPOINT "s")");

    auto refused = lite.render_transaction(T::Lock{}, ctx);
    ASSERT_FALSE(refused);
    // A refusal compares equal to an error built from the same feature and message, which is the
    // pair the first tests see as "LOCK TABLE: not supported…".
    EXPECT_EQ(refused.error(), RenderError::unsupported("LOCK TABLE", "not supported in SQLite (use BEGIN EXCLUSIVE)"));
}

}  // namespace
}  // namespace kestro
