/*
 * Builds PostgreSQL statement-tree pieces by hand for tests: column references, literal values,
 * operators, conditions and a one-table SELECT. render_pg renders an expression or a condition
 * through render_with, which sets up a fresh PostgresRenderer and RenderCtx of one parameter style
 * and finishes the context only when rendering succeeds. sql_of turns either outcome into text so
 * that an error shows up in a text comparison. TextExpr is a custom expression that writes fixed
 * text or refuses, letting tests drive a renderer's handling of custom nodes.
 */
#pragma once
// Small builders for hand-made statement trees and a one-call way to render
// an expression or a condition with the PostgreSQL renderer, shared by the
// PostgreSQL expression and condition suites.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kestro_core/ast/ast.hpp"
#include "kestro_core/render/render_ctx.hpp"
#include "kestro_postgres/postgres_renderer.hpp"

namespace kestro::pgtest {

inline Expr col(std::string name, std::string table = "") {
    return Expr(FieldRef{FieldDef{std::move(name), std::nullopt}, std::move(table), std::nullopt});
}

// A column with a JSON path: col -> keys[0] -> keys[1] ...
inline Expr json_col(std::string name, std::vector<std::string> keys) {
    // tail always points at the last FieldDef in the chain, so each key becomes the child of the
    // one before. Example: json_col("data", {"a", "b"}) gives data, child a, grandchild b. The
    // keys are moved out of the by-value vector.
    FieldDef def{std::move(name), std::nullopt};
    FieldDef* tail = &def;
    for (auto& key : keys) {
        tail->child = Box<FieldDef>(FieldDef{std::move(key), std::nullopt});
        tail = tail->child->get();
    }
    return Expr(FieldRef{std::move(def), "", std::nullopt});
}

inline Expr val(Value v) { return Expr(std::move(v)); }
inline Expr num(std::int64_t v) { return Expr(Value(Value::Int{v})); }
inline Expr txt(std::string v) { return Expr(Value(Value::Text{std::move(v)})); }
inline Expr flag(bool v) { return Expr(Value(Value::Bool{v})); }
// Builds one Array literal of Int values. Example: ints({1, 2}) is a single array value, not two
// literals.
inline Expr ints(std::vector<std::int64_t> items) {
    Value::Array array;
    for (auto i : items) array.v.push_back(Value::Int{i});
    return Expr(Value(std::move(array)));
}
// Raw SQL text carried together with its own parameter values.
inline Expr raw(std::string sql, std::vector<Value> params = {}) {
    return Expr(Expr::Raw{std::move(sql), std::move(params)});
}

inline Expr bin(Expr left, BinaryOp op, Expr right) {
    return Expr(Expr::Binary{Box<Expr>(std::move(left)), std::move(op), Box<Expr>(std::move(right))});
}
inline Expr unary(UnaryOp op, Expr operand) { return Expr(Expr::Unary{op, Box<Expr>(std::move(operand))}); }
inline Expr func(std::string name, std::vector<Expr> args = {}) {
    return Expr(Expr::Func{std::move(name), std::move(args)});
}

inline OrderByDef order(Expr e, OrderDir dir = OrderDir::Asc, std::optional<NullsOrder> nulls = std::nullopt) {
    return OrderByDef{std::move(e), dir, nulls};
}

// negate is stored on the comparison itself, apart from the negated flag of the all_of and any_of
// groups.
inline ConditionNode cmp(Expr left, CompareOp op, Expr right, bool negate = false) {
    return ConditionNode(Comparison{std::move(left), std::move(op), std::move(right), negate});
}
inline Conditions all_of(std::vector<ConditionNode> children, bool negated = false) {
    return Conditions{std::move(children), Connector::And, negated};
}
inline Conditions any_of(std::vector<ConditionNode> children, bool negated = false) {
    return Conditions{std::move(children), Connector::Or, negated};
}

// SELECT "id" FROM "<table>"
inline Box<QueryStmt> select_id_from(std::string table) {
    QueryStmt q;
    q.columns.push_back(SelectColumn(SelectColumn::Field{FieldRef{FieldDef{"id", std::nullopt}, "", std::nullopt},
                                                         std::nullopt}));
    q.from = std::vector<FromItem>{
        FromItem{TableSource(SchemaRef{std::move(table), std::nullopt, std::nullopt}), false, std::nullopt, std::nullopt}};
    return Box<QueryStmt>(std::move(q));
}

// Renders through `render` into a fresh context of the given style.
template <class F>
RenderResult<RenderedSql> render_with(ParamStyle style, bool parameterize, F&& render) {
    // Renderer and context share the style, so placeholders in the output follow it; parameterize
    // is set before rendering begins.
    PostgresRenderer renderer(style);
    RenderCtx ctx(style);
    ctx.parameterize = parameterize;
    RenderResult<> done = std::forward<F>(render)(renderer, ctx);
    // On failure the context is discarded unfinished and only the error is returned.
    if (!done) return std::unexpected(done.error());
    // finish() is called on an rvalue, so ctx is consumed and not reused.
    return std::move(ctx).finish();
}

inline RenderResult<RenderedSql> render_pg(const Expr& e, ParamStyle style = ParamStyle::Dollar,
                                           bool parameterize = true) {
    return render_with(style, parameterize,
                       [&](const PostgresRenderer& r, RenderCtx& ctx) { return r.render_expr(e, ctx); });
}

inline RenderResult<RenderedSql> render_pg(const Conditions& c, ParamStyle style = ParamStyle::Dollar,
                                           bool parameterize = true) {
    return render_with(style, parameterize,
                       [&](const PostgresRenderer& r, RenderCtx& ctx) { return r.render_condition(c, ctx); });
}

// The SQL text, or "<error: ...>" so that a failed render shows in the
// comparison that expected text.
inline std::string sql_of(const RenderResult<RenderedSql>& result) {
    // Example: a refused node gives text beginning with <error:, so the mismatch shows in the
    // comparison that expected SQL.
    return result ? result->sql : "<error: " + result.error().text() + ">";
}

// A custom expression that writes a fixed text, or fails when asked to.
class TextExpr : public CustomExpr {
public:
    TextExpr(std::string text, bool parens, bool fails = false) : text_(std::move(text)), parens_(parens), fails_(fails) {}
    std::string debug_text() const override { return "TextExpr"; }
    std::unique_ptr<CustomExpr> clone_box() const override { return std::make_unique<TextExpr>(*this); }
    RenderResult<> render(const Renderer&, RenderCtx& ctx) const override {
        // A failing instance writes nothing and returns an unsupported error named TextExpr.
        if (fails_) return fail(RenderError::unsupported("TextExpr", "refused"));
        ctx.keyword(text_);
        return {};
    }
    // Lets a test choose whether the renderer is told to put parentheses around it as an operand.
    bool needs_operand_parens() const override { return parens_; }

private:
    std::string text_;
    bool parens_;
    bool fails_;
};

// parens defaults to true, so needs_operand_parens reports true unless a test passes false.
inline Expr custom_expr(std::string text, bool parens = true, bool fails = false) {
    return Expr(Expr::Custom(TextExpr(std::move(text), parens, fails)));
}

}  // namespace kestro::pgtest
