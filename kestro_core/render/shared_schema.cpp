/*
 * Writes the schema and transaction statements of both dialects as SQL text into a RenderCtx,
 * clause by clause, in a fixed keyword order. Column types, default and generated expressions, and
 * conditions go back through the calling Renderer, so they follow that dialect's rules. The
 * SchemaForms table decides which optional clauses appear and supplies the callbacks for array,
 * vector, referential-action and exclusion pieces. Unsupported pieces (custom types, custom
 * constraints, a decimal scale without precision) return a RenderError through fail, and
 * KESTRO_TRY stops the caller at the first failure with the text written so far left in the
 * context. Numbers of types and identity options are written as digits, never bound.
 */
#include "kestro_core/render/shared_schema.hpp"

#include <string>
#include <variant>

namespace kestro::shared {

namespace {

// Unequal lengths answer false at once. Only A-Z are folded, so "BTREE" and "btree" match, while
// any byte outside A-Z, including non-ASCII ones, must match exactly.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// A number written as part of the SQL text, not bound.
template <class N>
void write_number(RenderCtx& ctx, N n) {
    // std::to_string gives plain decimal digits with a leading "-" for negatives (for example -5
    // gives "-5"), so the value is embedded in the SQL text and never passed as a parameter.
    ctx.write(std::to_string(n));
}

// Order of the pieces: FOREIGN KEY (cols) REFERENCES table (ref cols), then MATCH, ON DELETE, ON
// UPDATE and the deferrability pair. The caller has already written any CONSTRAINT name.
RenderResult<> render_foreign_key(const ConstraintDef::ForeignKey& fk, RenderCtx& ctx, const SchemaForms& forms) {
    ctx.keyword("FOREIGN KEY");
    write_ident_list(ctx, fk.columns);
    ctx.keyword("REFERENCES");
    // With unqualified_references the namespace of ref_table is dropped, leaving only the quoted
    // table name.
    if (forms.unqualified_references) {
        ctx.ident(fk.ref_table.name);
    } else {
        write_table(ctx, fk.ref_table);
    }
    write_ident_list(ctx, fk.ref_columns);
    // MATCH needs both the dialect flag and a match type on the key; either one missing writes
    // nothing.
    if (forms.match_type && fk.match_type) {
        switch (*fk.match_type) {
            case MatchType::Full: ctx.keyword("MATCH FULL"); break;
            case MatchType::Partial: ctx.keyword("MATCH PARTIAL"); break;
            case MatchType::Simple: ctx.keyword("MATCH SIMPLE"); break;
        }
    }
    if (fk.on_delete) {
        ctx.keyword("ON DELETE");
        // The action's own text comes from the dialect's required referential_action callback, and
        // its failure ends the whole constraint.
        KESTRO_TRY(forms.referential_action(*fk.on_delete, ctx));
    }
    if (fk.on_update) {
        ctx.keyword("ON UPDATE");
        KESTRO_TRY(forms.referential_action(*fk.on_update, ctx));
    }
    // Whenever deferrability is given, both keywords are written: for example deferrable=false and
    // initially_deferred=false give NOT DEFERRABLE INITIALLY IMMEDIATE.
    if (fk.deferrable) {
        ctx.keyword(fk.deferrable->deferrable ? "DEFERRABLE" : "NOT DEFERRABLE");
        ctx.keyword(fk.deferrable->initially_deferred ? "INITIALLY DEFERRED" : "INITIALLY IMMEDIATE");
    }
    return {};
}

}  // namespace

// --- Refusals ------------------------------------------------------------------

RenderError custom_schema_mutation_error() {
    return RenderError::unsupported("CustomSchemaMutation", "custom DDL must be handled by a wrapping renderer");
}
RenderError custom_constraint_error() {
    return RenderError::unsupported("CustomConstraint", "custom constraint must be handled by a wrapping renderer");
}
RenderError custom_field_type_error() {
    return RenderError::unsupported("CustomFieldType", "custom field type must be handled by a wrapping renderer");
}
RenderError decimal_scale_error() {
    return RenderError::unsupported("Decimal", "decimal scale requires precision");
}
// The renderer name is appended to the message, so the error says which dialect refused the custom
// transaction statement.
RenderError custom_transaction_error(std::string_view renderer_name) {
    return RenderError::unsupported("Custom TCL", "not supported by " + std::string(renderer_name));
}

// --- Names and lists -----------------------------------------------------------

void write_qualified_name(RenderCtx& ctx, const std::optional<std::string>& namespace_, std::string_view name) {
    // An absent namespace writes the quoted name alone, with no leading dot.
    if (namespace_) {
        ctx.ident(*namespace_);
        ctx.write('.');
    }
    ctx.ident(name);
}

void write_table(RenderCtx& ctx, const SchemaRef& table) { write_qualified_name(ctx, table.namespace_, table.name); }

// An empty list still writes the parentheses, giving "()".
void write_ident_list(RenderCtx& ctx, const std::vector<std::string>& names) {
    ctx.paren_open();
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) ctx.comma();
        ctx.ident(names[i]);
    }
    ctx.paren_close();
}

void write_storage_parameters(RenderCtx& ctx,
                              const std::optional<std::vector<std::pair<std::string, std::string>>>& params) {
    // Returning before the WITH keyword keeps an absent list and an empty list alike out of the
    // text.
    if (!params || params->empty()) return;
    ctx.keyword("WITH");
    ctx.paren_open();
    for (std::size_t i = 0; i < params->size(); ++i) {
        if (i > 0) ctx.comma();
        // Keys and values go through ctx.write, not ident, so they are neither quoted nor escaped.
        ctx.write((*params)[i].first).write(" = ").write((*params)[i].second);
    }
    ctx.paren_close();
}

void write_include(RenderCtx& ctx, const std::optional<std::vector<std::string>>& include) {
    // Like the storage parameters, an empty INCLUDE list writes nothing at all instead of "INCLUDE
    // ()".
    if (!include || include->empty()) return;
    ctx.keyword("INCLUDE");
    write_ident_list(ctx, *include);
}

void write_constraint_name(RenderCtx& ctx, const std::optional<std::string>& name) {
    if (!name) return;
    ctx.keyword("CONSTRAINT");
    ctx.ident(*name);
}

void write_referential_action_keyword(RenderCtx& ctx, ReferentialAction::Kind kind) {
    // Each of the five kinds maps to one keyword; any column list the action carries is the
    // caller's to write.
    switch (kind) {
        case ReferentialAction::Kind::NoAction: ctx.keyword("NO ACTION"); break;
        case ReferentialAction::Kind::Restrict: ctx.keyword("RESTRICT"); break;
        case ReferentialAction::Kind::Cascade: ctx.keyword("CASCADE"); break;
        case ReferentialAction::Kind::SetNull: ctx.keyword("SET NULL"); break;
        case ReferentialAction::Kind::SetDefault: ctx.keyword("SET DEFAULT"); break;
    }
}

// --- Types ---------------------------------------------------------------------

RenderResult<> render_field_type(const Renderer& r, const FieldType& type, RenderCtx& ctx, const SchemaForms& forms) {
    // Scalar and parameterized types are written here; arrays and vectors go to the dialect's
    // required callbacks, which may refuse them.
    return std::visit(
        Overloaded{
            [&](const FieldType::Scalar& name) -> RenderResult<> {
                ctx.keyword(name);
                return {};
            },
            [&](const FieldType::Parameterized& p) -> RenderResult<> {
                // Parameters are written verbatim with ", " between them: name "varchar" with
                // params {"255"} gives the keyword, "(", "255", ")".
                ctx.keyword(p.name);
                ctx.write('(');
                for (std::size_t i = 0; i < p.params.size(); ++i) {
                    if (i > 0) ctx.comma();
                    ctx.write(p.params[i]);
                }
                ctx.paren_close();
                return {};
            },
            [&](const FieldType::Array& element) -> RenderResult<> { return forms.array_type(r, *element, ctx); },
            [&](const FieldType::Vector& v) -> RenderResult<> { return forms.vector_type(v.dimensions, ctx); },
            [&](const FieldType::Decimal& d) -> RenderResult<> {
                // A scale without a precision is refused before anything is written, so a failed
                // decimal adds no partial text.
                if (d.scale && !d.precision) return fail(decimal_scale_error());
                ctx.keyword(forms.decimal_keyword);
                // Precision 10 and scale 2 give the dialect's decimal keyword then (10, 2);
                // precision 10 alone gives (10); neither gives the bare keyword.
                if (d.precision) {
                    ctx.write('(');
                    write_number(ctx, *d.precision);
                    if (d.scale) {
                        ctx.comma();
                        write_number(ctx, *d.scale);
                    }
                    ctx.paren_close();
                }
                return {};
            },
            [&](const FieldType::Custom&) -> RenderResult<> { return fail(custom_field_type_error()); },
        },
        type.node);
}

// --- Columns -------------------------------------------------------------------

void write_identity_clause(RenderCtx& ctx, const IdentityDef& identity) {
    // The keyword pair depends only on identity.always; the option list follows only when at least
    // one option is set.
    ctx.keyword(identity.always ? "GENERATED ALWAYS AS IDENTITY" : "GENERATED BY DEFAULT AS IDENTITY");
    const bool any_option = identity.start || identity.increment || identity.min_value || identity.max_value ||
                            identity.cycle || identity.cache;
    if (!any_option) return;
    ctx.paren_open();
    // Each numeric option is written as its keyword, a space and its digits, and skipped entirely
    // when absent.
    auto option = [&](const char* keyword, const std::optional<std::int64_t>& n) {
        if (!n) return;
        ctx.keyword(keyword);
        ctx.space();
        write_number(ctx, *n);
    };
    option("START WITH", identity.start);
    option("INCREMENT BY", identity.increment);
    option("MINVALUE", identity.min_value);
    option("MAXVALUE", identity.max_value);
    // The options always come in this order whatever the order they were set in: START WITH,
    // INCREMENT BY, MINVALUE, MAXVALUE, CYCLE, CACHE.
    if (identity.cycle) ctx.keyword("CYCLE");
    option("CACHE", identity.cache);
    ctx.paren_close();
}

// Order of the pieces: name, type, STORAGE/COMPRESSION, COLLATE, NOT NULL, DEFAULT, identity, then
// the generated expression.
RenderResult<> render_column_def(const Renderer& r, const ColumnDef& column, RenderCtx& ctx, const SchemaForms& forms) {
    ctx.ident(column.name);
    // The type goes through the renderer's render_column_type rather than render_field_type, so a
    // dialect's own type handling takes part.
    KESTRO_TRY(r.render_column_type(column.field_type, ctx));
    // STORAGE and COMPRESSION values are written as keywords, unquoted; without storage_options
    // they are dropped silently.
    if (forms.storage_options) {
        if (column.storage) ctx.keyword("STORAGE").keyword(*column.storage);
        if (column.compression) ctx.keyword("COMPRESSION").keyword(*column.compression);
    }
    if (column.collation) ctx.keyword("COLLATE").ident(*column.collation);
    if (column.not_null) ctx.keyword("NOT NULL");
    if (column.default_) {
        ctx.keyword("DEFAULT");
        // default_in_parens wraps the rendered default, giving DEFAULT (expr) instead of DEFAULT
        // expr.
        if (forms.default_in_parens) ctx.paren_open();
        KESTRO_TRY(r.render_expr(*column.default_, ctx));
        if (forms.default_in_parens) ctx.paren_close();
    }
    // An identity on a column is dropped without error when the dialect lacks the identity form.
    if (forms.identity && column.identity) write_identity_clause(ctx, *column.identity);
    if (column.generated) {
        ctx.keyword("GENERATED ALWAYS AS");
        ctx.space();
        ctx.paren_open();
        // A dialect callback, when set, replaces render_expr for the generated body only; the
        // parentheses around it are written here either way.
        if (forms.generated_expr) {
            KESTRO_TRY(forms.generated_expr(r, column.generated->expr, ctx));
        } else {
            KESTRO_TRY(r.render_expr(column.generated->expr, ctx));
        }
        ctx.paren_close();
        // A non-stored generated column becomes STORED in a dialect without virtual_generated, so
        // the keyword is never left out.
        ctx.keyword(forms.virtual_generated && !column.generated->stored ? "VIRTUAL" : "STORED");
    }
    return {};
}

// --- Constraints ---------------------------------------------------------------

RenderResult<> render_constraint(const Renderer& r, const ConstraintDef& constraint, RenderCtx& ctx,
                                 const SchemaForms& forms) {
    return std::visit(
        Overloaded{
            [&](const ConstraintDef::PrimaryKey& pk) -> RenderResult<> {
                // Every constraint kind but a skipped partial UNIQUE writes its optional
                // CONSTRAINT name first, before its own keyword.
                write_constraint_name(ctx, pk.name);
                ctx.keyword("PRIMARY KEY");
                write_ident_list(ctx, pk.columns);
                if (forms.include_lists) write_include(ctx, pk.include);
                return {};
            },
            [&](const ConstraintDef::ForeignKey& fk) -> RenderResult<> {
                write_constraint_name(ctx, fk.name);
                return render_foreign_key(fk, ctx, forms);
            },
            [&](const ConstraintDef::Unique& u) -> RenderResult<> {
                // Not even the name: the whole constraint is written as an index instead.
                if (forms.partial_unique_as_index && u.condition) return {};
                write_constraint_name(ctx, u.name);
                ctx.keyword("UNIQUE");
                // Only an explicit nulls_distinct of false writes NULLS NOT DISTINCT; true and
                // absent both write nothing.
                if (forms.nulls_not_distinct && u.nulls_distinct == false) ctx.keyword("NULLS NOT DISTINCT");
                write_ident_list(ctx, u.columns);
                if (forms.include_lists) write_include(ctx, u.include);
                return {};
            },
            [&](const ConstraintDef::Check& c) -> RenderResult<> {
                write_constraint_name(ctx, c.name);
                ctx.keyword("CHECK");
                ctx.paren_open();
                KESTRO_TRY(r.render_condition(c.condition, ctx));
                ctx.paren_close();
                // NO INHERIT follows the closing parenthesis of the check and needs both the
                // dialect flag and the constraint's own flag.
                if (forms.no_inherit && c.no_inherit) ctx.keyword("NO INHERIT");
                return {};
            },
            [&](const ConstraintDef::Exclusion& e) -> RenderResult<> {
                write_constraint_name(ctx, e.name);
                // After the name, the whole exclusion body belongs to the dialect's required
                // callback, which may refuse it.
                return forms.exclusion(r, e, ctx);
            },
            [&](const ConstraintDef::Custom&) -> RenderResult<> { return fail(custom_constraint_error()); },
        },
        constraint.node);
}

// --- Indexes -------------------------------------------------------------------

RenderResult<> render_index_expr(const Renderer& r, const IndexExpr& expr, RenderCtx& ctx) {
    // A plain column is written as a quoted identifier; any other node must hold an Expr, which
    // std::get reads and which is written inside parentheses.
    if (const auto* column = std::get_if<IndexExpr::Column>(&expr.node)) {
        ctx.ident(*column);
        return {};
    }
    ctx.paren_open();
    KESTRO_TRY(r.render_expr(std::get<Expr>(expr.node), ctx));
    ctx.paren_close();
    return {};
}

RenderResult<> render_index_element(const Renderer& r, const IndexExpr& expr,
                                    const std::optional<std::string>& collation, const std::string* opclass,
                                    RenderCtx& ctx) {
    // Order within one element: expression, COLLATE and the quoted collation, then the operator
    // class written unquoted as a keyword.
    KESTRO_TRY(render_index_expr(r, expr, ctx));
    if (collation) ctx.keyword("COLLATE").ident(*collation);
    if (opclass) ctx.keyword(*opclass);
    return {};
}

RenderResult<> render_index_columns(const Renderer& r, const std::vector<IndexColumnDef>& columns,
                                    const std::optional<std::string>& method, RenderCtx& ctx,
                                    const SchemaForms& forms) {
    // Only btree indexes are ordered; other methods reject ASC/DESC.
    const bool ordered = !forms.access_method || !method || equals_ignoring_ascii_case(*method, "btree");
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const IndexColumnDef& column = columns[i];
        if (i > 0) ctx.comma();
        // A null pointer here means no operator class is written, either because the dialect lacks
        // them or because the column has none.
        const std::string* opclass = forms.operator_classes && column.opclass ? &*column.opclass : nullptr;
        KESTRO_TRY(render_index_element(r, column.expr, column.collation, opclass, ctx));
        // An unordered method still gets each element's expression, collation and operator class;
        // only direction and nulls order are skipped.
        if (!ordered) continue;
        if (column.direction) ctx.keyword(*column.direction == OrderDir::Asc ? "ASC" : "DESC");
        // NULLS FIRST/LAST is governed by the operator_classes flag, not by a flag of its own.
        if (forms.operator_classes && column.nulls)
            ctx.keyword(*column.nulls == NullsOrder::First ? "NULLS FIRST" : "NULLS LAST");
    }
    return {};
}

namespace {

RenderResult<> render_index_head(const Renderer& r, const IndexDef& index, RenderCtx& ctx, const SchemaForms& forms,
                                 const SchemaRef* table) {
    // Without a table, as when called from render_index_def, only the bare index name and its
    // columns are written.
    const bool schema_on_name = table && forms.index_schema_on_name;
    if (schema_on_name) {
        write_qualified_name(ctx, table->namespace_, index.name);
    } else {
        ctx.ident(index.name);
    }
    // With index_schema_on_name, table main.t and index idx give "main"."idx" ON "t"; otherwise
    // they give "idx" ON "main"."t".
    if (table) {
        ctx.keyword("ON");
        if (schema_on_name) {
            ctx.ident(table->name);
        } else {
            write_table(ctx, *table);
        }
    }
    // The method that decides ordering below is index_type, the same value written after USING.
    if (forms.access_method && index.index_type) ctx.keyword("USING").keyword(*index.index_type);
    ctx.paren_open();
    KESTRO_TRY(render_index_columns(r, index.columns, index.index_type, ctx, forms));
    ctx.paren_close();
    return {};
}

}  // namespace

RenderResult<> render_index_def(const Renderer& r, const IndexDef& index, RenderCtx& ctx, const SchemaForms& forms) {
    // Passing a null table leaves out both the ON clause and any schema on the index name.
    return render_index_head(r, index, ctx, forms, nullptr);
}

RenderResult<> render_create_index(const Renderer& r, const SchemaMutationStmt::CreateIndex& stmt, RenderCtx& ctx,
                                   const SchemaForms& forms) {
    const IndexDef& index = stmt.index;
    ctx.keyword("CREATE");
    if (index.unique) ctx.keyword("UNIQUE");
    ctx.keyword("INDEX");
    if (forms.concurrently && stmt.concurrently) ctx.keyword("CONCURRENTLY");
    if (stmt.if_not_exists) ctx.keyword("IF NOT EXISTS");
    // The head covers the name, ON table, USING and the column list; the remaining clauses follow
    // in the order INCLUDE, NULLS NOT DISTINCT, WITH, TABLESPACE, WHERE.
    KESTRO_TRY(render_index_head(r, index, ctx, forms, &stmt.table));
    if (forms.include_lists) write_include(ctx, index.include);
    if (forms.nulls_not_distinct && index.nulls_distinct == false) ctx.keyword("NULLS NOT DISTINCT");
    // index_storage governs both the WITH parameters and the tablespace, which is written as a
    // quoted identifier.
    if (forms.index_storage) {
        write_storage_parameters(ctx, index.parameters);
        if (index.tablespace) ctx.keyword("TABLESPACE").ident(*index.tablespace);
    }
    // The partial-index predicate goes through the renderer's render_condition, after every other
    // clause.
    if (index.condition) {
        ctx.keyword("WHERE");
        KESTRO_TRY(r.render_condition(*index.condition, ctx));
    }
    return {};
}

// --- Statements ----------------------------------------------------------------

void render_drop_table(const SchemaMutationStmt::DropTable& stmt, RenderCtx& ctx, const SchemaForms& forms) {
    ctx.keyword("DROP TABLE");
    if (stmt.if_exists) ctx.keyword("IF EXISTS");
    write_table(ctx, stmt.table);
    // CASCADE needs both the dialect flag and the statement's request; without the flag a
    // requested cascade is dropped silently.
    if (forms.cascade && stmt.cascade) ctx.keyword("CASCADE");
}

void render_rename_table(const SchemaMutationStmt::RenameTable& stmt, RenderCtx& ctx) {
    ctx.keyword("ALTER TABLE");
    write_table(ctx, stmt.table);
    ctx.keyword("RENAME TO").ident(stmt.new_name);
}

RenderResult<> render_add_column(const Renderer& r, const SchemaMutationStmt::AddColumn& stmt, RenderCtx& ctx,
                                 const SchemaForms& forms) {
    ctx.keyword("ALTER TABLE");
    write_table(ctx, stmt.table);
    ctx.keyword("ADD COLUMN");
    if (forms.column_existence_checks && stmt.if_not_exists) ctx.keyword("IF NOT EXISTS");
    // The column goes through the renderer's own render_column_def, so that dialect's column
    // handling applies after ADD COLUMN.
    return r.render_column_def(*stmt.column, ctx);
}

void render_drop_column(const SchemaMutationStmt::DropColumn& stmt, RenderCtx& ctx, const SchemaForms& forms) {
    ctx.keyword("ALTER TABLE");
    write_table(ctx, stmt.table);
    ctx.keyword("DROP COLUMN");
    if (forms.column_existence_checks && stmt.if_exists) ctx.keyword("IF EXISTS");
    ctx.ident(stmt.column);
    if (forms.cascade && stmt.cascade) ctx.keyword("CASCADE");
}

void render_rename_column(const SchemaMutationStmt::RenameColumn& stmt, RenderCtx& ctx) {
    ctx.keyword("ALTER TABLE");
    write_table(ctx, stmt.table);
    ctx.keyword("RENAME COLUMN").ident(stmt.old_name).keyword("TO").ident(stmt.new_name);
}

void render_drop_index(const SchemaMutationStmt::DropIndex& stmt, RenderCtx& ctx, const SchemaForms& forms) {
    ctx.keyword("DROP INDEX");
    if (forms.concurrently && stmt.concurrently) ctx.keyword("CONCURRENTLY");
    if (stmt.if_exists) ctx.keyword("IF EXISTS");
    // An index lives in its table's schema; an unqualified name would be
    // looked up on the search path and could drop another schema's index.
    if (stmt.table.namespace_) ctx.ident(*stmt.table.namespace_).write('.');
    ctx.ident(stmt.index_name);
    if (forms.cascade && stmt.cascade) ctx.keyword("CASCADE");
}

// --- Transactions --------------------------------------------------------------

void render_commit(const TransactionStmt::Commit& stmt, RenderCtx& ctx, bool and_chain_supported) {
    ctx.keyword("COMMIT");
    // A requested AND CHAIN is dropped silently when the dialect lacks it; COMMIT alone is still
    // written.
    if (and_chain_supported && stmt.and_chain) ctx.keyword("AND").keyword("CHAIN");
}

void render_rollback(const TransactionStmt::Rollback& stmt, RenderCtx& ctx, bool and_chain_supported) {
    ctx.keyword("ROLLBACK");
    // The savepoint target comes before AND CHAIN, giving ROLLBACK TO SAVEPOINT "s" AND CHAIN.
    if (stmt.to_savepoint) ctx.keyword("TO").keyword("SAVEPOINT").ident(*stmt.to_savepoint);
    if (and_chain_supported && stmt.and_chain) ctx.keyword("AND").keyword("CHAIN");
}

void render_savepoint(const TransactionStmt::Savepoint& stmt, RenderCtx& ctx) {
    ctx.keyword("SAVEPOINT").ident(stmt.name);
}

void render_release_savepoint(const TransactionStmt::ReleaseSavepoint& stmt, RenderCtx& ctx) {
    ctx.keyword("RELEASE").keyword("SAVEPOINT").ident(stmt.name);
}

// The generic lambda catches every other alternative and returns false with nothing written,
// leaving the remaining transaction statements to the caller's own dispatch.
bool render_transaction_end_or_savepoint(const TransactionStmt& stmt, RenderCtx& ctx, bool and_chain_supported) {
    using T = TransactionStmt;
    return std::visit(Overloaded{
                          [&](const T::Commit& s) {
                              render_commit(s, ctx, and_chain_supported);
                              return true;
                          },
                          [&](const T::Rollback& s) {
                              render_rollback(s, ctx, and_chain_supported);
                              return true;
                          },
                          [&](const T::Savepoint& s) {
                              render_savepoint(s, ctx);
                              return true;
                          },
                          [&](const T::ReleaseSavepoint& s) {
                              render_release_savepoint(s, ctx);
                              return true;
                          },
                          [](const auto&) { return false; },
                      },
                      stmt.node);
}

}  // namespace kestro::shared
