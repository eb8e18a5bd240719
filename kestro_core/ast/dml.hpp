/*
 * MutationStmt holds an insert, update, delete or custom mutation in its variant node, using the
 * same implicit forwarding constructor as the other wrappers. Each statement can carry CTEs and
 * RETURNING columns; an insert takes its rows from an InsertSource and may carry a list of ON
 * CONFLICT clauses, each an optional target and an action. Filters are optional Conditions, and
 * child queries are boxed so copies stay deep.
 */
#pragma once
// Data mutations: INSERT, UPDATE, DELETE. Some fields are read by only one
// dialect (OVERRIDING by PostgreSQL; conflict resolution and UPDATE/DELETE
// ORDER BY, LIMIT, OFFSET by SQLite); each renderer ignores the others.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "kestro_core/ast/query.hpp"

namespace kestro {

using Assignment = std::pair<std::string, Expr>;

// An insert's rows: literal value rows, a boxed SELECT, or the empty tag DefaultValues.
struct InsertSource {
    struct Values { std::vector<std::vector<Expr>> rows; };  // rows follow the column list
    using Select = Box<QueryStmt>;
    struct DefaultValues {};
    using Node = std::variant<Values, Select, DefaultValues>;
    Node node;

    template <class N, class = std::enable_if_t<std::is_constructible_v<Node, N&&> &&
                                                !std::is_same_v<std::decay_t<N>, InsertSource>>>
    InsertSource(N&& n) : node(std::forward<N>(n)) {}
};

enum class OverridingKind : std::uint8_t { System, User };

// SQLite's conflict algorithm: INSERT OR ..., UPDATE OR ...
enum class ConflictResolution : std::uint8_t { Rollback, Abort, Fail, Ignore, Replace };

// Either a column list with an optional predicate, or a constraint named directly.
struct ConflictTarget {
    struct Columns {
        std::vector<std::string> columns;
        std::optional<Conditions> where_clause;  // partial-index predicate
    };
    struct OnConstraint { std::string name; };
    using Node = std::variant<Columns, OnConstraint>;
    Node node;

    template <class N, class = std::enable_if_t<std::is_constructible_v<Node, N&&> &&
                                                !std::is_same_v<std::decay_t<N>, ConflictTarget>>>
    ConflictTarget(N&& n) : node(std::forward<N>(n)) {}
};

struct ConflictAction {
    struct DoNothing {};
    // Column/expression assignments like UPDATE's SET list, with an optional filter.
    struct DoUpdate {
        std::vector<Assignment> assignments;
        std::optional<Conditions> where_clause;
    };
    using Node = std::variant<DoNothing, DoUpdate>;
    Node node;

    template <class N, class = std::enable_if_t<std::is_constructible_v<Node, N&&> &&
                                                !std::is_same_v<std::decay_t<N>, ConflictAction>>>
    ConflictAction(N&& n) : node(std::forward<N>(n)) {}
};

// target is optional, so a clause may hold an action with no conflict target.
struct OnConflictDef {
    std::optional<ConflictTarget> target;
    ConflictAction action;
};

struct InsertStmt {
    std::optional<std::vector<CteDef>> ctes;
    SchemaRef table;
    std::optional<std::vector<std::string>> columns;
    std::optional<OverridingKind> overriding;
    InsertSource source;
    // A list, so one insert can carry several ON CONFLICT clauses.
    std::optional<std::vector<OnConflictDef>> on_conflict;
    std::optional<std::vector<SelectColumn>> returning;
    std::optional<ConflictResolution> conflict_resolution;
};

struct UpdateStmt {
    std::optional<std::vector<CteDef>> ctes;
    bool only = false;
    SchemaRef table;
    std::vector<Assignment> assignments;
    std::optional<std::vector<TableSource>> from;
    // This where_clause, and DeleteStmt's, are the only parts of a mutation the bench lowers for
    // SQLite.
    std::optional<Conditions> where_clause;
    std::optional<std::vector<SelectColumn>> returning;
    std::optional<std::vector<OrderByDef>> order_by;
    // limit and offset are unsigned 64-bit and unset by default.
    std::optional<std::uint64_t> limit;
    std::optional<std::uint64_t> offset;
    std::optional<ConflictResolution> conflict_resolution;
};

struct DeleteStmt {
    std::optional<std::vector<CteDef>> ctes;
    bool only = false;
    SchemaRef table;
    std::optional<std::vector<TableSource>> using_;
    std::optional<Conditions> where_clause;
    std::optional<std::vector<SelectColumn>> returning;
    std::optional<std::vector<OrderByDef>> order_by;
    std::optional<std::uint64_t> limit;
    std::optional<std::uint64_t> offset;
};

struct MutationStmt {
    using Insert = InsertStmt;
    using Update = UpdateStmt;
    using Delete = DeleteStmt;
    using Custom = CustomBox<CustomMutation>;
    using Node = std::variant<Insert, Update, Delete, Custom>;
    Node node;

    template <class N, class = std::enable_if_t<std::is_constructible_v<Node, N&&> &&
                                                !std::is_same_v<std::decay_t<N>, MutationStmt>>>
    MutationStmt(N&& n) : node(std::forward<N>(n)) {}
};

}  // namespace kestro
