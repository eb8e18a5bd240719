#pragma once
// SqliteRenderer: writes statements as SQLite text, emulating or refusing
// what SQLite cannot express. The facade lowers JSON access, JSON
// comparisons, substring tests and column types before this renderer runs.
//
// The implementation is split by grammatical unit: expressions.cpp (values,
// expressions), conditions.cpp, queries.cpp, mutations.cpp, schema.cpp and
// transactions.cpp. Forms written exactly as PostgreSQL writes them come from
// kestro_core/render/shared_*.cpp.

#include <string>
#include <string_view>
#include <vector>

#include "kestro_core/ast/ast.hpp"
#include "kestro_core/render/render_ctx.hpp"
#include "kestro_core/render/renderer.hpp"

namespace kestro {

class SqliteRenderer final : public Renderer {
public:
    explicit SqliteRenderer(ParamStyle style) : param_style(style) {}

    // Statement entry points: each renders into a fresh context.
    RenderResult<RenderedSql> render_query_stmt(const QueryStmt& query) const;
    RenderResult<RenderedSql> render_mutation_stmt(const MutationStmt& stmt) const;
    RenderResult<std::vector<RenderedSql>> render_schema_stmt(const SchemaMutationStmt& stmt) const;
    RenderResult<RenderedSql> render_transaction_stmt(const TransactionStmt& stmt) const;

    // Renderer
    KESTRO_RENDERER_OVERRIDES
    void write_json_key(std::string_view key, RenderCtx& ctx) const override;

    // Dialect helpers used across the files of this renderer.
    RenderResult<> sqlite_value(const Value& value, RenderCtx& ctx) const;
    RenderResult<> sqlite_order_by_list(const std::vector<OrderByDef>& items, RenderCtx& ctx) const;
    RenderResult<> render_like_pattern(CompareOpKind op, const Expr& right, RenderCtx& ctx) const;

    // queries.cpp: one FROM item (the source, its index hint) and one table
    // source; mutations.cpp uses the latter for UPDATE ... FROM. SELECT * FROM
    // (query) stands in for a query that cannot be written bare where it is.
    RenderResult<> sqlite_render_from_item(const FromItem& item, RenderCtx& ctx) const;
    RenderResult<> sqlite_render_table_source(const TableSource& source, RenderCtx& ctx) const;
    RenderResult<> sqlite_select_all_from(const QueryStmt& query, RenderCtx& ctx) const;

    ParamStyle param_style;
};

// Appends `value` as JSON text (the inline form of arrays).
void value_to_json(const Value& value, std::string& out);

// The GLOB pattern of a case-sensitive Contains, StartsWith or EndsWith test
// of `text`: "*" where any text may follow or precede, and GLOB's own
// wildcards "*", "?" and "[" in `text` made literal as one-character classes.
std::string glob_pattern(std::string_view text, CompareOpKind op);

}  // namespace kestro
