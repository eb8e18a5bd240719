/*
 * Definitions that come in several forms (FieldType, ConstraintDef, IndexExpr, SchemaMutationStmt)
 * hold a std::variant in their member node and take an implicit forwarding constructor that
 * accepts whatever the variant accepts except the wrapper type itself, so a bare alternative
 * converts to the wrapper while copies and moves still use the implicit copy and move
 * constructors. Nested children sit in Box and user extensions in CustomBox, both of which copy
 * deeply, so a copied statement shares no node with its source. The remaining types are plain
 * aggregates whose optional fields stay unset unless filled in.
 */
#pragma once
// Schema statements: one SchemaMutationStmt per SQL statement, and the table,
// column, type, constraint and index definitions they carry.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "kestro_core/ast/query.hpp"

namespace kestro {

// A column type in one of six forms; Array boxes its element type, which can itself be an Array,
// so nesting depth is not limited here.
struct FieldType {
    using Scalar = std::string;  // written verbatim, e.g. "jsonb"
    // A type name plus its arguments kept as strings, e.g. name "varchar" with params {"255"}.
    struct Parameterized {
        std::string name;
        std::vector<std::string> params;
    };
    using Array = Box<FieldType>;
    struct Vector { std::int64_t dimensions = 0; };
    // precision and scale are optional independently, so a scale without a precision can be built.
    struct Decimal {
        std::optional<std::uint32_t> precision;
        std::optional<std::uint32_t> scale;
    };
    using Custom = CustomBox<CustomFieldType>;

    using Node = std::variant<Scalar, Parameterized, Array, Vector, Decimal, Custom>;
    Node node;

    FieldType() = default;  // an empty Scalar name, to be filled in
    // Implicit, so a string, Decimal or other alternative can be passed where a FieldType is
    // expected; excluding FieldType itself keeps copies and moves on the implicit constructors
    // instead of this template.
    template <class N, class = std::enable_if_t<std::is_constructible_v<Node, N&&> &&
                                                !std::is_same_v<std::decay_t<N>, FieldType>>>
    FieldType(N&& n) : node(std::forward<N>(n)) {}
};

// Every sequence option is optional and independent of the others; always and cycle default to
// false, giving BY DEFAULT without CYCLE.
struct IdentityDef {
    bool always = false;  // GENERATED ALWAYS rather than BY DEFAULT
    std::optional<std::int64_t> start;
    std::optional<std::int64_t> increment;
    std::optional<std::int64_t> min_value;
    std::optional<std::int64_t> max_value;
    std::optional<std::int64_t> cache;
    bool cycle = false;
};

struct GeneratedColumn {
    Expr expr;
    bool stored = true;
};

// default_, identity and generated are separate optionals; this struct does not stop more than one
// of them from being set, nor not_null from combining with any of them.
struct ColumnDef {
    std::string name;
    FieldType field_type;
    bool not_null = false;
    std::optional<Expr> default_;
    std::optional<IdentityDef> identity;
    std::optional<GeneratedColumn> generated;
    std::optional<std::string> collation;
    std::optional<std::string> storage;
    std::optional<std::string> compression;
};

struct ReferentialAction {
    enum class Kind : std::uint8_t { NoAction, Restrict, Cascade, SetNull, SetDefault };
    Kind kind = Kind::NoAction;
    std::optional<std::vector<std::string>> columns;  // SetNull / SetDefault only
};

enum class MatchType : std::uint8_t { Full, Partial, Simple };

// Both flags default to false; initially_deferred set without deferrable is not rejected here.
struct DeferrableDef {
    bool deferrable = false;
    bool initially_deferred = false;
};

struct ExclusionElement {
    std::string column;
    std::string op;  // written after WITH
};

// Every alternative except Custom carries its own optional name; Check requires its condition
// while Unique and Exclusion take an optional one.
struct ConstraintDef {
    struct PrimaryKey {
        std::optional<std::string> name;
        std::vector<std::string> columns;
        std::optional<std::vector<std::string>> include;
    };
    struct ForeignKey {
        std::optional<std::string> name;
        std::vector<std::string> columns;
        SchemaRef ref_table;
        std::vector<std::string> ref_columns;
        std::optional<ReferentialAction> on_delete;
        std::optional<ReferentialAction> on_update;
        std::optional<MatchType> match_type;
        std::optional<DeferrableDef> deferrable;
    };
    struct Unique {
        std::optional<std::string> name;
        std::vector<std::string> columns;
        std::optional<std::vector<std::string>> include;
        std::optional<bool> nulls_distinct;  // false: NULLS NOT DISTINCT
        std::optional<Conditions> condition;  // partial unique constraint
    };
    struct Check {
        std::optional<std::string> name;
        Conditions condition;
        bool no_inherit = false;
    };
    struct Exclusion {
        std::optional<std::string> name;
        std::string index_method;
        std::vector<ExclusionElement> elements;
        std::optional<Conditions> condition;
    };
    using Custom = CustomBox<CustomConstraint>;

    using Node = std::variant<PrimaryKey, ForeignKey, Unique, Check, Exclusion, Custom>;
    Node node;

    // Same implicit forwarding constructor as FieldType's, with ConstraintDef itself excluded.
    template <class N, class = std::enable_if_t<std::is_constructible_v<Node, N&&> &&
                                                !std::is_same_v<std::decay_t<N>, ConstraintDef>>>
    ConstraintDef(N&& n) : node(std::forward<N>(n)) {}
    ConstraintDef() = default;  // an empty primary key, to be replaced
};

// A column name (written quoted) or an expression (written in parentheses).
struct IndexExpr {
    using Column = std::string;
    using Node = std::variant<Column, Expr>;
    Node node;

    IndexExpr() = default;  // an empty column name, to be filled in
    template <class N, class = std::enable_if_t<std::is_constructible_v<Node, N&&> &&
                                                !std::is_same_v<std::decay_t<N>, IndexExpr>>>
    IndexExpr(N&& n) : node(std::forward<N>(n)) {}
};

// Per-column index options, each independently optional.
struct IndexColumnDef {
    IndexExpr expr;
    std::optional<std::string> collation;
    std::optional<std::string> opclass;
    std::optional<OrderDir> direction;
    std::optional<NullsOrder> nulls;
};

// columns are the index elements in order; nulls_distinct is three-state: unset, true or false.
struct IndexDef {
    std::string name;
    std::vector<IndexColumnDef> columns;
    bool unique = false;
    std::optional<std::string> index_type;  // access method after USING
    std::optional<std::vector<std::string>> include;
    std::optional<Conditions> condition;  // partial index
    // Storage parameters as ordered name/value pairs; duplicate names are neither merged nor
    // rejected here.
    std::optional<std::vector<std::pair<std::string, std::string>>> parameters;
    std::optional<std::string> tablespace;
    std::optional<bool> nulls_distinct;
};

enum class PartitionStrategy : std::uint8_t { Range, List, Hash };

// Reuses IndexExpr, so a partition key is either a column name or a parenthesized expression.
struct PartitionColumnDef {
    IndexExpr expr;
    std::optional<std::string> collation;
    std::optional<std::string> opclass;
};

struct PartitionByDef {
    // strategy defaults to Range.
    PartitionStrategy strategy = PartitionStrategy::Range;
    std::vector<PartitionColumnDef> columns;
};

enum class LikeOptionKind : std::uint8_t {
    Comments, Compression, Constraints, Defaults, Generated, Identity, Indexes, Statistics,
    Storage, All,
};

// A default-constructed option means INCLUDING ALL.
struct LikeOption {
    bool including = true;  // INCLUDING rather than EXCLUDING
    LikeOptionKind kind = LikeOptionKind::All;
};

struct LikeTableDef {
    SchemaRef source;
    std::vector<LikeOption> options;
};

enum class OnCommitAction : std::uint8_t { PreserveRows, DeleteRows, Drop };

// A table definition.
struct SchemaDef {
    std::string name;
    std::optional<std::string> namespace_;
    std::vector<ColumnDef> columns;
    // An absent list and an empty list are distinct values of these optionals.
    std::optional<std::vector<ConstraintDef>> constraints;
    std::optional<std::vector<IndexDef>> indexes;  // never written inside CREATE TABLE
    std::optional<std::vector<LikeTableDef>> like;
};

// One alternative per statement kind plus Custom; the table-level kinds name their target through
// a SchemaRef, while the extension and collation kinds carry a bare name.
struct SchemaMutationStmt {
    struct CreateTable {
        SchemaDef schema;
        bool if_not_exists = false;
        bool temporary = false;
        bool unlogged = false;
        // without_rowid and strict correspond to SQLite table options; both default to false.
        bool without_rowid = false;
        bool strict = false;
        // tablespace through on_commit correspond to PostgreSQL CREATE TABLE clauses and stay
        // unset by default.
        std::optional<std::string> tablespace;
        std::optional<PartitionByDef> partition_by;
        std::optional<std::vector<SchemaRef>> inherits;
        std::optional<std::string> using_;
        std::optional<std::vector<std::pair<std::string, std::string>>> with_options;
        std::optional<OnCommitAction> on_commit;
    };
    struct DropTable {
        SchemaRef table;
        bool if_exists = false;
        bool cascade = false;
    };
    struct RenameTable {
        SchemaRef table;
        std::string new_name;
    };
    struct TruncateTable {
        SchemaRef table;
        bool restart_identity = false;
        bool cascade = false;
    };
    struct AddColumn {
        SchemaRef table;
        // Boxed, so the column definition is copied deeply along with the statement.
        Box<ColumnDef> column;
        bool if_not_exists = false;
    };
    struct DropColumn {
        SchemaRef table;
        std::string column;
        bool if_exists = false;
        bool cascade = false;
    };
    struct RenameColumn {
        SchemaRef table;
        std::string old_name;
        std::string new_name;
    };
    struct AlterColumnType {
        SchemaRef table;
        std::string column;
        FieldType new_type;
        // Optional USING expression that computes each row's converted value.
        std::optional<Expr> using_;
    };
    struct AlterColumnDefault {
        SchemaRef table;
        std::string column;
        std::optional<Expr> default_;  // absent: DROP DEFAULT
    };
    struct AlterColumnNullability {
        SchemaRef table;
        std::string column;
        bool not_null = false;
    };
    struct AddConstraint {
        SchemaRef table;
        ConstraintDef constraint;
        bool not_valid = false;
    };
    struct DropConstraint {
        SchemaRef table;
        std::string constraint_name;
        bool if_exists = false;
        bool cascade = false;
    };
    struct RenameConstraint {
        SchemaRef table;
        std::string old_name;
        std::string new_name;
    };
    struct ValidateConstraint {
        SchemaRef table;
        std::string constraint_name;
    };
    struct CreateIndex {
        SchemaRef table;
        IndexDef index;
        bool if_not_exists = false;
        bool concurrently = false;
    };
    struct DropIndex {
        SchemaRef table;
        std::string index_name;
        bool if_exists = false;
        bool concurrently = false;
        bool cascade = false;
    };
    struct CreateExtension {
        std::string name;
        std::optional<std::string> schema;
        std::optional<std::string> version;
        bool if_not_exists = false;
        bool cascade = false;
    };
    struct DropExtension {
        std::string name;
        bool if_exists = false;
        bool cascade = false;
    };
    struct CreateCollation {
        std::string name;
        bool if_not_exists = false;
        std::optional<std::string> locale;
        std::optional<std::string> lc_collate;
        std::optional<std::string> lc_ctype;
        std::optional<std::string> provider;
        std::optional<bool> deterministic;
        std::optional<std::string> from_collation;  // copy instead of the option list
    };
    struct DropCollation {
        std::string name;
        bool if_exists = false;
        bool cascade = false;
    };
    using Custom = CustomBox<CustomSchemaMutation>;

    using Node = std::variant<CreateTable, DropTable, RenameTable, TruncateTable, AddColumn,
                              DropColumn, RenameColumn, AlterColumnType, AlterColumnDefault,
                              AlterColumnNullability, AddConstraint, DropConstraint,
                              RenameConstraint, ValidateConstraint, CreateIndex, DropIndex,
                              CreateExtension, DropExtension, CreateCollation, DropCollation,
                              Custom>;
    Node node;

    // Same implicit forwarding constructor as the other wrappers; the in-place constructor below
    // builds a chosen alternative from its own arguments without a temporary statement.
    template <class N, class = std::enable_if_t<std::is_constructible_v<Node, N&&> &&
                                                !std::is_same_v<std::decay_t<N>, SchemaMutationStmt>>>
    SchemaMutationStmt(N&& n) : node(std::forward<N>(n)) {}
    // Builds alternative N in place.
    template <class N, class... A>
    explicit SchemaMutationStmt(std::in_place_type_t<N> kind, A&&... args)
        : node(kind, std::forward<A>(args)...) {}
};

}  // namespace kestro
