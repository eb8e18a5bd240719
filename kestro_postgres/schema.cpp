// PostgreSQL DDL: schema statements, column definitions and types, table
// constraints and indexes. Forms that SQLite writes the same way come from
// kestro_core/render/shared_schema.

#include <string>
#include <variant>

#include "kestro_core/render/shared_schema.hpp"
#include "kestro_postgres/postgres_renderer.hpp"

namespace kestro {

namespace {

// The element type is rendered through render_column_type and then gets []. An element that is
// itself an array therefore ends in [][].
RenderResult<> pg_array_type(const Renderer& r, const FieldType& element, RenderCtx& ctx) {
    KESTRO_TRY(r.render_column_type(element, ctx));
    ctx.write("[]");
    return {};
}

// The dimension count is written as given, so 1536 gives VECTOR(1536).
RenderResult<> pg_vector_type(std::int64_t dimensions, RenderCtx& ctx) {
    ctx.keyword("VECTOR").write('(').write(std::to_string(dimensions)).paren_close();
    return {};
}

RenderResult<> pg_referential_action(const ReferentialAction& action, RenderCtx& ctx) {
    shared::write_referential_action_keyword(ctx, action.kind);
    // Only SET NULL and SET DEFAULT take a column list. For any other action a stored column list
    // is not written.
    const bool takes_columns =
        action.kind == ReferentialAction::Kind::SetNull || action.kind == ReferentialAction::Kind::SetDefault;
    // "SET NULL ()" is not SQL: an empty list means every referencing column, as no list does.
    if (takes_columns && action.columns && !action.columns->empty()) shared::write_ident_list(ctx, *action.columns);
    return {};
}

// Each element is written as a column, WITH, and then its operator. For example, method gist with
// elements (room, =) and (during, &&) gives EXCLUDE USING gist ("room" WITH =, "during" WITH &&).
// The method and the operators are written as keywords, not as quoted identifiers.
RenderResult<> pg_exclusion(const Renderer& r, const ConstraintDef::Exclusion& e, RenderCtx& ctx) {
    ctx.keyword("EXCLUDE USING").keyword(e.index_method);
    ctx.paren_open();
    for (std::size_t i = 0; i < e.elements.size(); ++i) {
        if (i > 0) ctx.comma();
        ctx.ident(e.elements[i].column).keyword("WITH").keyword(e.elements[i].op);
    }
    ctx.paren_close();
    if (e.condition) {
        // The predicate is wrapped in its own parentheses after WHERE.
        ctx.keyword("WHERE").paren_open();
        KESTRO_TRY(r.render_condition(*e.condition, ctx));
        ctx.paren_close();
    }
    return {};
}

// PostgreSQL writes every clause; its index column list (direction and nulls
// order only for btree) is shared::render_index_columns under these forms.
constexpr shared::SchemaForms kPgForms{
    .cascade = true,
    .column_existence_checks = true,
    .concurrently = true,
    .decimal_keyword = "NUMERIC",
    .array_type = pg_array_type,
    .vector_type = pg_vector_type,
    .storage_options = true,
    .identity = true,
    .default_in_parens = false,
    .virtual_generated = false,  // PostgreSQL generated columns are always STORED
    .generated_expr = nullptr,
    .include_lists = true,
    .nulls_not_distinct = true,
    .partial_unique_as_index = true,
    .match_type = true,
    .no_inherit = true,
    .referential_action = pg_referential_action,
    .exclusion = pg_exclusion,
    .access_method = true,
    .operator_classes = true,
    .index_storage = true,
};

// Returns the payload only for a UNIQUE constraint that has a condition, and nullptr for every
// other constraint, including a UNIQUE without one. pg_create_table uses it to skip such
// constraints and render_schema_stmt uses it to emit them, so the two always agree on which ones
// move into separate indexes.
const ConstraintDef::Unique* partial_unique(const ConstraintDef& constraint) {
    const auto* unique = std::get_if<ConstraintDef::Unique>(&constraint.node);
    return unique && unique->condition ? unique : nullptr;
}

// A unique constraint with a condition, as the unique index PostgreSQL needs
// for it. Its INCLUDE list and nulls-distinct setting have no place there.
RenderResult<RenderedSql> pg_partial_unique_index(const PostgresRenderer& r, std::string_view table,
                                                  const std::optional<std::string>& namespace_,
                                                  const ConstraintDef::Unique& constraint) {
    // A fresh context with the same parameter style turns the index into a separate RenderedSql
    // rather than text inside the caller's statement.
    RenderCtx ctx(r.param_style);
    ctx.keyword("CREATE UNIQUE INDEX");
    // Without a name this writes CREATE UNIQUE INDEX ON ..., and PostgreSQL picks the index name.
    if (constraint.name) ctx.ident(*constraint.name);
    ctx.keyword("ON");
    shared::write_qualified_name(ctx, namespace_, table);
    // For example, a constraint on email with condition deleted_at IS NULL, on table users in
    // namespace app, gives CREATE UNIQUE INDEX ON app.users (email) WHERE deleted_at IS NULL.
    shared::write_ident_list(ctx, constraint.columns);
    ctx.keyword("WHERE");
    KESTRO_TRY(r.render_condition(*constraint.condition, ctx));
    // finish is called on an rvalue, so the context is moved into it and must not be used
    // afterwards.
    return std::move(ctx).finish();
}

// Gives the option names that follow INCLUDING or EXCLUDING in a LIKE element. A value that no
// case names falls back to ALL.
const char* like_option_keyword(LikeOptionKind kind) {
    switch (kind) {
        case LikeOptionKind::Comments: return "COMMENTS";
        case LikeOptionKind::Compression: return "COMPRESSION";
        case LikeOptionKind::Constraints: return "CONSTRAINTS";
        case LikeOptionKind::Defaults: return "DEFAULTS";
        case LikeOptionKind::Generated: return "GENERATED";
        case LikeOptionKind::Identity: return "IDENTITY";
        case LikeOptionKind::Indexes: return "INDEXES";
        case LikeOptionKind::Statistics: return "STATISTICS";
        case LikeOptionKind::Storage: return "STORAGE";
        case LikeOptionKind::All: return "ALL";
    }
    return "ALL";
}

// A value that no case names falls back to RANGE.
const char* partition_strategy_keyword(PartitionStrategy strategy) {
    switch (strategy) {
        case PartitionStrategy::Range: return "RANGE";
        case PartitionStrategy::List: return "LIST";
        case PartitionStrategy::Hash: return "HASH";
    }
    return "RANGE";
}

// A value that no case names falls back to PRESERVE ROWS.
const char* on_commit_keyword(OnCommitAction action) {
    switch (action) {
        case OnCommitAction::PreserveRows: return "PRESERVE ROWS";
        case OnCommitAction::DeleteRows: return "DELETE ROWS";
        case OnCommitAction::Drop: return "DROP";
    }
    return "PRESERVE ROWS";
}

// Writes the head, then the parenthesised elements, then the trailing clauses in this order:
// INHERITS, PARTITION BY, USING, storage parameters, ON COMMIT, TABLESPACE.
RenderResult<> pg_create_table(const PostgresRenderer& r, const SchemaMutationStmt::CreateTable& stmt,
                               RenderCtx& ctx) {
    const SchemaDef& schema = stmt.schema;
    ctx.keyword("CREATE");
    if (stmt.temporary) ctx.keyword("TEMPORARY");
    if (stmt.unlogged) ctx.keyword("UNLOGGED");
    ctx.keyword("TABLE");
    if (stmt.if_not_exists) ctx.keyword("IF NOT EXISTS");
    shared::write_qualified_name(ctx, schema.namespace_, schema.name);
    ctx.paren_open();

    // One separator serves all three loops, so columns, LIKE entries and constraints form a single
    // comma-separated list with no comma before the first entry.
    shared::ListSeparator elements;
    for (const ColumnDef& column : schema.columns) {
        elements.next(ctx);
        KESTRO_TRY(r.render_column_def(column, ctx));
    }
    if (schema.like) {
        for (const LikeTableDef& like : *schema.like) {
            elements.next(ctx);
            ctx.keyword("LIKE");
            shared::write_table(ctx, like.source);
            // Options are written in their stored order. Including defaults and excluding indexes
            // give LIKE src INCLUDING DEFAULTS EXCLUDING INDEXES.
            for (const LikeOption& option : like.options)
                ctx.keyword(option.including ? "INCLUDING" : "EXCLUDING").keyword(like_option_keyword(option.kind));
        }
    }
    if (schema.constraints) {
        for (const ConstraintDef& constraint : *schema.constraints) {
            if (partial_unique(constraint)) continue;  // follows as its own CREATE UNIQUE INDEX
            elements.next(ctx);
            KESTRO_TRY(r.render_constraint(constraint, ctx));
        }
    }
    ctx.paren_close();

    // Empty lists write nothing, like absent ones: "INHERITS ()" is not SQL.
    if (stmt.inherits && !stmt.inherits->empty()) {
        ctx.keyword("INHERITS").paren_open();
        for (std::size_t i = 0; i < stmt.inherits->size(); ++i) {
            if (i > 0) ctx.comma();
            shared::write_table(ctx, (*stmt.inherits)[i]);
        }
        ctx.paren_close();
    }
    if (stmt.partition_by) {
        ctx.keyword("PARTITION BY").keyword(partition_strategy_keyword(stmt.partition_by->strategy));
        ctx.paren_open();
        const auto& columns = stmt.partition_by->columns;
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if (i > 0) ctx.comma();
            // The optional operator class becomes a pointer, null when it is absent, because
            // render_index_element takes it that way. A single column without one gives, for
            // example, PARTITION BY RANGE (created_at).
            const std::string* opclass = columns[i].opclass ? &*columns[i].opclass : nullptr;
            KESTRO_TRY(shared::render_index_element(r, columns[i].expr, columns[i].collation, opclass, ctx));
        }
        ctx.paren_close();
    }
    // The table access method is written as a keyword, not quoted.
    if (stmt.using_) ctx.keyword("USING").keyword(*stmt.using_);
    shared::write_storage_parameters(ctx, stmt.with_options);
    if (stmt.on_commit) ctx.keyword("ON COMMIT").keyword(on_commit_keyword(*stmt.on_commit));
    // The tablespace is written as a quoted identifier.
    if (stmt.tablespace) ctx.keyword("TABLESPACE").ident(*stmt.tablespace);
    return {};
}

// "ALTER TABLE", the table, "ALTER COLUMN", the column: the head of the
// three column alterations.
void alter_column_head(const SchemaRef& table, const std::string& column, RenderCtx& ctx) {
    ctx.keyword("ALTER TABLE");
    shared::write_table(ctx, table);
    ctx.keyword("ALTER COLUMN").ident(column);
}

// This is the shared head for the constraint alterations, which add their own ADD, DROP, RENAME or
// VALIDATE clause after it.
void alter_table_head(const SchemaRef& table, RenderCtx& ctx) {
    ctx.keyword("ALTER TABLE");
    shared::write_table(ctx, table);
}

void pg_create_collation(const SchemaMutationStmt::CreateCollation& stmt, RenderCtx& ctx) {
    ctx.keyword("CREATE COLLATION");
    if (stmt.if_not_exists) ctx.keyword("IF NOT EXISTS");
    ctx.ident(stmt.name);
    // A copied collation takes every setting from its source.
    if (stmt.from_collation) {
        ctx.keyword("FROM").ident(*stmt.from_collation);
        return;
    }
    // The option helper writes a comma before every option except the first, for example (LOCALE =
    // 'x', PROVIDER = icu). With no option set, the parentheses stay empty.
    ctx.write(" (");
    bool first = true;
    auto option = [&](const char* keyword) -> RenderCtx& {
        if (!first) ctx.comma();
        first = false;
        return ctx.keyword(keyword).write(" = ");
    };
    // Locale settings are written as string literals, while the provider and the deterministic
    // flag are bare keywords. A deterministic value of false gives DETERMINISTIC = FALSE.
    if (stmt.locale) option("LOCALE").string_literal(*stmt.locale);
    if (stmt.lc_collate) option("LC_COLLATE").string_literal(*stmt.lc_collate);
    if (stmt.lc_ctype) option("LC_CTYPE").string_literal(*stmt.lc_ctype);
    if (stmt.provider) option("PROVIDER").keyword(*stmt.provider);
    if (stmt.deterministic) option("DETERMINISTIC").keyword(*stmt.deterministic ? "TRUE" : "FALSE");
    ctx.paren_close();
}

}  // namespace

// Returns a list because one statement can need several. A CREATE TABLE with two partial unique
// constraints yields the CREATE TABLE and then two CREATE UNIQUE INDEX statements, in constraint
// order.
RenderResult<std::vector<RenderedSql>> PostgresRenderer::render_schema_stmt(const SchemaMutationStmt& stmt) const {
    RenderCtx ctx(param_style);
    KESTRO_TRY(render_schema_mutation(stmt, ctx));
    std::vector<RenderedSql> out;
    // The main statement always goes first, so any index statements follow the table they index.
    out.push_back(std::move(ctx).finish());

    if (const auto* add = std::get_if<SchemaMutationStmt::AddConstraint>(&stmt.node)) {
        // PostgreSQL has no partial unique constraint: the index is the whole statement.
        if (const auto* unique = partial_unique(add->constraint)) {
            auto index = pg_partial_unique_index(*this, add->table.name, add->table.namespace_, *unique);
            if (!index) return fail(std::move(index.error()));
            // The ALTER TABLE ... ADD text already rendered is dropped, so only the index remains.
            out.clear();
            out.push_back(std::move(*index));
        }
    } else if (const auto* create = std::get_if<SchemaMutationStmt::CreateTable>(&stmt.node)) {
        // Indexes take the table name and namespace from the CreateTable schema.
        if (create->schema.constraints) {
            for (const ConstraintDef& constraint : *create->schema.constraints) {
                const auto* unique = partial_unique(constraint);
                if (!unique) continue;
                auto index = pg_partial_unique_index(*this, create->schema.name, create->schema.namespace_, *unique);
                // The first index that fails to render returns its error, and none of the
                // statements built so far are returned.
                if (!index) return fail(std::move(index.error()));
                out.push_back(std::move(*index));
            }
        }
    }
    return out;
}

RenderResult<> PostgresRenderer::render_schema_mutation(const SchemaMutationStmt& stmt, RenderCtx& ctx) const {
    using S = SchemaMutationStmt;
    // There is one branch per statement kind. A kind without a branch here fails to compile, and
    // Custom is always refused with an error.
    return std::visit(
        shared::Overloaded{
            [&](const S::CreateTable& s) -> RenderResult<> { return pg_create_table(*this, s, ctx); },
            [&](const S::DropTable& s) -> RenderResult<> {
                shared::render_drop_table(s, ctx, kPgForms);
                return {};
            },
            [&](const S::RenameTable& s) -> RenderResult<> {
                shared::render_rename_table(s, ctx);
                return {};
            },
            [&](const S::TruncateTable& s) -> RenderResult<> {
                // RESTART IDENTITY is written before CASCADE when both flags are set.
                ctx.keyword("TRUNCATE TABLE");
                shared::write_table(ctx, s.table);
                if (s.restart_identity) ctx.keyword("RESTART IDENTITY");
                if (s.cascade) ctx.keyword("CASCADE");
                return {};
            },
            [&](const S::AddColumn& s) -> RenderResult<> { return shared::render_add_column(*this, s, ctx, kPgForms); },
            [&](const S::DropColumn& s) -> RenderResult<> {
                shared::render_drop_column(s, ctx, kPgForms);
                return {};
            },
            [&](const S::RenameColumn& s) -> RenderResult<> {
                shared::render_rename_column(s, ctx);
                return {};
            },
            [&](const S::AlterColumnType& s) -> RenderResult<> {
                alter_column_head(s.table, s.column, ctx);
                ctx.keyword("SET DATA TYPE");
                KESTRO_TRY(render_column_type(s.new_type, ctx));
                // The optional USING expression is written after the new type and tells PostgreSQL
                // how to convert the existing values.
                if (s.using_) {
                    ctx.keyword("USING");
                    KESTRO_TRY(render_expr(*s.using_, ctx));
                }
                return {};
            },
            [&](const S::AlterColumnDefault& s) -> RenderResult<> {
                alter_column_head(s.table, s.column, ctx);
                // An absent default drops it; it never means DEFAULT NULL.
                if (!s.default_) {
                    ctx.keyword("DROP DEFAULT");
                    return {};
                }
                ctx.keyword("SET DEFAULT");
                return render_expr(*s.default_, ctx);
            },
            [&](const S::AlterColumnNullability& s) -> RenderResult<> {
                alter_column_head(s.table, s.column, ctx);
                // not_null set to true gives SET NOT NULL, and false gives DROP NOT NULL.
                ctx.keyword(s.not_null ? "SET NOT NULL" : "DROP NOT NULL");
                return {};
            },
            [&](const S::AddConstraint& s) -> RenderResult<> {
                alter_table_head(s.table, ctx);
                ctx.keyword("ADD");
                KESTRO_TRY(render_constraint(s.constraint, ctx));
                // NOT VALID follows the constraint, so existing rows are not checked until a
                // ValidateConstraint statement runs.
                if (s.not_valid) ctx.keyword("NOT VALID");
                return {};
            },
            [&](const S::DropConstraint& s) -> RenderResult<> {
                alter_table_head(s.table, ctx);
                ctx.keyword("DROP CONSTRAINT");
                if (s.if_exists) ctx.keyword("IF EXISTS");
                ctx.ident(s.constraint_name);
                if (s.cascade) ctx.keyword("CASCADE");
                return {};
            },
            [&](const S::RenameConstraint& s) -> RenderResult<> {
                alter_table_head(s.table, ctx);
                ctx.keyword("RENAME CONSTRAINT").ident(s.old_name).keyword("TO").ident(s.new_name);
                return {};
            },
            [&](const S::ValidateConstraint& s) -> RenderResult<> {
                alter_table_head(s.table, ctx);
                ctx.keyword("VALIDATE CONSTRAINT").ident(s.constraint_name);
                return {};
            },
            [&](const S::CreateIndex& s) -> RenderResult<> {
                return shared::render_create_index(*this, s, ctx, kPgForms);
            },
            [&](const S::DropIndex& s) -> RenderResult<> {
                shared::render_drop_index(s, ctx, kPgForms);
                return {};
            },
            [&](const S::CreateExtension& s) -> RenderResult<> {
                // The optional clauses follow the extension name in this order: SCHEMA, VERSION,
                // CASCADE.
                ctx.keyword("CREATE EXTENSION");
                if (s.if_not_exists) ctx.keyword("IF NOT EXISTS");
                ctx.ident(s.name);
                if (s.schema) ctx.keyword("SCHEMA").ident(*s.schema);
                // The version is a quoted string literal, not an identifier.
                if (s.version) ctx.keyword("VERSION").string_literal(*s.version);
                if (s.cascade) ctx.keyword("CASCADE");
                return {};
            },
            [&](const S::DropExtension& s) -> RenderResult<> {
                ctx.keyword("DROP EXTENSION");
                if (s.if_exists) ctx.keyword("IF EXISTS");
                ctx.ident(s.name);
                if (s.cascade) ctx.keyword("CASCADE");
                return {};
            },
            [&](const S::CreateCollation& s) -> RenderResult<> {
                pg_create_collation(s, ctx);
                return {};
            },
            [&](const S::DropCollation& s) -> RenderResult<> {
                ctx.keyword("DROP COLLATION");
                if (s.if_exists) ctx.keyword("IF EXISTS");
                ctx.ident(s.name);
                if (s.cascade) ctx.keyword("CASCADE");
                return {};
            },
            [&](const S::Custom&) -> RenderResult<> { return fail(shared::custom_schema_mutation_error()); },
        },
        stmt.node);
}

// This and the three methods below hand the work to the shared DDL code. Every PostgreSQL
// difference reaches that code through the kPgForms table.
RenderResult<> PostgresRenderer::render_column_def(const ColumnDef& column, RenderCtx& ctx) const {
    return shared::render_column_def(*this, column, ctx, kPgForms);
}

RenderResult<> PostgresRenderer::render_column_type(const FieldType& type, RenderCtx& ctx) const {
    return shared::render_field_type(*this, type, ctx, kPgForms);
}

RenderResult<> PostgresRenderer::render_constraint(const ConstraintDef& constraint, RenderCtx& ctx) const {
    return shared::render_constraint(*this, constraint, ctx, kPgForms);
}

RenderResult<> PostgresRenderer::render_index_def(const IndexDef& index, RenderCtx& ctx) const {
    return shared::render_index_def(*this, index, ctx, kPgForms);
}

}  // namespace kestro
