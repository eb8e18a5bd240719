#pragma once
// PostgresRenderer: writes every statement kind as PostgreSQL text.
//
// The implementation is split by grammatical unit: expressions.cpp (values,
// expressions, PgVectorOp), conditions.cpp, queries.cpp, mutations.cpp,
// schema.cpp and transactions.cpp. Forms that SQLite writes the same way live
// in kestro_core/render/shared_*.cpp and are called from here.

#include <string_view>
#include <vector>

#include "kestro_core/ast/ast.hpp"
#include "kestro_core/render/render_ctx.hpp"
#include "kestro_core/render/renderer.hpp"

namespace kestro {

// PostgreSQL's vector-distance operators, carried in the tree as a custom
// binary operator.
class PgVectorOp final : public CustomBinaryOp {
public:
    enum class Kind : std::uint8_t { L2Distance, InnerProduct, CosineDistance, L1Distance };

    explicit PgVectorOp(Kind k) : kind(k) {}
    std::string debug_text() const override;
    std::unique_ptr<CustomBinaryOp> clone_box() const override;
    RenderResult<> render(RenderCtx& ctx) const override;
    // The operator itself, e.g. "<->".
    std::string_view sql_operator() const;

    // The tree's operator: BinaryOp::Custom holding this operator.
    operator BinaryOp() const { return BinaryOp(CustomBox<CustomBinaryOp>(clone_box())); }

    Kind kind;
};

class PostgresRenderer final : public Renderer {
public:
    explicit PostgresRenderer(ParamStyle style) : param_style(style) {}

    // Statement entry points: each renders into a fresh context.
    RenderResult<RenderedSql> render_query_stmt(const QueryStmt& query) const;
    RenderResult<RenderedSql> render_mutation_stmt(const MutationStmt& stmt) const;
    // A partial unique constraint becomes its own CREATE UNIQUE INDEX, so one
    // schema statement can give several SQL statements.
    RenderResult<std::vector<RenderedSql>> render_schema_stmt(const SchemaMutationStmt& stmt) const;
    RenderResult<RenderedSql> render_transaction_stmt(const TransactionStmt& stmt) const;

    // Renderer
    KESTRO_RENDERER_OVERRIDES

    // Dialect helpers used across the files of this renderer.
    RenderResult<> pg_value(const Value& value, RenderCtx& ctx) const;
    void pg_value_literal(const Value& value, RenderCtx& ctx) const;
    void pg_field_ref(const FieldRef& field, RenderCtx& ctx) const;
    // One argument of jsonb_build_array or jsonb_build_object: a bound value
    // carries a cast to its type.
    RenderResult<> pg_json_argument(const Expr& expr, RenderCtx& ctx) const;
    RenderResult<> pg_order_by_list(const std::vector<OrderByDef>& items, RenderCtx& ctx) const;
    RenderResult<> pg_render_window_clause(const std::vector<WindowNameDef>& windows, RenderCtx& ctx) const;
    RenderResult<> render_like_pattern(CompareOpKind op, const Expr& right, RenderCtx& ctx) const;

    // queries.cpp: one FROM item (ONLY, the source, TABLESAMPLE) and one table
    // source; the mutations use the latter for UPDATE FROM and DELETE USING.
    RenderResult<> pg_render_from_item(const FromItem& item, RenderCtx& ctx) const;
    RenderResult<> pg_render_table_source(const TableSource& source, RenderCtx& ctx) const;

    ParamStyle param_style;
};

}  // namespace kestro
