#pragma once
// One-call rendering of whole statements with the SQLite renderer and tables
// of expected SQL or refusals, for the SQLite query and mutation suites. The
// tree builders themselves are dialect-neutral and come from
// pg_query_builders.hpp.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestro_sqlite/sqlite_renderer.hpp"
#include "pg_query_builders.hpp"

namespace kestro::sqlitetest {

using pgtest::RefusalCase;
using pgtest::RenderCase;
using pgtest::sql_of;

inline RenderResult<RenderedSql> render_sqlite(const QueryStmt& q, ParamStyle style = ParamStyle::QMark) {
    return SqliteRenderer(style).render_query_stmt(q);
}
inline RenderResult<RenderedSql> render_sqlite(const MutationStmt& m, ParamStyle style = ParamStyle::QMark) {
    return SqliteRenderer(style).render_mutation_stmt(m);
}

inline RenderError not_in_sqlite(const char* feature) {
    return RenderError::unsupported(feature, "not supported in SQLite");
}

// Each statement renders (QMark style) to its SQL.
template <class Stmt>
void expect_sqlite(const std::vector<RenderCase<Stmt>>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sql_of(render_sqlite(c.stmt)), c.sql);
    }
}

// Each statement fails with its error and gives no SQL.
template <class Stmt>
void expect_sqlite_refused(const std::vector<RefusalCase<Stmt>>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = render_sqlite(c.stmt);
        ASSERT_FALSE(r) << r->sql;
        EXPECT_EQ(r.error(), c.error);
    }
}

// The bound values and the text of one rendering, for parameter checks.
struct Bound {
    std::string sql;
    std::vector<Value> params;
};
template <class Stmt>
Bound bound(const Stmt& stmt, ParamStyle style) {
    auto r = render_sqlite(stmt, style);
    if (!r) return Bound{"<error: " + r.error().text() + ">", {}};
    return Bound{r->sql, r->params};
}

}  // namespace kestro::sqlitetest
