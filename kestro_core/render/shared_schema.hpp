#pragma once
// Schema and transaction forms that PostgreSQL and SQLite write alike.
//
// Each form takes the calling renderer, so that nested parts (column types,
// expressions, conditions, constraints) go back through that renderer's own
// operations, and a `SchemaForms` table saying which clauses the dialect
// writes where the two differ in one piece. A dialect that lacks a clause
// simply leaves it out; refusals belong to the dialect's callbacks or to its
// own dispatch.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestro_core/ast/ast.hpp"
#include "kestro_core/error.hpp"
#include "kestro_core/render/render_ctx.hpp"
#include "kestro_core/render/renderer.hpp"

namespace kestro::shared {

// Visitor built from lambdas, one per variant alternative.
template <class... Fs>
struct Overloaded : Fs... {
    using Fs::operator()...;
};

// --- Refusals both dialects share -------------------------------------------

RenderError custom_schema_mutation_error();
RenderError custom_constraint_error();
RenderError custom_field_type_error();
RenderError decimal_scale_error();
// "Custom TCL", naming the renderer that refuses it.
RenderError custom_transaction_error(std::string_view renderer_name);

// --- What a dialect writes ----------------------------------------------------

struct SchemaForms {
    // Statements.
    bool cascade = false;                  // CASCADE on DROP TABLE, DROP COLUMN, DROP INDEX
    bool column_existence_checks = false;  // ADD COLUMN IF NOT EXISTS, DROP COLUMN IF EXISTS
    bool concurrently = false;             // CREATE INDEX / DROP INDEX CONCURRENTLY

    // Column types. Array and vector types are the dialect's own (they may
    // refuse); both callbacks are required.
    std::string_view decimal_keyword;
    RenderResult<> (*array_type)(const Renderer& r, const FieldType& element, RenderCtx& ctx) = nullptr;
    RenderResult<> (*vector_type)(std::int64_t dimensions, RenderCtx& ctx) = nullptr;

    // Column definitions.
    bool storage_options = false;    // STORAGE and COMPRESSION
    bool identity = false;           // GENERATED ... AS IDENTITY (...)
    bool default_in_parens = false;  // DEFAULT (expr), by paren_open, rather than DEFAULT expr
    bool virtual_generated = false;  // VIRTUAL for a generated column that is not stored; else always STORED
    // The body of GENERATED ALWAYS AS (...); null means the renderer's render_expr.
    RenderResult<> (*generated_expr)(const Renderer& r, const Expr& expr, RenderCtx& ctx) = nullptr;

    // Table constraints.
    bool include_lists = false;            // INCLUDE (...) of PRIMARY KEY, UNIQUE and CREATE INDEX
    bool nulls_not_distinct = false;       // NULLS NOT DISTINCT of UNIQUE and CREATE INDEX
    bool partial_unique_as_index = false;  // a UNIQUE with a condition writes nothing: it becomes an index
    bool match_type = false;               // MATCH FULL / PARTIAL / SIMPLE
    // REFERENCES names the parent table alone: a dialect whose foreign keys
    // can only point into the child's own schema takes no qualifier there.
    bool unqualified_references = false;
    bool no_inherit = false;               // CHECK (...) NO INHERIT
    // Written after ON DELETE / ON UPDATE; required.
    RenderResult<> (*referential_action)(const ReferentialAction& action, RenderCtx& ctx) = nullptr;
    // An exclusion constraint after its optional name; required (it may refuse).
    RenderResult<> (*exclusion)(const Renderer& r, const ConstraintDef::Exclusion& exclusion,
                                RenderCtx& ctx) = nullptr;

    // Indexes.
    bool access_method = false;     // USING method; a method other than btree also drops column ordering
    bool operator_classes = false;  // operator classes and NULLS FIRST / LAST of index columns
    bool index_storage = false;     // WITH (...) and TABLESPACE of CREATE INDEX
    // CREATE INDEX "schema"."index" ON "table": the schema qualifies the index
    // name, and the table is named alone (SQLite's form).
    bool index_schema_on_name = false;
};

// --- Names and lists ----------------------------------------------------------

// The namespace quoted and ".", when present, then the name quoted.
void write_qualified_name(RenderCtx& ctx, const std::optional<std::string>& namespace_, std::string_view name);
// A table of a schema statement; its alias is never written.
void write_table(RenderCtx& ctx, const SchemaRef& table);
// "(", the names quoted and separated by ", ", ")".
void write_ident_list(RenderCtx& ctx, const std::vector<std::string>& names);
// "WITH (key = value, ...)", keys and values verbatim. An absent or empty
// list writes nothing: "WITH ()" is not SQL, and an empty mapping means no
// parameters.
void write_storage_parameters(RenderCtx& ctx,
                              const std::optional<std::vector<std::pair<std::string, std::string>>>& params);
// "INCLUDE (...)" of a covering index or constraint; nothing when absent or empty.
void write_include(RenderCtx& ctx, const std::optional<std::vector<std::string>>& include);
// "CONSTRAINT" and the name quoted, when the constraint is named.
void write_constraint_name(RenderCtx& ctx, const std::optional<std::string>& name);
// The keyword of a referential action, without its column list.
void write_referential_action_keyword(RenderCtx& ctx, ReferentialAction::Kind kind);

// Writes ", " before every element but the first of a list whose elements
// come from several sources (columns, LIKE clauses, constraints).
class ListSeparator {
public:
    void next(RenderCtx& ctx) {
        if (started_) ctx.comma();
        started_ = true;
    }

private:
    bool started_ = false;
};

// --- Types, columns, constraints, indexes ------------------------------------

RenderResult<> render_field_type(const Renderer& r, const FieldType& type, RenderCtx& ctx, const SchemaForms& forms);
RenderResult<> render_column_def(const Renderer& r, const ColumnDef& column, RenderCtx& ctx, const SchemaForms& forms);
// "GENERATED ALWAYS|BY DEFAULT AS IDENTITY" and the sequence options given.
void write_identity_clause(RenderCtx& ctx, const IdentityDef& identity);
RenderResult<> render_constraint(const Renderer& r, const ConstraintDef& constraint, RenderCtx& ctx,
                                 const SchemaForms& forms);

// A column name quoted, or an expression in parentheses.
RenderResult<> render_index_expr(const Renderer& r, const IndexExpr& expr, RenderCtx& ctx);
// The expression, then "COLLATE" and the collation quoted, then the
// operator class (null: none) as a keyword.
RenderResult<> render_index_element(const Renderer& r, const IndexExpr& expr,
                                    const std::optional<std::string>& collation, const std::string* opclass,
                                    RenderCtx& ctx);
// The columns of an index separated by ", ". `method` is the index's access
// method; it decides whether direction and nulls order are written.
RenderResult<> render_index_columns(const Renderer& r, const std::vector<IndexColumnDef>& columns,
                                    const std::optional<std::string>& method, RenderCtx& ctx,
                                    const SchemaForms& forms);
// The index name quoted, the method, the columns in parentheses.
RenderResult<> render_index_def(const Renderer& r, const IndexDef& index, RenderCtx& ctx, const SchemaForms& forms);

// --- Statements ---------------------------------------------------------------

void render_drop_table(const SchemaMutationStmt::DropTable& stmt, RenderCtx& ctx, const SchemaForms& forms);
void render_rename_table(const SchemaMutationStmt::RenameTable& stmt, RenderCtx& ctx);
RenderResult<> render_add_column(const Renderer& r, const SchemaMutationStmt::AddColumn& stmt, RenderCtx& ctx,
                                 const SchemaForms& forms);
void render_drop_column(const SchemaMutationStmt::DropColumn& stmt, RenderCtx& ctx, const SchemaForms& forms);
void render_rename_column(const SchemaMutationStmt::RenameColumn& stmt, RenderCtx& ctx);
RenderResult<> render_create_index(const Renderer& r, const SchemaMutationStmt::CreateIndex& stmt, RenderCtx& ctx,
                                   const SchemaForms& forms);
// The index name alone: an index is never qualified by its table's namespace.
void render_drop_index(const SchemaMutationStmt::DropIndex& stmt, RenderCtx& ctx, const SchemaForms& forms);

// --- Transactions -------------------------------------------------------------

// "COMMIT", then "AND CHAIN" when asked and the dialect has it.
void render_commit(const TransactionStmt::Commit& stmt, RenderCtx& ctx, bool and_chain_supported);
// "ROLLBACK", "TO SAVEPOINT" and the name when given, then "AND CHAIN" when
// asked and the dialect has it.
void render_rollback(const TransactionStmt::Rollback& stmt, RenderCtx& ctx, bool and_chain_supported);
void render_savepoint(const TransactionStmt::Savepoint& stmt, RenderCtx& ctx);
void render_release_savepoint(const TransactionStmt::ReleaseSavepoint& stmt, RenderCtx& ctx);
// COMMIT, ROLLBACK, SAVEPOINT or RELEASE SAVEPOINT by the forms above, which
// cannot fail; false, with nothing written, for any other statement.
bool render_transaction_end_or_savepoint(const TransactionStmt& stmt, RenderCtx& ctx, bool and_chain_supported);

}  // namespace kestro::shared
