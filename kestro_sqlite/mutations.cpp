// The data-mutation layer: INSERT, UPDATE and DELETE. Besides the forms
// shared with PostgreSQL, SQLite writes the conflict resolution (INSERT OR
// ..., UPDATE OR ...), the alias of the INSERT target, and the ORDER BY,
// LIMIT and OFFSET of UPDATE and DELETE. ONLY, OVERRIDING and DELETE ...
// USING have no SQLite form and are not written.

#include <string>
#include <type_traits>
#include <variant>

#include "kestro_core/render/shared_queries.hpp"
#include "kestro_sqlite/sqlite_renderer.hpp"

namespace kestro {

namespace {

std::string_view conflict_resolution_keyword(ConflictResolution resolution) {
    switch (resolution) {
        case ConflictResolution::Rollback: return "ROLLBACK";
        case ConflictResolution::Abort: return "ABORT";
        case ConflictResolution::Fail: return "FAIL";
        case ConflictResolution::Ignore: return "IGNORE";
        case ConflictResolution::Replace: return "REPLACE";
    }
    return "ABORT";
}

// `verb` alone, or `verb` OR <resolution>.
void write_verb(RenderCtx& ctx, std::string_view verb, const std::optional<ConflictResolution>& resolution) {
    ctx.keyword(verb);
    if (resolution) {
        ctx.keyword("OR");
        ctx.keyword(conflict_resolution_keyword(*resolution));
    }
}

// ORDER BY, then LIMIT and OFFSET as digits. An offset alone still needs a
// LIMIT in SQLite's grammar; -1 is its "no limit".
RenderResult<> write_order_limit(const SqliteRenderer& r, const std::optional<std::vector<OrderByDef>>& order_by,
                                 std::optional<std::uint64_t> limit, std::optional<std::uint64_t> offset,
                                 RenderCtx& ctx) {
    if (order_by) KESTRO_TRY(r.render_order_by(*order_by, ctx));
    if (!limit && !offset) return {};
    ctx.keyword("LIMIT");
    ctx.keyword(limit ? std::to_string(*limit) : "-1");
    if (offset) {
        ctx.keyword("OFFSET");
        ctx.keyword(std::to_string(*offset));
    }
    return {};
}

// SQLite's parser reads an ON that follows a FROM table as the start of a
// join constraint, so before ON CONFLICT a source query must not end in its
// FROM list. One without a WHERE (and every compound) is read from a
// sub-select that ends in WHERE true.
bool select_source_needs_guard(const InsertStmt& insert, const QueryStmt& query) {
    if (!insert.on_conflict || insert.on_conflict->empty()) return false;
    return query.set_op.has_value() || (query.from.has_value() && !query.where_clause.has_value());
}

TableSourceWriter sqlite_source_writer(const SqliteRenderer& r) {
    return [&r](const TableSource& source, RenderCtx& ctx) { return r.sqlite_render_table_source(source, ctx); };
}

// ---- RETURNING and the target's alias ------------------------------------------------
// SQLite's RETURNING knows the target table by its name only, never by the
// alias the statement gives it ("no such column: x.a"); there the name means
// the same row. Field references qualified by the alias are requalified by
// the name. Sub-queries keep their own scope and are left as they are.

struct Requalify {
    const std::string& alias;
    const std::string& table;
    bool changed = false;

    void exprs(std::vector<Expr>& items) {
        for (Expr& e : items) expr(e);
    }
    void order(std::optional<std::vector<OrderByDef>>& items) {
        if (items)
            for (OrderByDef& item : *items) expr(item.expr);
    }
    void filter(std::optional<Conditions>& c) {
        if (c) conditions(*c);
    }
    void field(FieldRef& f) {
        if (f.namespace_ || f.table_name != alias) return;
        f.table_name = table;
        changed = true;
    }
    void conditions(Conditions& c) {
        for (ConditionNode& node : c.children) {
            if (Comparison* cmp = node.comparison()) {
                expr(cmp->left);
                expr(cmp->right);
            } else if (Conditions* group = node.group()) {
                conditions(*group);
            }
        }
    }
    void expr(Expr& e) {
        std::visit(
            [&](auto& n) {
                using N = std::decay_t<decltype(n)>;
                if constexpr (std::is_same_v<N, FieldRef>) {
                    field(n);
                } else if constexpr (std::is_same_v<N, Expr::Binary>) {
                    expr(*n.left);
                    expr(*n.right);
                } else if constexpr (std::is_same_v<N, Expr::Unary>) {
                    expr(*n.operand);
                } else if constexpr (std::is_same_v<N, Expr::Cast> || std::is_same_v<N, Expr::Collate> ||
                                     std::is_same_v<N, Expr::JsonPathText>) {
                    expr(*n.expr);
                } else if constexpr (std::is_same_v<N, Expr::Func>) {
                    exprs(n.args);
                } else if constexpr (std::is_same_v<N, Expr::JsonArray> || std::is_same_v<N, Expr::Tuple>) {
                    exprs(n.items);
                } else if constexpr (std::is_same_v<N, Expr::JsonObject>) {
                    for (auto& pair : n.pairs) expr(pair.second);
                } else if constexpr (std::is_same_v<N, Expr::Aggregate>) {
                    if (n.expr) expr(**n.expr);
                    if (n.args) exprs(*n.args);
                    filter(n.filter);
                    order(n.order_by);
                } else if constexpr (std::is_same_v<N, Expr::JsonAgg> || std::is_same_v<N, Expr::StringAgg>) {
                    expr(*n.expr);
                    filter(n.filter);
                    order(n.order_by);
                } else if constexpr (std::is_same_v<N, Expr::Case>) {
                    for (WhenClause& when : n.whens) {
                        conditions(when.condition);
                        expr(when.result);
                    }
                    if (n.else_result) expr(**n.else_result);
                } else if constexpr (std::is_same_v<N, Expr::Window>) {
                    expr(*n.expr);
                    if (n.partition_by) exprs(*n.partition_by);
                    order(n.order_by);
                }
                // Values, parameters, raw SQL, custom nodes and sub-queries
                // are left alone.
            },
            e.node);
    }
};

// The RETURNING items requalified by the table's name, or none when no item
// names the alias (or the alias is the name).
std::optional<std::vector<SelectColumn>> returning_by_name(const SchemaRef& table,
                                                           const std::optional<std::vector<SelectColumn>>& items) {
    if (!table.alias || *table.alias == table.name || !items) return std::nullopt;
    std::vector<SelectColumn> out = *items;
    Requalify requalify{*table.alias, table.name};
    for (SelectColumn& item : out) {
        if (auto* e = std::get_if<SelectColumn::ExprItem>(&item.node)) requalify.expr(e->expr);
        else if (auto* f = std::get_if<SelectColumn::Field>(&item.node)) requalify.field(f->field);
    }
    if (!requalify.changed) return std::nullopt;
    return out;
}

}  // namespace

RenderResult<RenderedSql> SqliteRenderer::render_mutation_stmt(const MutationStmt& stmt) const {
    return render_parameterized(param_style, [&](RenderCtx& ctx) { return render_mutation(stmt, ctx); });
}

RenderResult<> SqliteRenderer::render_insert(const InsertStmt& stmt, RenderCtx& ctx) const {
    if (auto returning = returning_by_name(stmt.table, stmt.returning)) {
        InsertStmt requalified = stmt;
        requalified.returning = std::move(returning);
        return render_insert(requalified, ctx);
    }
    if (stmt.ctes) KESTRO_TRY(render_ctes(*stmt.ctes, ctx));
    write_verb(ctx, "INSERT", stmt.conflict_resolution);
    ctx.keyword("INTO");
    render_table_ref(ctx, stmt.table);
    if (stmt.columns) shared::write_ident_list(ctx, *stmt.columns);
    return render_insert_tail(*this, stmt, ctx, [&](const QueryStmt& query, RenderCtx& c) -> RenderResult<> {
        if (!select_source_needs_guard(stmt, query)) return render_query(query, c);
        KESTRO_TRY(sqlite_select_all_from(query, c));
        c.keyword("WHERE true");
        return {};
    });
}

RenderResult<> SqliteRenderer::render_on_conflict(const OnConflictDef& on_conflict, RenderCtx& ctx) const {
    static const std::optional<RenderError> on_constraint_refusal = RenderError::unsupported(
        "OnConstraint", "SQLite does not support ON CONFLICT ON CONSTRAINT. Use column list instead.");
    // SQLite picks the partial unique index a target names by comparing the
    // target's WHERE with the index's own, term by term: a placeholder never
    // equals the literal the index was created with ("active" = 1), so the
    // values of this WHERE are written inline, as CREATE INDEX writes them.
    return render_on_conflict_clause(*this, on_conflict, on_constraint_refusal, ctx,
                                     /*inline_target_predicate=*/true);
}

RenderResult<> SqliteRenderer::render_update(const UpdateStmt& stmt, RenderCtx& ctx) const {
    if (auto returning = returning_by_name(stmt.table, stmt.returning)) {
        UpdateStmt requalified = stmt;
        requalified.returning = std::move(returning);
        return render_update(requalified, ctx);
    }
    if (stmt.ctes) KESTRO_TRY(render_ctes(*stmt.ctes, ctx));
    write_verb(ctx, "UPDATE", stmt.conflict_resolution);
    KESTRO_TRY(render_update_tail(*this, stmt, sqlite_source_writer(*this), ctx));
    return write_order_limit(*this, stmt.order_by, stmt.limit, stmt.offset, ctx);
}

RenderResult<> SqliteRenderer::render_delete(const DeleteStmt& stmt, RenderCtx& ctx) const {
    // Leaving USING out would widen the delete to rows the join was meant to
    // exclude, so it is refused rather than dropped.
    if (stmt.using_ && !stmt.using_->empty())
        return fail(RenderError::unsupported("DeleteUsing", "SQLite does not support DELETE ... USING. Use a sub-query in WHERE instead."));
    if (auto returning = returning_by_name(stmt.table, stmt.returning)) {
        DeleteStmt requalified = stmt;
        requalified.returning = std::move(returning);
        return render_delete(requalified, ctx);
    }
    if (stmt.ctes) KESTRO_TRY(render_ctes(*stmt.ctes, ctx));
    ctx.keyword("DELETE FROM");
    render_table_ref(ctx, stmt.table);
    KESTRO_TRY(render_where_returning(*this, stmt.where_clause, stmt.returning, ctx));
    return write_order_limit(*this, stmt.order_by, stmt.limit, stmt.offset, ctx);
}

// SQLite's RETURNING sees only the target table and refuses "t".*; the bare
// star names the same columns.
RenderResult<> SqliteRenderer::render_returning(const std::vector<SelectColumn>& items, RenderCtx& ctx) const {
    ctx.keyword("RETURNING");
    return render_separated(ctx, items, [&](const SelectColumn& item) -> RenderResult<> {
        if (std::holds_alternative<SelectColumn::Star>(item.node)) {
            ctx.keyword("*");
            return {};
        }
        return render_select_item(*this, item, ctx);
    });
}

}  // namespace kestro
