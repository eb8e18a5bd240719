// Lock command objects of the host package: a LOCK TABLE statement for
// tables, or a SELECT of PostgreSQL's advisory-lock functions for
// application-defined keys. Combinations that PostgreSQL cannot honour as
// asked are refused rather than approximated.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "sql/extract/extract.hpp"

namespace sql_core::extract {

using kestro::Expr;

namespace {

// One locked object: a table or an advisory key.
struct LockRefInner {
    using Table = kestro::SchemaRef;
    struct Advisory { std::string key; };
    std::variant<Table, Advisory> node;
};

// Raises an unsupported-feature SqlGenError and hands back its unexpected value. Callers either
// return it as it is, or drop it and return failed_at so that the failure is recorded under a
// field name.
std::unexpected<Raised> unsupported(std::string message) {
    return raise_sql_error(SqlGenError::unsupported_feature(std::move(message)));
}

// Reads obj.reference and chooses by the qualified name of its type. A SchemaReference becomes a
// table and a LockIdentifier becomes an advisory key holding its `key` text. Any other type is
// refused, and failures are recorded under "reference".
Ex<LockRefInner> extract_lock_reference_inner(PyObject* obj) {
    SQL_TRY_ASSIGN_AT("reference", reference, attr<"reference">(obj));
    const std::string_view type = type_qualname(reference.get());
    if (type == "SchemaReference") {
        SQL_TRY_ASSIGN_AT("reference", table, extract_schema_ref(reference.get()));
        return LockRefInner{std::move(table)};
    }
    if (type == "LockIdentifier") {
        SQL_TRY_ASSIGN_AT("reference", key, read_string<"key">(reference.get()));
        return LockRefInner{LockRefInner::Advisory{std::move(key)}};
    }
    std::string message = "Unsupported LockReference.reference type: ";
    message.append(type);
    unsupported(std::move(message));
    return failed_at("reference");
}

// The settings of a command, as their enumeration value texts.
struct LockSettings {
    // Each setting holds the value text as read_enum gave it. It is compared exactly against
    // upper-case spellings such as "ACQUIRE" or "NOWAIT".
    std::string action;
    std::string mode;
    std::string parameter;
    std::string scope;
    std::optional<double> timeout;
};

// Accepts only ACQUIRE, since table locks end with the transaction. Maps SHARED to Share and
// EXCLUSIVE to Exclusive, and sets nowait only for NOWAIT. Scope and timeout are not read here.
Ex<LockStmt> build_table_lock(const LockSettings& s, std::vector<LockRefInner>&& refs) {
    if (s.action != "ACQUIRE") {
        unsupported("LOCK TABLE cannot be explicitly released; tables unlock on transaction end");
        return failed_at("action");
    }
    kestro::LockMode mode;
    if (s.mode == "SHARED") {
        mode = kestro::LockMode::Share;
    } else if (s.mode == "EXCLUSIVE") {
        mode = kestro::LockMode::Exclusive;
    } else {
        unsupported("LOCK TABLE mode=" + s.mode + " not supported");
        return failed_at("mode");
    }
    kestro::TransactionStmt::Lock lock;
    lock.tables.reserve(refs.size());
    for (LockRefInner& ref : refs)
        lock.tables.push_back(kestro::LockTableDef{std::get<LockRefInner::Table>(std::move(ref.node)), false, mode});
    lock.nowait = s.parameter == "NOWAIT";
    return LockStmt(kestro::TransactionStmt(std::move(lock)));
}

// PostgreSQL's advisory-lock function for each supported combination.
struct AdvisoryFunction {
    std::string_view action, mode, parameter, scope, function;
};

// Looked up on all four settings at once. NOWAIT picks the pg_try_ functions and TRANSACTION scope
// picks the _xact_ ones. RELEASE rows exist only for SESSION scope, where WAIT and NOWAIT map to
// the same unlock function.
constexpr AdvisoryFunction kAdvisoryFunctions[] = {
    {"ACQUIRE", "SHARED", "WAIT", "TRANSACTION", "pg_advisory_xact_lock_shared"},
    {"ACQUIRE", "SHARED", "WAIT", "SESSION", "pg_advisory_lock_shared"},
    {"ACQUIRE", "SHARED", "NOWAIT", "TRANSACTION", "pg_try_advisory_xact_lock_shared"},
    {"ACQUIRE", "SHARED", "NOWAIT", "SESSION", "pg_try_advisory_lock_shared"},
    {"ACQUIRE", "EXCLUSIVE", "WAIT", "TRANSACTION", "pg_advisory_xact_lock"},
    {"ACQUIRE", "EXCLUSIVE", "WAIT", "SESSION", "pg_advisory_lock"},
    {"ACQUIRE", "EXCLUSIVE", "NOWAIT", "TRANSACTION", "pg_try_advisory_xact_lock"},
    {"ACQUIRE", "EXCLUSIVE", "NOWAIT", "SESSION", "pg_try_advisory_lock"},
    {"RELEASE", "SHARED", "WAIT", "SESSION", "pg_advisory_unlock_shared"},
    {"RELEASE", "SHARED", "NOWAIT", "SESSION", "pg_advisory_unlock_shared"},
    {"RELEASE", "EXCLUSIVE", "WAIT", "SESSION", "pg_advisory_unlock"},
    {"RELEASE", "EXCLUSIVE", "NOWAIT", "SESSION", "pg_advisory_unlock"},
};

// Checks the specific refusals first: a timeout, then SKIP_LOCKED, then releasing a
// transaction-scoped lock. Only after these does it search the table. For example, ACQUIRE,
// EXCLUSIVE, NOWAIT, SESSION picks pg_try_advisory_lock. A combination missing from the table is
// refused with all four settings named.
Ex<LockStmt> build_advisory_query(const LockSettings& s, std::vector<LockRefInner>&& refs) {
    if (s.timeout) {
        unsupported("PG advisory locks do not respect lock_timeout; use parameter=NOWAIT for non-blocking");
        return failed_at("timeout");
    }
    if (s.parameter == "SKIP_LOCKED") {
        unsupported("SKIP_LOCKED is not applicable to advisory locks");
        return failed_at("parameter");
    }
    if (s.action == "RELEASE" && s.scope == "TRANSACTION") {
        return unsupported(
            "RELEASE on a TRANSACTION-scoped advisory lock is invalid: pg_advisory_xact_lock "
            "auto-releases at commit/rollback and has no unlock counterpart");
    }
    const AdvisoryFunction* chosen = nullptr;
    for (const AdvisoryFunction& f : kAdvisoryFunctions) {
        if (f.action == s.action && f.mode == s.mode && f.parameter == s.parameter && f.scope == s.scope) {
            chosen = &f;
            break;
        }
    }
    if (!chosen) {
        return unsupported("advisory lock: action=" + s.action + ", mode=" + s.mode +
                           ", parameter=" + s.parameter + ", scope=" + s.scope + " not supported");
    }

    // The key is hashed by the server into the 64-bit lock number, so any
    // text works as a key and is bound like any other value.
    kestro::QueryStmt query;
    // Builds one unaliased select column per key, in reference order. Two keys give SELECT
    // f(hashtextextended(k1, 0)), f(hashtextextended(k2, 0)).
    query.columns.reserve(refs.size());
    for (LockRefInner& ref : refs) {
        std::vector<Expr> hash_args;
        hash_args.emplace_back(kestro::Value(kestro::Value::Text{
            std::move(std::get<LockRefInner::Advisory>(ref.node).key)}));
        // The fixed seed 0 makes the same key text always map to the same 64-bit lock number. This
        // lets a later RELEASE reach the lock taken by an earlier ACQUIRE.
        hash_args.emplace_back(kestro::Value(kestro::Value::Int{0}));
        std::vector<Expr> args;
        args.emplace_back(Expr::Func{"hashtextextended", std::move(hash_args)});
        query.columns.push_back(kestro::SelectColumn::ExprItem{
            Expr(Expr::Func{std::string(chosen->function), std::move(args)}), std::nullopt});
    }
    return LockStmt(std::move(query));
}

}  // namespace

// Reads the four settings and the optional timeout before any reference, so a bad setting fails
// before references are read. Then it chooses the lock form from the kinds of the references.
Ex<LockStmt> extract_lock_command(PyObject* obj) {
    SQL_TRY_ASSIGN(action, read_enum<"action">(obj));
    SQL_TRY_ASSIGN(mode, read_enum<"mode">(obj));
    SQL_TRY_ASSIGN(parameter, read_enum<"parameter">(obj));
    SQL_TRY_ASSIGN(scope, read_enum<"scope">(obj));
    SQL_TRY_ASSIGN(timeout, read_optional_f64<"timeout">(obj));
    const LockSettings settings{std::move(action), std::move(mode), std::move(parameter),
                                std::move(scope), timeout};

    // Each reference failure is recorded at its list index under "locked_objects".
    SQL_TRY_ASSIGN(refs, field<"locked_objects">(obj, [](PyObject* objects) {
        return extract_py_list(objects, extract_lock_reference_inner);
    }));
    // Tested on what was read, so a list emptied while its items were read
    // is refused too.
    if (refs.empty()) {
        raise_sql_error(SqlGenError::invalid_value("LockCommand.locked_objects cannot be empty"));
        return failed_at("locked_objects");
    }

    // Counts advisory references to choose the form. With three references, 3 advisory gives the
    // advisory query, 0 gives LOCK TABLE, and 1 or 2 is refused as mixed. Because an empty list
    // was refused above, advisory == refs.size() never holds for zero.
    std::size_t advisory = 0;
    for (const LockRefInner& ref : refs)
        if (std::holds_alternative<LockRefInner::Advisory>(ref.node)) ++advisory;
    if (advisory == refs.size()) return build_advisory_query(settings, std::move(refs));
    if (advisory == 0) return build_table_lock(settings, std::move(refs));
    unsupported("LockCommand with mixed LockIdentifier and SchemaReference targets is not supported");
    return failed_at("locked_objects");
}

}  // namespace sql_core::extract
