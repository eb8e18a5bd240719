#pragma once
// One-call rendering of an expression or a condition with the SQLite
// renderer, for the SQLite expression and condition suites. The tree
// builders (col, num, cmp, ...) are dialect-neutral and come from
// pg_tree_builders.hpp.

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "kestro_sqlite/sqlite_renderer.hpp"
#include "pg_tree_builders.hpp"

namespace kestro::sqlitetest {

using namespace pgtest;

// Runs `render(renderer, ctx)` on a fresh context; the finished statement or
// the error.
template <class F>
RenderResult<RenderedSql> run_sqlite(ParamStyle style, bool parameterize, F&& render) {
    const SqliteRenderer renderer(style);
    RenderCtx ctx(style);
    ctx.parameterize = parameterize;
    if (auto done = std::forward<F>(render)(renderer, ctx); !done) return fail(std::move(done.error()));
    return std::move(ctx).finish();
}

// An Expr through render_expr, a Conditions through render_condition.
template <class Node>
RenderResult<RenderedSql> render_sqlite(const Node& node, ParamStyle style = ParamStyle::QMark,
                                        bool parameterize = true) {
    return run_sqlite(style, parameterize, [&](const SqliteRenderer& r, RenderCtx& ctx) {
        if constexpr (std::is_same_v<Node, Conditions>) {
            return r.render_condition(node, ctx);
        } else {
            return r.render_expr(node, ctx);
        }
    });
}

// A named tree (an Expr or a Conditions) and the SQL it must render as.
template <class Node>
struct SqlCase {
    const char* name;
    Node node;
    std::string sql;
};

template <class Node>
void expect_rendered(const std::vector<SqlCase<Node>>& cases, ParamStyle style = ParamStyle::QMark,
                     bool parameterize = true) {
    for (const auto& c : cases) EXPECT_EQ(sql_of(render_sqlite(c.node, style, parameterize)), c.sql) << c.name;
}

}  // namespace kestro::sqlitetest
