/*
 * Declares the abstract Renderer, which has one pure virtual operation per grammar unit and one
 * overridable hook for JSON keys. It also declares a macro that lists all those overrides for a
 * dialect class, the KESTRO_TRY early-return macro, and the shared refusal for custom DML. Every
 * operation is const and writes into the RenderCtx passed by reference, so the text, bound values
 * and placeholder count of a statement live in the context and not in the renderer. Operations
 * return RenderResult, and callers chain them through KESTRO_TRY, so the first failing sub-part
 * ends the enclosing call with that same error.
 */
#pragma once
// The interface both dialect renderers implement: one operation per
// grammatical unit, so that any part of a tree can be rendered by dispatching
// to its operation, and so that custom nodes can call back into whichever
// renderer is rendering them.

#include <string_view>
#include <vector>

#include "kestro_core/ast/ast.hpp"
#include "kestro_core/error.hpp"
#include "kestro_core/render/render_ctx.hpp"

namespace kestro {

class Renderer {
public:
    // A virtual destructor lets a dialect renderer be destroyed through a Renderer pointer or
    // reference.
    virtual ~Renderer() = default;

    // Entry point for a SELECT tree; render_exists_query and render_subquery_expr call it for
    // nested queries, so a dialect's override also governs subqueries.
    virtual RenderResult<> render_query(const QueryStmt& query, RenderCtx& ctx) const = 0;
    // Shared dispatch (render_mutation_dispatch) forwards to render_insert, render_update or
    // render_delete, and refuses anything else.
    virtual RenderResult<> render_mutation(const MutationStmt& stmt, RenderCtx& ctx) const = 0;
    virtual RenderResult<> render_schema_mutation(const SchemaMutationStmt& stmt, RenderCtx& ctx) const = 0;
    virtual RenderResult<> render_transaction(const TransactionStmt& stmt, RenderCtx& ctx) const = 0;
    virtual RenderResult<> render_select_columns(const std::vector<SelectColumn>& columns, RenderCtx& ctx) const = 0;
    virtual RenderResult<> render_from(const std::vector<FromItem>& from, RenderCtx& ctx) const = 0;
    virtual RenderResult<> render_joins(const std::vector<JoinDef>& joins, RenderCtx& ctx) const = 0;
    virtual RenderResult<> render_where(const Conditions& where, RenderCtx& ctx) const = 0;
    virtual RenderResult<> render_order_by(const std::vector<OrderByDef>& items, RenderCtx& ctx) const = 0;
    virtual RenderResult<> render_limit(const LimitDef& limit, RenderCtx& ctx) const = 0;
    virtual RenderResult<> render_ctes(const std::vector<CteDef>& ctes, RenderCtx& ctx) const = 0;
    virtual RenderResult<> render_lock(const std::vector<SelectLockDef>& locks, RenderCtx& ctx) const = 0;
    // Called for every sub-expression by the shared writers, so an override here sees every nested
    // expression as well as top-level ones.
    virtual RenderResult<> render_expr(const Expr& expr, RenderCtx& ctx) const = 0;
    // Decides whether render_operand_with_parens wraps an operand in parentheses; it has no effect
    // on its own.
    virtual bool needs_operand_parens(const Expr& expr) const = 0;
    // Used for each side of an infix or unary form and for the left side of ->>, so dialects can
    // add grouping there without touching render_expr.
    virtual RenderResult<> render_operand(const Expr& expr, RenderCtx& ctx) const = 0;
    virtual RenderResult<> render_aggregate(const Expr::Aggregate& agg, RenderCtx& ctx) const = 0;
    virtual RenderResult<> render_window(const Expr::Window& window, RenderCtx& ctx) const = 0;
    virtual RenderResult<> render_case(const Expr::Case& case_expr, RenderCtx& ctx) const = 0;
    // Called for nested condition groups, CASE WHEN conditions and FILTER clauses, so one override
    // controls all of them.
    virtual RenderResult<> render_condition(const Conditions& cond, RenderCtx& ctx) const = 0;
    // Receives the operator with both operands; render_conditions calls it once per comparison and
    // wraps the call in NOT ( ) when the comparison is negated.
    virtual RenderResult<> render_compare_op(const CompareOp& op, const Expr& left, const Expr& right,
                                             RenderCtx& ctx) const = 0;
    virtual RenderResult<> render_insert(const InsertStmt& stmt, RenderCtx& ctx) const = 0;
    virtual RenderResult<> render_update(const UpdateStmt& stmt, RenderCtx& ctx) const = 0;
    virtual RenderResult<> render_delete(const DeleteStmt& stmt, RenderCtx& ctx) const = 0;
    virtual RenderResult<> render_on_conflict(const OnConflictDef& on_conflict, RenderCtx& ctx) const = 0;
    virtual RenderResult<> render_returning(const std::vector<SelectColumn>& items, RenderCtx& ctx) const = 0;
    virtual RenderResult<> render_column_def(const ColumnDef& column, RenderCtx& ctx) const = 0;
    virtual RenderResult<> render_column_type(const FieldType& type, RenderCtx& ctx) const = 0;
    virtual RenderResult<> render_constraint(const ConstraintDef& constraint, RenderCtx& ctx) const = 0;
    virtual RenderResult<> render_index_def(const IndexDef& index, RenderCtx& ctx) const = 0;

    // One JSON path step after -> or ->>: the key as a quoted string literal.
    virtual void write_json_key(std::string_view key, RenderCtx& ctx) const;
};

// Declares every Renderer operation as an override; used in the class body
// of each dialect renderer.
#define KESTRO_RENDERER_OVERRIDES \
    RenderResult<> render_query(const QueryStmt& query, RenderCtx& ctx) const override; \
    RenderResult<> render_mutation(const MutationStmt& stmt, RenderCtx& ctx) const override; \
    RenderResult<> render_schema_mutation(const SchemaMutationStmt& stmt, RenderCtx& ctx) const override; \
    RenderResult<> render_transaction(const TransactionStmt& stmt, RenderCtx& ctx) const override; \
    RenderResult<> render_select_columns(const std::vector<SelectColumn>& columns, RenderCtx& ctx) const override; \
    RenderResult<> render_from(const std::vector<FromItem>& from, RenderCtx& ctx) const override; \
    RenderResult<> render_joins(const std::vector<JoinDef>& joins, RenderCtx& ctx) const override; \
    RenderResult<> render_where(const Conditions& where, RenderCtx& ctx) const override; \
    RenderResult<> render_order_by(const std::vector<OrderByDef>& items, RenderCtx& ctx) const override; \
    RenderResult<> render_limit(const LimitDef& limit, RenderCtx& ctx) const override; \
    RenderResult<> render_ctes(const std::vector<CteDef>& ctes, RenderCtx& ctx) const override; \
    RenderResult<> render_lock(const std::vector<SelectLockDef>& locks, RenderCtx& ctx) const override; \
    RenderResult<> render_expr(const Expr& expr, RenderCtx& ctx) const override; \
    bool needs_operand_parens(const Expr& expr) const override; \
    RenderResult<> render_operand(const Expr& expr, RenderCtx& ctx) const override; \
    RenderResult<> render_aggregate(const Expr::Aggregate& agg, RenderCtx& ctx) const override; \
    RenderResult<> render_window(const Expr::Window& window, RenderCtx& ctx) const override; \
    RenderResult<> render_case(const Expr::Case& case_expr, RenderCtx& ctx) const override; \
    RenderResult<> render_condition(const Conditions& cond, RenderCtx& ctx) const override; \
    RenderResult<> render_compare_op(const CompareOp& op, const Expr& left, const Expr& right, RenderCtx& ctx) const override; \
    RenderResult<> render_insert(const InsertStmt& stmt, RenderCtx& ctx) const override; \
    RenderResult<> render_update(const UpdateStmt& stmt, RenderCtx& ctx) const override; \
    RenderResult<> render_delete(const DeleteStmt& stmt, RenderCtx& ctx) const override; \
    RenderResult<> render_on_conflict(const OnConflictDef& on_conflict, RenderCtx& ctx) const override; \
    RenderResult<> render_returning(const std::vector<SelectColumn>& items, RenderCtx& ctx) const override; \
    RenderResult<> render_column_def(const ColumnDef& column, RenderCtx& ctx) const override; \
    RenderResult<> render_column_type(const FieldType& type, RenderCtx& ctx) const override; \
    RenderResult<> render_constraint(const ConstraintDef& constraint, RenderCtx& ctx) const override; \
    RenderResult<> render_index_def(const IndexDef& index, RenderCtx& ctx) const override;

// Propagates a failed RenderResult out of the enclosing function.
#define KESTRO_TRY(expr)                                              \
    do {                                                              \
        if (auto kestro_try_result_ = (expr); !kestro_try_result_)    \
            return std::unexpected(std::move(kestro_try_result_.error())); \
    } while (0)

// The one refusal of custom mutations, shared by both dialects.
inline RenderError custom_mutation_error() {
    // Returned as a value (not thrown) by render_mutation_dispatch for any node that is neither
    // Insert, Update nor Delete.
    return RenderError::unsupported("CustomMutation", "custom DML must be handled by a wrapping renderer");
}

}  // namespace kestro
