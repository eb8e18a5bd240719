#pragma once
// Builders for hand-made queries and mutations, and one-call rendering of a
// whole statement with the PostgreSQL renderer, shared by the PostgreSQL
// query and mutation suites.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pg_tree_builders.hpp"

namespace kestro::pgtest {

inline SchemaRef tbl(std::string name, std::optional<std::string> alias = std::nullopt,
                     std::optional<std::string> ns = std::nullopt) {
    return SchemaRef{std::move(name), std::move(alias), std::move(ns)};
}

inline FromItem item(TableSource source, bool only = false, std::optional<TableSample> sample = std::nullopt) {
    return FromItem{std::move(source), only, sample, std::nullopt};
}

inline SelectColumn star(std::optional<std::string> qualifier = std::nullopt) {
    return SelectColumn(SelectColumn::Star{std::move(qualifier)});
}
inline SelectColumn field(std::string name, std::string table = "", std::optional<std::string> alias = std::nullopt) {
    return SelectColumn(SelectColumn::Field{FieldRef{FieldDef{std::move(name), std::nullopt}, std::move(table),
                                                     std::nullopt},
                                            std::move(alias)});
}
inline SelectColumn expr_as(Expr e, std::optional<std::string> alias = std::nullopt) {
    return SelectColumn(SelectColumn::ExprItem{std::move(e), std::move(alias)});
}

// SELECT <columns> FROM <one source>
inline QueryStmt select(std::vector<SelectColumn> columns, TableSource source) {
    QueryStmt q;
    q.columns = std::move(columns);
    q.from = std::vector<FromItem>{item(std::move(source))};
    return q;
}
// SELECT "<column>" FROM "<table>"
inline QueryStmt select_col(std::string column, std::string table) {
    return select({field(std::move(column))}, tbl(std::move(table)));
}
// `value` after `edit` has changed it.
template <class T, class Edit>
T edited(T value, Edit&& edit) {
    edit(value);
    return value;
}

inline Box<QueryStmt> boxed(QueryStmt q) { return Box<QueryStmt>(std::move(q)); }

inline Conditions where_eq(Expr left, Expr right) { return all_of({cmp(std::move(left), CompareOpKind::Eq, std::move(right))}); }

// An extension node of the user's own (a table source, a mutation); the
// built-in renderers refuse it.
template <class Interface>
class UserNode : public Interface {
public:
    std::string debug_text() const override { return "UserNode"; }
    std::unique_ptr<Interface> clone_box() const override { return std::make_unique<UserNode>(*this); }
    RenderResult<> render(const Renderer&, RenderCtx& ctx) const override {
        ctx.keyword("user_node");
        return {};
    }
};
inline TableSource user_source() { return TableSource(TableSource::Custom(UserNode<CustomTableSource>{})); }

inline const RenderError& custom_source_refusal() {
    static const RenderError e = RenderError::unsupported(
        "CustomTableSource", "custom table source must be handled by a wrapping renderer");
    return e;
}

// The statement entry points, or the error.
inline RenderResult<RenderedSql> render_stmt(const QueryStmt& q, ParamStyle style = ParamStyle::Dollar) {
    return PostgresRenderer(style).render_query_stmt(q);
}
inline RenderResult<RenderedSql> render_stmt(const MutationStmt& m, ParamStyle style = ParamStyle::Dollar) {
    return PostgresRenderer(style).render_mutation_stmt(m);
}

// `tmpl` with its k-th "#" replaced by the k-th placeholder of `style`.
inline std::string with_placeholders(std::string_view tmpl, ParamStyle style) {
    std::string out;
    int k = 0;
    for (char ch : tmpl) {
        if (ch != '#') {
            out += ch;
            continue;
        }
        ++k;
        switch (style) {
            case ParamStyle::Dollar: out += "$" + std::to_string(k); break;
            case ParamStyle::QMarkNumbered: out += "?" + std::to_string(k); break;
            case ParamStyle::QMark: out += "?"; break;
            case ParamStyle::Format: out += "%s"; break;
        }
    }
    return out;
}

// Tables of statements with the SQL (dollar style) or the error they give.
template <class Stmt>
struct RenderCase {
    const char* name;
    Stmt stmt;
    std::string sql;
};
template <class Stmt>
void expect_rendered(const std::vector<RenderCase<Stmt>>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sql_of(render_stmt(c.stmt)), c.sql);
    }
}

template <class Stmt>
struct RefusalCase {
    const char* name;
    Stmt stmt;
    RenderError error;
};
template <class Stmt>
void expect_refused(const std::vector<RefusalCase<Stmt>>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = render_stmt(c.stmt);
        ASSERT_FALSE(r) << r->sql;
        EXPECT_EQ(r.error(), c.error);
    }
}

}  // namespace kestro::pgtest
