// SQLite DDL: schema statements, column definitions and types, table
// constraints and indexes. SQLite cannot alter columns or constraints in
// place; those statements are refused with the remedy. Forms written as
// PostgreSQL writes them come from kestro_core/render/shared_schema.

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "kestro_core/render/shared_expressions.hpp"
#include "kestro_core/render/shared_schema.hpp"
#include "kestro_sqlite/sqlite_renderer.hpp"

namespace kestro {

namespace {

RenderResult<> sqlite_array_type(const Renderer&, const FieldType&, RenderCtx&) {
    return fail(RenderError::unsupported("ArrayType", "SQLite does not support array types."));
}

RenderResult<> sqlite_vector_type(std::int64_t, RenderCtx&) {
    return fail(RenderError::unsupported("VectorType", "SQLite does not support vector types."));
}

// A generated column reads its own row: a field is the column and its JSON
// path, never qualified by a table.
RenderResult<> sqlite_generated_expr(const Renderer& r, const Expr& expr, RenderCtx& ctx) {
    const auto* field = expr.get_if<FieldRef>();
    if (!field) return r.render_expr(expr, ctx);
    write_field_ref(r, FieldRef{field->field, std::string(), std::nullopt}, ctx);
    return {};
}

RenderResult<> sqlite_referential_action(const ReferentialAction& action, RenderCtx& ctx) {
    shared::write_referential_action_keyword(ctx, action.kind);
    // An empty list names no column, as an absent one does.
    if (!action.columns || action.columns->empty()) return {};
    if (action.kind == ReferentialAction::Kind::SetNull)
        return fail(RenderError::unsupported("SetNullColumns", "SQLite does not support SET NULL with column list."));
    if (action.kind == ReferentialAction::Kind::SetDefault)
        return fail(
            RenderError::unsupported("SetDefaultColumns", "SQLite does not support SET DEFAULT with column list."));
    return {};
}

RenderResult<> sqlite_exclusion(const Renderer&, const ConstraintDef::Exclusion&, RenderCtx&) {
    return fail(RenderError::unsupported("ExclusionConstraint", "SQLite does not support EXCLUDE constraints."));
}

// What SQLite writes of the shared forms: no CASCADE, no existence checks on
// columns, no CONCURRENTLY, no identity clause (CREATE TABLE makes an
// AUTOINCREMENT key instead), no index methods, operator classes or storage.
// A unique constraint with a condition becomes a partial unique index after
// the table, as in PostgreSQL, rather than a constraint stricter than asked.
constexpr shared::SchemaForms kSqliteForms{
    .cascade = false,
    .column_existence_checks = false,
    .concurrently = false,
    .decimal_keyword = "DECIMAL_TEXT",
    .array_type = sqlite_array_type,
    .vector_type = sqlite_vector_type,
    .storage_options = false,
    .identity = false,
    .default_in_parens = true,
    .virtual_generated = true,
    .generated_expr = sqlite_generated_expr,
    .include_lists = false,
    .nulls_not_distinct = false,
    .partial_unique_as_index = true,
    .match_type = false,
    .unqualified_references = true,
    .no_inherit = false,
    .referential_action = sqlite_referential_action,
    .exclusion = sqlite_exclusion,
    .access_method = false,
    .operator_classes = false,
    .index_storage = false,
    .index_schema_on_name = true,
};

RenderError unsupported_alteration(std::string_view feature, std::string_view what) {
    return RenderError::unsupported(
        feature, "SQLite does not support " + std::string(what) + ". Use the 12-step table rebuild procedure.");
}

RenderError identity_error(const std::string& message) { return RenderError::unsupported("IdentityColumn", message); }

const ConstraintDef::Unique* partial_unique(const ConstraintDef& constraint) {
    const auto* unique = std::get_if<ConstraintDef::Unique>(&constraint.node);
    return unique && unique->condition ? unique : nullptr;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

// The identity column of a table, which SQLite writes as its
// INTEGER PRIMARY KEY AUTOINCREMENT; null when the table has none.
struct AutoIncrement {
    const ColumnDef* column = nullptr;
    // Declared INTEGER in place of its own integer type: only a column
    // declared exactly INTEGER is the rowid AUTOINCREMENT needs, and SQLite's
    // INTEGER holds every 64-bit value.
    bool as_integer = false;
};

RenderResult<AutoIncrement> find_autoincrement(const SchemaMutationStmt::CreateTable& stmt) {
    const SchemaDef& schema = stmt.schema;
    const ConstraintDef::PrimaryKey* pk = nullptr;
    if (schema.constraints) {
        for (const ConstraintDef& constraint : *schema.constraints) {
            pk = std::get_if<ConstraintDef::PrimaryKey>(&constraint.node);
            if (pk) break;
        }
    }
    AutoIncrement out;
    for (const ColumnDef& column : schema.columns) {
        if (!column.identity) continue;
        if (!pk || std::ranges::find(pk->columns, column.name) == pk->columns.end())
            return fail(identity_error(
                "SQLite requires identity columns to be PRIMARY KEY. Add a PrimaryKey constraint for this column."));
        if (!out.column) out.column = &column;
    }
    if (!out.column) return out;

    // AUTOINCREMENT hands out the next integer above every rowid the table
    // has had, never below 1: a start can be seeded, a step cannot.
    const IdentityDef& identity = *out.column->identity;
    if (identity.increment && *identity.increment != 1)
        return fail(identity_error("SQLite's AUTOINCREMENT always counts up by 1; an identity increment of " +
                                   std::to_string(*identity.increment) + " cannot be written."));
    if (identity.start && *identity.start < 1)
        return fail(identity_error("SQLite's AUTOINCREMENT numbers rows from 1 upward; an identity start of " +
                                   std::to_string(*identity.start) + " cannot be written."));

    // Each of these would otherwise be SQL that SQLite rejects.
    if (pk->columns.size() > 1)
        return fail(identity_error(
            "SQLite supports AUTOINCREMENT only on a single-column PRIMARY KEY. Make the identity column the only "
            "PrimaryKey column."));
    if (stmt.without_rowid)
        return fail(identity_error("SQLite does not support AUTOINCREMENT on WITHOUT ROWID tables."));
    if (out.column->generated)
        return fail(identity_error("SQLite does not allow a generated column as PRIMARY KEY."));
    static constexpr std::array<std::string_view, 8> kOtherIntegerTypes = {
        "int", "smallint", "bigint", "tinyint", "mediumint", "int2", "int4", "int8"};
    const auto* type = std::get_if<FieldType::Scalar>(&out.column->field_type.node);
    if (type && equals_ignoring_ascii_case(*type, "integer")) return out;
    if (type && std::ranges::any_of(kOtherIntegerTypes,
                                    [&](std::string_view name) { return equals_ignoring_ascii_case(*type, name); })) {
        out.as_integer = true;
        return out;
    }
    return fail(identity_error("SQLite supports AUTOINCREMENT only on an integer column."));
}

RenderResult<> sqlite_create_table(const SqliteRenderer& r, const SchemaMutationStmt::CreateTable& stmt,
                                   RenderCtx& ctx) {
    const SchemaDef& schema = stmt.schema;
    ctx.keyword("CREATE");
    if (stmt.temporary) ctx.keyword("TEMP");
    ctx.keyword("TABLE");
    if (stmt.if_not_exists) ctx.keyword("IF NOT EXISTS");
    shared::write_qualified_name(ctx, schema.namespace_, schema.name);

    auto autoincrement = find_autoincrement(stmt);
    if (!autoincrement) return fail(std::move(autoincrement.error()));
    const ColumnDef* key = autoincrement->column;

    ctx.paren_open();
    shared::ListSeparator elements;
    for (const ColumnDef& column : schema.columns) {
        elements.next(ctx);
        if (&column == key && autoincrement->as_integer) {
            ColumnDef integer_key = column;
            integer_key.field_type = FieldType(FieldType::Scalar("INTEGER"));
            KESTRO_TRY(r.render_column_def(integer_key, ctx));
        } else {
            KESTRO_TRY(r.render_column_def(column, ctx));
        }
        if (&column == key) ctx.keyword("PRIMARY KEY AUTOINCREMENT");
    }
    if (schema.constraints) {
        for (const ConstraintDef& constraint : *schema.constraints) {
            if (partial_unique(constraint)) continue;  // follows as its own CREATE UNIQUE INDEX
            // The key column already carries its primary key.
            const auto* pk = std::get_if<ConstraintDef::PrimaryKey>(&constraint.node);
            if (key && pk && pk->columns.size() == 1 && pk->columns.front() == key->name) continue;
            elements.next(ctx);
            KESTRO_TRY(r.render_constraint(constraint, ctx));
        }
    }
    ctx.paren_close();

    if (stmt.without_rowid) ctx.keyword("WITHOUT ROWID");
    if (stmt.without_rowid && stmt.strict) ctx.comma();
    if (stmt.strict) ctx.keyword("STRICT");
    return {};
}

// A unique constraint with a condition, as the partial unique index that
// expresses it in SQLite. An index needs a name, which only the constraint
// can give.
RenderResult<RenderedSql> sqlite_partial_unique_index(const SqliteRenderer& r,
                                                      const SchemaMutationStmt::CreateTable& stmt,
                                                      const ConstraintDef::Unique& constraint) {
    if (!constraint.name)
        return fail(RenderError::unsupported(
            "PartialUniqueConstraint",
            "SQLite writes a unique constraint with a condition as a unique index, which needs a name. Name the "
            "constraint."));
    SchemaMutationStmt::CreateIndex index{
        SchemaRef{stmt.schema.name, std::nullopt, stmt.schema.namespace_}, IndexDef{}, stmt.if_not_exists};
    index.index.name = *constraint.name;
    index.index.unique = true;
    for (const std::string& column : constraint.columns)
        index.index.columns.push_back(IndexColumnDef{IndexExpr(column)});
    index.index.condition = *constraint.condition;
    RenderCtx ctx(r.param_style);
    KESTRO_TRY(shared::render_create_index(r, index, ctx, kSqliteForms));
    return std::move(ctx).finish();
}

// ---- AUTOINCREMENT counters ------------------------------------------------------
// SQLite keeps the counter of every AUTOINCREMENT table of a schema as a row
// (name, seq) of that schema's sqlite_sequence table, which SQLite creates
// with the schema's first AUTOINCREMENT table and which cannot be created
// otherwise. The next key is one above seq and above every rowid in use.

// A probe table whose creation makes SQLite create sqlite_sequence in the
// schema, and whose drop leaves nothing else behind. CREATE without IF NOT
// EXISTS: should a table of this name exist, the statement fails rather than
// dropping it.
constexpr std::string_view kSequenceProbe = "kestro_sequence_probe";

RenderedSql schema_text(ParamStyle style, const std::function<void(RenderCtx&)>& write) {
    RenderCtx ctx(style);
    write(ctx);
    return std::move(ctx).finish();
}

void ensure_sequence_table(ParamStyle style, const std::optional<std::string>& namespace_,
                           std::vector<RenderedSql>& out) {
    out.push_back(schema_text(style, [&](RenderCtx& ctx) {
        ctx.keyword("CREATE TABLE");
        shared::write_qualified_name(ctx, namespace_, kSequenceProbe);
        ctx.paren_open();
        ctx.ident("id");
        ctx.keyword("INTEGER PRIMARY KEY AUTOINCREMENT");
        ctx.paren_close();
    }));
    out.push_back(schema_text(style, [&](RenderCtx& ctx) {
        ctx.keyword("DROP TABLE");
        shared::write_qualified_name(ctx, namespace_, kSequenceProbe);
    }));
}

// "name" = 'table', the row of a table's counter.
void write_counter_row(RenderCtx& ctx, const std::string& table) {
    ctx.ident("name");
    ctx.write(" = ");
    ctx.string_literal(table);
}

// TRUNCATE ... RESTART IDENTITY: forgetting the counter restarts the keys at
// 1 (one above the largest rowid of the emptied table). Nothing tells whether
// the table, or any table of its schema, has AUTOINCREMENT, so the schema's
// sqlite_sequence is made sure of first. An unqualified table is looked up
// as SQLite looks it up (temp, then main), and so is its counter.
void reset_counter(ParamStyle style, const SchemaRef& table, std::vector<RenderedSql>& out) {
    ensure_sequence_table(style, table.namespace_, out);
    out.push_back(schema_text(style, [&](RenderCtx& ctx) {
        ctx.keyword("DELETE FROM");
        shared::write_qualified_name(ctx, table.namespace_, "sqlite_sequence");
        ctx.keyword("WHERE");
        write_counter_row(ctx, table.name);
    }));
}

// An identity start above 1 is the counter seeded one below it, unless the
// table already has a counter (CREATE TABLE IF NOT EXISTS of a table in use).
// A new AUTOINCREMENT table has made its schema's sqlite_sequence; one that
// existed before need not have.
void seed_counter(ParamStyle style, const SchemaMutationStmt::CreateTable& stmt, std::int64_t start,
                  std::vector<RenderedSql>& out) {
    const std::optional<std::string> schema =
        stmt.schema.namespace_ ? stmt.schema.namespace_ : std::optional<std::string>(stmt.temporary ? "temp" : "main");
    if (stmt.if_not_exists) ensure_sequence_table(style, schema, out);
    out.push_back(schema_text(style, [&](RenderCtx& ctx) {
        ctx.keyword("INSERT INTO");
        shared::write_qualified_name(ctx, schema, "sqlite_sequence");
        shared::write_ident_list(ctx, {"name", "seq"});
        ctx.keyword("SELECT");
        ctx.string_literal(stmt.schema.name);
        ctx.comma();
        ctx.keyword(std::to_string(start - 1));
        ctx.keyword("WHERE NOT EXISTS");
        ctx.paren_open();
        ctx.keyword("SELECT 1 FROM");
        shared::write_qualified_name(ctx, schema, "sqlite_sequence");
        ctx.keyword("WHERE");
        write_counter_row(ctx, stmt.schema.name);
        ctx.paren_close();
    }));
}

}  // namespace

RenderResult<std::vector<RenderedSql>> SqliteRenderer::render_schema_stmt(const SchemaMutationStmt& stmt) const {
    RenderCtx ctx(param_style);
    KESTRO_TRY(render_schema_mutation(stmt, ctx));
    std::vector<RenderedSql> out;
    out.push_back(std::move(ctx).finish());

    if (const auto* truncate = std::get_if<SchemaMutationStmt::TruncateTable>(&stmt.node)) {
        if (truncate->restart_identity) reset_counter(param_style, truncate->table, out);
        return out;
    }
    const auto* create = std::get_if<SchemaMutationStmt::CreateTable>(&stmt.node);
    if (!create) return out;
    if (create->schema.constraints) {
        for (const ConstraintDef& constraint : *create->schema.constraints) {
            const auto* unique = partial_unique(constraint);
            if (!unique) continue;
            auto index = sqlite_partial_unique_index(*this, *create, *unique);
            if (!index) return fail(std::move(index.error()));
            out.push_back(std::move(*index));
        }
    }
    // The CREATE TABLE above has rendered, so its key is known to be sound.
    const ColumnDef* key = find_autoincrement(*create)->column;
    if (key && key->identity->start && *key->identity->start > 1)
        seed_counter(param_style, *create, *key->identity->start, out);
    return out;
}

RenderResult<> SqliteRenderer::render_schema_mutation(const SchemaMutationStmt& stmt, RenderCtx& ctx) const {
    using S = SchemaMutationStmt;
    auto refuse = [](std::string_view feature, std::string_view message) -> RenderResult<> {
        return fail(RenderError::unsupported(feature, message));
    };
    return std::visit(
        shared::Overloaded{
            [&](const S::CreateTable& s) -> RenderResult<> { return sqlite_create_table(*this, s, ctx); },
            [&](const S::DropTable& s) -> RenderResult<> {
                shared::render_drop_table(s, ctx, kSqliteForms);
                return {};
            },
            [&](const S::RenameTable& s) -> RenderResult<> {
                shared::render_rename_table(s, ctx);
                return {};
            },
            [&](const S::TruncateTable& s) -> RenderResult<> {
                // SQLite has no TRUNCATE; an unqualified DELETE is its fast path.
                ctx.keyword("DELETE FROM");
                shared::write_table(ctx, s.table);
                return {};
            },
            [&](const S::AddColumn& s) -> RenderResult<> {
                return shared::render_add_column(*this, s, ctx, kSqliteForms);
            },
            [&](const S::DropColumn& s) -> RenderResult<> {
                shared::render_drop_column(s, ctx, kSqliteForms);
                return {};
            },
            [&](const S::RenameColumn& s) -> RenderResult<> {
                shared::render_rename_column(s, ctx);
                return {};
            },
            [&](const S::AlterColumnType&) -> RenderResult<> {
                return fail(unsupported_alteration("AlterColumnType", "ALTER COLUMN TYPE"));
            },
            [&](const S::AlterColumnDefault&) -> RenderResult<> {
                return fail(unsupported_alteration("AlterColumnDefault", "ALTER COLUMN DEFAULT"));
            },
            [&](const S::AlterColumnNullability&) -> RenderResult<> {
                return fail(unsupported_alteration("AlterColumnNullability", "ALTER COLUMN NOT NULL"));
            },
            [&](const S::AddConstraint&) -> RenderResult<> {
                return fail(unsupported_alteration("AddConstraint", "ADD CONSTRAINT"));
            },
            [&](const S::DropConstraint&) -> RenderResult<> {
                return fail(unsupported_alteration("DropConstraint", "DROP CONSTRAINT"));
            },
            [&](const S::RenameConstraint&) -> RenderResult<> {
                return refuse("RenameConstraint", "SQLite does not support RENAME CONSTRAINT.");
            },
            [&](const S::ValidateConstraint&) -> RenderResult<> {
                return refuse("ValidateConstraint", "SQLite does not support VALIDATE CONSTRAINT.");
            },
            [&](const S::CreateIndex& s) -> RenderResult<> {
                return shared::render_create_index(*this, s, ctx, kSqliteForms);
            },
            [&](const S::DropIndex& s) -> RenderResult<> {
                shared::render_drop_index(s, ctx, kSqliteForms);
                return {};
            },
            [&](const S::CreateExtension&) -> RenderResult<> {
                return refuse("CreateExtension", "SQLite does not support extensions.");
            },
            [&](const S::DropExtension&) -> RenderResult<> {
                return refuse("DropExtension", "SQLite does not support extensions.");
            },
            [&](const S::CreateCollation&) -> RenderResult<> {
                return refuse("CreateCollation",
                              "SQLite does not support CREATE COLLATION. Use sqlite3_create_collation() C API instead.");
            },
            [&](const S::DropCollation&) -> RenderResult<> {
                return refuse("DropCollation", "SQLite does not support DROP COLLATION.");
            },
            [&](const S::Custom&) -> RenderResult<> { return fail(shared::custom_schema_mutation_error()); },
        },
        stmt.node);
}

RenderResult<> SqliteRenderer::render_column_def(const ColumnDef& column, RenderCtx& ctx) const {
    return shared::render_column_def(*this, column, ctx, kSqliteForms);
}

RenderResult<> SqliteRenderer::render_column_type(const FieldType& type, RenderCtx& ctx) const {
    return shared::render_field_type(*this, type, ctx, kSqliteForms);
}

RenderResult<> SqliteRenderer::render_constraint(const ConstraintDef& constraint, RenderCtx& ctx) const {
    return shared::render_constraint(*this, constraint, ctx, kSqliteForms);
}

RenderResult<> SqliteRenderer::render_index_def(const IndexDef& index, RenderCtx& ctx) const {
    return shared::render_index_def(*this, index, ctx, kSqliteForms);
}

}  // namespace kestro
