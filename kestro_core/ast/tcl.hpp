/*
 * Transaction control and table locks as data. TransactionStmt is one std::variant whose
 * alternatives each keep only their own options. Begin and SetTransaction share TransactionMode, a
 * pair of a kind and an isolation level.
 */
#pragma once
// Transaction control and explicit table locks.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kestro_core/ast/common.hpp"
#include "kestro_core/ast/custom.hpp"

namespace kestro {

enum class IsolationLevel : std::uint8_t { ReadUncommitted, ReadCommitted, RepeatableRead, Serializable };

// One byte wide: the isolation level rides along with its kind.
struct TransactionMode {
    enum class Kind : std::uint8_t { IsolationLevel, ReadOnly, ReadWrite, Deferrable, NotDeferrable };
    Kind kind = Kind::ReadWrite;
    // Only Kind::IsolationLevel reads this; of() fills it with ReadCommitted for the other kinds.
    kestro::IsolationLevel level = kestro::IsolationLevel::ReadCommitted;  // for Kind::IsolationLevel

    static TransactionMode isolation(kestro::IsolationLevel l) { return {Kind::IsolationLevel, l}; }
    // of(Kind::IsolationLevel) gives an isolation mode at ReadCommitted; use isolation() to choose
    // a level.
    static TransactionMode of(Kind k) { return {k, kestro::IsolationLevel::ReadCommitted}; }
};

enum class SqliteBeginBehavior : std::uint8_t { Deferred, Immediate, Exclusive };

enum class TransactionScope : std::uint8_t { Session, Transaction };

enum class LockMode : std::uint8_t {
    AccessShare, RowShare, RowExclusive, ShareUpdateExclusive, Share, ShareRowExclusive,
    Exclusive, AccessExclusive,
};

struct LockTableDef {
    SchemaRef table;  // the alias is carried but never written
    bool only = false;
    LockMode mode = LockMode::AccessExclusive;
};

struct TransactionStmt {
    struct Begin {
        // An absent list and an empty list are distinct states here.
        std::optional<std::vector<TransactionMode>> modes;
        std::optional<SqliteBeginBehavior> sqlite_behavior;
    };
    struct Commit { bool and_chain = false; };
    struct Rollback {
        // Absent rolls back the whole transaction; present rolls back to the named savepoint.
        std::optional<std::string> to_savepoint;
        bool and_chain = false;
    };
    struct Savepoint { std::string name; };
    struct ReleaseSavepoint { std::string name; };
    struct SetTransaction {
        std::vector<TransactionMode> modes;
        std::optional<std::string> snapshot;  // replaces the mode list when present
        TransactionScope scope = TransactionScope::Transaction;
    };
    struct Lock {
        // One statement can lock several tables, all with the same nowait choice; each table has
        // its own mode and ONLY flag.
        std::vector<LockTableDef> tables;
        bool nowait = false;
    };
    // The three prepared-transaction commands carry only the transaction id as text.
    struct PrepareTransaction { std::string id; };
    struct CommitPrepared { std::string id; };
    struct RollbackPrepared { std::string id; };
    using Custom = CustomBox<CustomTransaction>;

    using Node = std::variant<Begin, Commit, Rollback, Savepoint, ReleaseSavepoint, SetTransaction,
                              Lock, PrepareTransaction, CommitPrepared, RollbackPrepared, Custom>;
    Node node;

    template <class N, class = std::enable_if_t<std::is_constructible_v<Node, N&&> &&
                                                !std::is_same_v<std::decay_t<N>, TransactionStmt>>>
    TransactionStmt(N&& n) : node(std::forward<N>(n)) {}
};

}  // namespace kestro
