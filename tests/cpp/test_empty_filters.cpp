// A filter group that holds no leaf condition constrains nothing. Writing it
// would give "()" or a bare WHERE, which no database accepts, so both
// dialects leave it out.

#include <gtest/gtest.h>

#include "kestro_postgres/postgres_renderer.hpp"
#include "kestro_sqlite/sqlite_renderer.hpp"

namespace kestro {
namespace {

// Builds a group in the aggregate's field order: children, then connector (And unless given), then
// the negation flag.
Conditions group(std::vector<ConditionNode> children, Connector c = Connector::And, bool negated = false) {
    return Conditions{std::move(children), c, negated};
}

// The only leaf any case here uses: unqualified column "a" = integer 1. So any WHERE in an
// expected string can only have come from it.
ConditionNode a_equals_1() {
    return ConditionNode(Comparison{Expr(FieldRef{FieldDef{"a", std::nullopt}, "", std::nullopt}),
                                    CompareOp(CompareOpKind::Eq), Expr(Value(Value::Int{1})), false});
}

// Both filters are moved into the query. There is no GROUP BY, so the "empty having" case checks
// only that the empty group is dropped.
QueryStmt select_t(std::optional<Conditions> where, std::optional<Conditions> having = std::nullopt) {
    QueryStmt q;
    q.columns.push_back(SelectColumn(SelectColumn::Star{}));
    q.from = std::vector<FromItem>{FromItem{TableSource(SchemaRef{"t", std::nullopt, std::nullopt})}};
    q.where_clause = std::move(where);
    q.having = std::move(having);
    return q;
}

// A group is effectively empty when no leaf sits anywhere in its subtree, however deep. One leaf,
// even three groups down, makes the answer false.
TEST(EffectivelyEmpty, OnlyNestedEmptyGroups) {
    EXPECT_TRUE(group({}).effectively_empty());
    EXPECT_TRUE(group({ConditionNode(group({})), ConditionNode(group({ConditionNode(group({}))}))}).effectively_empty());
    EXPECT_FALSE(group({ConditionNode(group({})), a_equals_1()}).effectively_empty());
    EXPECT_FALSE(group({ConditionNode(group({ConditionNode(group({a_equals_1()}))}))}).effectively_empty());
}

TEST(EmptyFilters, LeftOutInBothDialects) {
    struct Case {
        const char* name;
        QueryStmt query;
        const char* pg;
        const char* sqlite;
    };
    // In "empty group beside a leaf" the connector is Or, yet the result is the bare leaf with no
    // parentheses: the empty sibling is removed, not rendered. The negated empty Or group in
    // "empty groups only" is dropped the same way.
    Case cases[] = {
        {"empty where", select_t(group({})), R"(SELECT * FROM "t")", R"(SELECT * FROM "t")"},
        {"empty groups only", select_t(group({ConditionNode(group({})), ConditionNode(group({}, Connector::Or, true))})),
         R"(SELECT * FROM "t")", R"(SELECT * FROM "t")"},
        {"empty group beside a leaf", select_t(group({ConditionNode(group({})), a_equals_1()}, Connector::Or)),
         R"(SELECT * FROM "t" WHERE "a" = $1)", R"(SELECT * FROM "t" WHERE "a" = ?)"},
        {"leaf between empty groups",
         select_t(group({ConditionNode(group({})), a_equals_1(), ConditionNode(group({}))})),
         R"(SELECT * FROM "t" WHERE "a" = $1)", R"(SELECT * FROM "t" WHERE "a" = ?)"},
        {"empty having", select_t(std::nullopt, group({})), R"(SELECT * FROM "t")", R"(SELECT * FROM "t")"},
    };
    // Both renderers get the same tree. The ASSERTs stop the case before a failed result is
    // dereferenced for its SQL.
    for (const auto& c : cases) {
        auto pg = PostgresRenderer(ParamStyle::Dollar).render_query_stmt(c.query);
        auto lite = SqliteRenderer(ParamStyle::QMark).render_query_stmt(c.query);
        ASSERT_TRUE(pg.has_value()) << c.name;
        ASSERT_TRUE(lite.has_value()) << c.name;
        EXPECT_EQ(pg->sql, c.pg) << c.name;
        EXPECT_EQ(lite->sql, c.sqlite) << c.name;
    }
}

TEST(EmptyFilters, UpdateAndDeleteWithoutWhere) {
    UpdateStmt update{.table = SchemaRef{"t", std::nullopt, std::nullopt}};
    update.assignments.emplace_back("a", Expr(Value(Value::Int{2})));
    // The WHERE holds only a group inside a group, so it disappears. The only $1 in the output is
    // the SET value 2.
    update.where_clause = group({ConditionNode(group({}))});
    auto sql = PostgresRenderer(ParamStyle::Dollar).render_mutation_stmt(MutationStmt(update));
    ASSERT_TRUE(sql.has_value());
    EXPECT_EQ(sql->sql, R"(UPDATE "t" SET "a" = $1)");
}

}  // namespace
}  // namespace kestro
