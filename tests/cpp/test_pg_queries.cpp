// PostgreSQL queries: every clause of a SELECT over hand-built trees,
// including the forms no extraction path produces, the placeholder styles and
// every refusal.

#include <gtest/gtest.h>

#include <cstdint>

#include "pg_query_builders.hpp"

namespace kestro {
namespace {

using namespace pgtest;

// Fixes the generic `expect_rendered` helper to `QueryStmt` cases so the brace lists below deduce
// `RenderCase<QueryStmt>`.
void expect_sql(const std::vector<RenderCase<QueryStmt>>& cases) { expect_rendered(cases); }
// The call is qualified so that it names the pgtest helper and not this wrapper of the same name.
void expect_refused(const std::vector<RefusalCase<QueryStmt>>& cases) { pgtest::expect_refused(cases); }

Expr count_star() {
    // An aggregate with no argument renders as `COUNT(*)`; every other field is left empty.
    return Expr(Expr::Aggregate{"COUNT", std::nullopt, false, std::nullopt, std::nullopt, std::nullopt});
}

// Returns a boxed set operation so the same value can serve as a query's `set_op` or, through
// `TableSource`, as a FROM source.
Box<SetOpDef> set_op(QueryStmt left, SetOperation op, QueryStmt right) {
    return Box<SetOpDef>(SetOpDef{boxed(std::move(left)), boxed(std::move(right)), op});
}

QueryStmt set_op_query(QueryStmt left, SetOperation op, QueryStmt right) {
    // Starts from a default query, so nothing besides the set operation and any later edits is
    // present. The set operation then decides how the whole statement is written.
    QueryStmt q;
    q.set_op = set_op(std::move(left), op, std::move(right));
    return q;
}

// By default a join has no condition and is not NATURAL. The join type decides what a missing
// condition turns into (`ON TRUE`, nothing, or LATERAL forms).
JoinDef join(JoinType type, FromItem source, std::optional<JoinCondition> condition = std::nullopt,
             bool natural = false) {
    return JoinDef{std::move(source), std::move(condition), natural, type};
}

// `ON` wraps one equality, built through `where_eq`, the same helper used for WHERE.
JoinCondition on(Expr left, Expr right) { return JoinCondition(JoinCondition::On{where_eq(std::move(left), std::move(right))}); }
JoinCondition using_(std::vector<std::string> columns) { return JoinCondition(JoinCondition::Using{std::move(columns)}); }

TableSource sub(QueryStmt q, std::string alias) { return TableSource(SubQueryDef{boxed(std::move(q)), std::move(alias)}); }

// Wraps an inner FROM item in a box, which makes it a LATERAL source. The renderer writes the
// item's source after `LATERAL` but neither its ONLY flag nor its sample.
TableSource lateral(FromItem inner) { return TableSource(Box<FromItem>(std::move(inner))); }

// ---------------------------------------------------------------------------
// Select list and DISTINCT

TEST(PgQuery, SelectListAndDistinct) {
    // Mixes all four select-list forms: a qualified star, an aliased aggregate, a qualified field
    // with an alias, and a bare field.
    const QueryStmt users_u = select({star("u"), expr_as(count_star(), "total"), field("name", "u", "n"), field("id")},
                                     tbl("users", "u"));
    // A default query with only a select list has no FROM, so the statement ends after the list
    // and the literal `1` is bound as `$1`.
    QueryStmt no_from;
    no_from.columns = {expr_as(num(1), "one")};
    expect_sql({
        {"plain star", select({star()}, tbl("users")), R"(SELECT * FROM "users")"},
        {"qualified star, aliased expression and fields", users_u,
         R"(SELECT "u".*, COUNT(*) AS "total", "u"."name" AS "n", "id" FROM "users" AS "u")"},
        {"empty select list", select({}, tbl("t")), R"(SELECT FROM "t")"},
        {"no FROM", no_from, R"(SELECT $1 AS "one")"},
        {"distinct", edited(select_col("a", "t"), [](QueryStmt& q) { q.distinct = DistinctDef(DistinctDef::Distinct{}); }),
         R"(SELECT DISTINCT "a" FROM "t")"},
        {"distinct on",
         edited(select({field("user_id"), field("total")}, tbl("orders")),
              [](QueryStmt& q) { q.distinct = DistinctDef(DistinctDef::DistinctOn{{col("user_id")}}); }),
         R"(SELECT DISTINCT ON ("user_id") "user_id", "total" FROM "orders")"},
        {"distinct on two expressions",
         edited(select({star()}, tbl("t")),
              [](QueryStmt& q) { q.distinct = DistinctDef(DistinctDef::DistinctOn{{col("a"), col("b", "t")}}); }),
         R"(SELECT DISTINCT ON ("a", "t"."b") * FROM "t")"},
    });
}

// ---------------------------------------------------------------------------
// FROM sources

TEST(PgQuery, FromSources) {
    const QueryStmt inner = select_col("id", "t");
    QueryStmt two_items = select({star()}, tbl("a"));
    // `select` fills the optional FROM list, so `->` can append a second item, written after a
    // comma.
    two_items.from->push_back(item(tbl("b", "bb")));
    QueryStmt with_lateral = select({star()}, tbl("users", "u"));
    // The LATERAL sub-query sits as a second FROM item. The renderer places `LATERAL` before the
    // parenthesised query and its alias.
    with_lateral.from->push_back(item(lateral(item(sub(select_col("id", "orders"), "o")))));

    // A set operation used as a source is bracketed and given the alias `"set_op"`. A VALUES
    // source binds its cells row by row and always writes its column list after the alias, even an
    // empty one as `()`.
    expect_sql({
        {"schema-qualified table with alias", select({star()}, tbl("users", "u", "public")),
         R"(SELECT * FROM "public"."users" AS "u")"},
        {"several items", two_items, R"(SELECT * FROM "a", "b" AS "bb")"},
        {"sub-query", select({star()}, sub(inner, "x")), R"(SELECT * FROM (SELECT "id" FROM "t") AS "x")"},
        {"set operation",
         edited(select({field("a")}, TableSource(set_op(select_col("a", "t1"), SetOperation::UnionAll,
                                                      select_col("a", "t2")))),
              [](QueryStmt& q) { q.order_by = std::vector<OrderByDef>{order(col("a"))}; }),
         R"(SELECT "a" FROM (SELECT "a" FROM "t1" UNION ALL SELECT "a" FROM "t2") AS "set_op" ORDER BY "a" ASC)"},
        {"lateral sub-query in the list", with_lateral,
         R"(SELECT * FROM "users" AS "u", LATERAL (SELECT "id" FROM "orders") AS "o")"},
        {"lateral writes neither ONLY nor the sample of its inner item",
         select({star()}, lateral(item(tbl("t"), true, TableSample{SampleMethod::System, 10, 1}))),
         R"(SELECT * FROM LATERAL "t")"},
        {"table function with alias",
         select({star()}, TableSource(TableSource::Function{"generate_series", {num(1), num(10)}, "g"})),
         R"(SELECT * FROM generate_series($1, $2) AS "g")"},
        {"table function without arguments or alias",
         select({star()}, TableSource(TableSource::Function{"now_rows", {}, std::nullopt})),
         R"(SELECT * FROM now_rows())"},
        {"values with columns",
         select({star()}, TableSource(TableSource::Values{{{num(1), txt("x")}, {num(2), txt("y")}}, "v", {"a", "b"}})),
         R"(SELECT * FROM (VALUES ($1, $2), ($3, $4)) AS "v" ("a", "b"))"},
        {"values without columns keep the empty list",
         select({star()}, TableSource(TableSource::Values{{{num(1)}}, "v", {}})),
         R"(SELECT * FROM (VALUES ($1)) AS "v" ())"},
    });
}

TEST(PgQuery, OnlyAndTableSample) {
    // Replaces the first FROM item of a `SELECT *` so each case can vary only the ONLY flag and
    // the sample of that item.
    auto from = [](FromItem it) { return edited(select({star()}, tbl("x")), [&](QueryStmt& q) { q.from->at(0) = it; }); };
    // `TableSample` holds the method, the percentage and an optional seed. Both numbers are
    // written inline, not bound: `10.0` prints as `10`, `12.5` and `0.25` keep their fraction, and
    // a negative seed keeps its sign.
    expect_sql({
        {"ONLY with SYSTEM sample and seed", from(item(tbl("events"), true, TableSample{SampleMethod::System, 10.0, 42})),
         R"(SELECT * FROM ONLY "events" TABLESAMPLE SYSTEM (10) REPEATABLE (42))"},
        {"BERNOULLI, fractional percentage, negative seed",
         from(item(tbl("events", "e"), false, TableSample{SampleMethod::Bernoulli, 12.5, -7})),
         R"(SELECT * FROM "events" AS "e" TABLESAMPLE BERNOULLI (12.5) REPEATABLE (-7))"},
        {"sample without seed", from(item(tbl("events"), false, TableSample{SampleMethod::System, 0.25, std::nullopt})),
         R"(SELECT * FROM "events" TABLESAMPLE SYSTEM (0.25))"},
        {"ONLY alone", from(item(tbl("events", std::nullopt, "log"), true)), R"(SELECT * FROM ONLY "log"."events")"},
    });
}

// ---------------------------------------------------------------------------
// Joins

TEST(PgQuery, Joins) {
    // `base` ends with a space so each case can append its join text directly.
    const std::string base = R"(SELECT "u".* FROM "users" AS "u" )";
    auto joined = [](std::vector<JoinDef> joins) {
        // `joins` is captured by reference, which holds because `edited` runs the lambda before
        // the outer lambda returns.
        return edited(select({star("u")}, tbl("users", "u")), [&](QueryStmt& q) { q.joins = joins; });
    };
    const TableSource x = sub(select_col("id", "t"), "x");
    const std::string x_sql = R"((SELECT "id" FROM "t") AS "x")";
    // A RIGHT or INNER join without a condition gets `ON TRUE`, while NATURAL and CROSS write no
    // condition even when one is given. CrossApply becomes `CROSS JOIN LATERAL` and writes a
    // condition only when present. OuterApply becomes `LEFT JOIN LATERAL` and falls back to `ON
    // TRUE`.
    expect_sql({
        {"inner with ON", joined({join(JoinType::Inner, item(tbl("orders", "o")), on(col("user_id", "o"), col("id", "u")))}),
         base + R"(INNER JOIN "orders" AS "o" ON "o"."user_id" = "u"."id")"},
        {"left with USING", joined({join(JoinType::Left, item(tbl("b")), using_({"id", "org"}))}),
         base + R"(LEFT JOIN "b" USING ("id", "org"))"},
        {"right without condition", joined({join(JoinType::Right, item(tbl("b")))}), base + R"(RIGHT JOIN "b" ON TRUE)"},
        {"full with ON", joined({join(JoinType::Full, item(tbl("b")), on(col("a"), col("b")))}),
         base + R"(FULL JOIN "b" ON "a" = "b")"},
        {"natural", joined({join(JoinType::Inner, item(tbl("b")), std::nullopt, true)}), base + R"(NATURAL INNER JOIN "b")"},
        {"cross ignores its condition", joined({join(JoinType::Cross, item(tbl("b")), on(col("a"), col("b")))}),
         base + R"(CROSS JOIN "b")"},
        {"cross apply without condition", joined({join(JoinType::CrossApply, item(x))}), base + "CROSS JOIN LATERAL " + x_sql},
        {"cross apply with ON", joined({join(JoinType::CrossApply, item(x), on(col("id", "x"), col("id", "u")))}),
         base + "CROSS JOIN LATERAL " + x_sql + R"( ON "x"."id" = "u"."id")"},
        {"outer apply without condition reads ON TRUE", joined({join(JoinType::OuterApply, item(x))}),
         base + "LEFT JOIN LATERAL " + x_sql + " ON TRUE"},
        {"outer apply with USING", joined({join(JoinType::OuterApply, item(x), using_({"id"}))}),
         base + "LEFT JOIN LATERAL " + x_sql + R"( USING ("id"))"},
        {"joined item with ONLY and a sample",
         joined({join(JoinType::Inner, item(tbl("b"), true, TableSample{SampleMethod::Bernoulli, 5, std::nullopt}),
                      on(col("a"), col("b")))}),
         base + R"(INNER JOIN ONLY "b" TABLESAMPLE BERNOULLI (5) ON "a" = "b")"},
        {"joins in order",
         joined({join(JoinType::Left, item(tbl("a")), on(col("x"), num(1))), join(JoinType::Inner, item(tbl("b")))}),
         base + R"(LEFT JOIN "a" ON "x" = $1 INNER JOIN "b" ON TRUE)"},
    });
}

// ---------------------------------------------------------------------------
// WHERE, GROUP BY, HAVING, WINDOW, ORDER BY

TEST(PgQuery, FilteringGroupingWindowsAndOrdering) {
    const QueryStmt t = select({star()}, tbl("t"));
    // Builds a GROUP BY variant of `t`; the inner capture by reference is valid because `edited`
    // applies the edit immediately.
    auto group_by = [&](std::vector<GroupByItem> items) {
        return edited(t, [&](QueryStmt& q) { q.group_by = items; });
    };
    // `w` has only a PARTITION BY. `w2` names `w` as its base and adds ordering and a ROWS frame
    // with no end bound, which renders as `ROWS UNBOUNDED PRECEDING` after the base name.
    WindowNameDef w{"w", std::nullopt, std::vector<Expr>{col("dept")}, std::nullopt, std::nullopt};
    WindowNameDef w2{"w2", "w", std::nullopt, std::vector<OrderByDef>{order(col("hired"))},
                     WindowFrameDef{FrameType::Rows, FrameBound::preceding(), std::nullopt}};

    expect_sql({
        {"where", edited(t, [](QueryStmt& q) {
             // Conditions in `all_of` are joined with AND and bound left to right: `1` becomes
             // `$1` and `2` becomes `$2`.
             q.where_clause = all_of({cmp(col("a"), CompareOpKind::Eq, num(1)), cmp(col("b"), CompareOpKind::Gt, num(2))});
         }),
         R"(SELECT * FROM "t" WHERE "a" = $1 AND "b" > $2)"},
        {"group by and having",
         edited(select({field("dept"), expr_as(count_star())}, tbl("emp")),
              [](QueryStmt& q) {
                  // GROUP BY and HAVING can repeat the same aggregate; HAVING's threshold `5` is
                  // the only bound value.
                  q.group_by = std::vector<GroupByItem>{GroupByItem::Single{col("dept")}};
                  q.having = all_of({cmp(count_star(), CompareOpKind::Gt, num(5))});
              }),
         R"(SELECT "dept", COUNT(*) FROM "emp" GROUP BY "dept" HAVING COUNT(*) > $1)"},
        {"rollup", group_by({GroupByItem::Rollup{{col("a"), col("b")}}}), R"(SELECT * FROM "t" GROUP BY ROLLUP ("a", "b"))"},
        {"expression and cube", group_by({GroupByItem::Single{col("x")}, GroupByItem::Cube{{col("a"), col("b")}}}),
         R"(SELECT * FROM "t" GROUP BY "x", CUBE ("a", "b"))"},
        {"grouping sets with an empty set",
         group_by({GroupByItem::GroupingSets{{{col("a"), col("b")}, {col("a")}, {}}}}),
         R"(SELECT * FROM "t" GROUP BY GROUPING SETS (("a", "b"), ("a"), ()))"},
        {"named windows, one refining another", edited(t, [&](QueryStmt& q) { q.window = std::vector{w, w2}; }),
         R"(SELECT * FROM "t" WINDOW "w" AS (PARTITION BY "dept"), "w2" AS ("w" ORDER BY "hired" ASC ROWS UNBOUNDED PRECEDING))"},
        {"order by", edited(t, [](QueryStmt& q) {
             q.order_by = std::vector<OrderByDef>{order(col("name")), order(col("created"), OrderDir::Desc, NullsOrder::Last),
                                                  order(col("id"), OrderDir::Asc, NullsOrder::First)};
         }),
         R"(SELECT * FROM "t" ORDER BY "name" ASC, "created" DESC NULLS LAST, "id" ASC NULLS FIRST)"},
        // ...except WHERE and HAVING: a filter that constrains nothing is left out
        {"present but empty clauses keep their keywords", edited(t, [](QueryStmt& q) {
             // Every clause is present but empty. FROM, GROUP BY, WINDOW and ORDER BY still write
             // their keyword, the join and lock lists write nothing, and WHERE and HAVING are left
             // out.
             q.from = std::vector<FromItem>{};
             q.joins = std::vector<JoinDef>{};
             q.where_clause = Conditions{};
             q.group_by = std::vector<GroupByItem>{};
             q.having = Conditions{};
             q.window = std::vector<WindowNameDef>{};
             q.order_by = std::vector<OrderByDef>{};
             q.lock = std::vector<SelectLockDef>{};
         }),
         "SELECT * FROM GROUP BY WINDOW ORDER BY"},
    });
}

TEST(PgQuery, ClausesComeInTheirFixedOrder) {
    // Fields are set here in an order unrelated to their SQL order, so the expected text shows
    // that the renderer imposes the clause order itself.
    QueryStmt q = select({field("dept")}, tbl("emp", "e"));
    q.ctes = std::vector<CteDef>{CteDef{"c", boxed(select_col("id", "t")), std::nullopt, false, std::nullopt}};
    q.distinct = DistinctDef(DistinctDef::Distinct{});
    q.joins = std::vector<JoinDef>{join(JoinType::Inner, item(tbl("c")), using_({"id"}))};
    q.where_clause = where_eq(col("a"), num(1));
    q.group_by = std::vector<GroupByItem>{GroupByItem::Single{col("dept")}};
    q.having = where_eq(col("b"), num(2));
    // A named window with every part empty renders as `AS ()`.
    q.window = std::vector<WindowNameDef>{WindowNameDef{"w", std::nullopt, std::nullopt, std::nullopt, std::nullopt}};
    q.order_by = std::vector<OrderByDef>{order(col("dept"))};
    q.limit = LimitDef{std::nullopt, LimitKind(LimitKind::Limit{5})};
    q.lock = std::vector<SelectLockDef>{SelectLockDef{LockStrength::Update, std::nullopt, false, false}};

    auto r = render_stmt(q);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->sql, R"(WITH "c" AS (SELECT "id" FROM "t") SELECT DISTINCT "dept" FROM "emp" AS "e")"
                      R"( INNER JOIN "c" USING ("id") WHERE "a" = $1 GROUP BY "dept" HAVING "b" = $2)"
                      R"( WINDOW "w" AS () ORDER BY "dept" ASC LIMIT $3 FOR UPDATE)");
    // Comparison literals bind as `Int`, while the LIMIT count binds as `BigInt` after them as
    // `$3`.
    EXPECT_EQ(r->params, (std::vector<Value>{Value::Int{1}, Value::Int{2}, Value::BigInt{5}}));
}

// ---------------------------------------------------------------------------
// LIMIT, FETCH FIRST, TOP

TEST(PgQuery, Limits) {
    constexpr std::uint64_t huge = UINT64_MAX;
    struct Case {
        const char* name;
        LimitDef limit;
        std::string tail;
        std::vector<Value> params;
    };
    // `LimitDef` holds the offset first and then the kind. A plain LIMIT binds its count before
    // the offset (`$1` is 10, `$2` is 20). FETCH FIRST is written inline with `OFFSET n ROWS` in
    // front. TOP without ties or percent turns into a bound LIMIT.
    const Case cases[] = {
        {"limit and offset are bound", LimitDef{20, LimitKind::Limit{10}}, "LIMIT $1 OFFSET $2",
         {Value::BigInt{10}, Value::BigInt{20}}},
        {"limit alone", LimitDef{std::nullopt, LimitKind::Limit{5}}, "LIMIT $1", {Value::BigInt{5}}},
        {"fetch first with offset, inline", LimitDef{20, LimitKind::FetchFirst{10, false, false}},
         "OFFSET 20 ROWS FETCH FIRST 10 ROWS ONLY", {}},
        {"fetch first percent with ties", LimitDef{std::nullopt, LimitKind::FetchFirst{5, true, true}},
         "FETCH FIRST 5 PERCENT ROWS WITH TIES", {}},
        {"fetch first with ties", LimitDef{std::nullopt, LimitKind::FetchFirst{3, true, false}},
         "FETCH FIRST 3 ROWS WITH TIES", {}},
        {"fetch first percent", LimitDef{std::nullopt, LimitKind::FetchFirst{7, false, true}},
         "FETCH FIRST 7 PERCENT ROWS ONLY", {}},
        {"plain top is a limit", LimitDef{4, LimitKind::Top{9, false, false}}, "LIMIT $1 OFFSET $2",
         {Value::BigInt{9}, Value::BigInt{4}}},
        // LIMIT cannot say WITH TIES or PERCENT; FETCH FIRST keeps what TOP asked for.
        {"top with ties", LimitDef{std::nullopt, LimitKind::Top{5, true, false}}, "FETCH FIRST 5 ROWS WITH TIES", {}},
        {"top percent with offset", LimitDef{2, LimitKind::Top{10, false, true}},
         "OFFSET 2 ROWS FETCH FIRST 10 PERCENT ROWS ONLY", {}},
        {"counts beyond BIGINT bind its largest value", LimitDef{huge, LimitKind::Limit{huge}}, "LIMIT $1 OFFSET $2",
         {Value::BigInt{INT64_MAX}, Value::BigInt{INT64_MAX}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh query, so no limit or parameter carries over between
        // cases.
        QueryStmt q = select({star()}, tbl("t"));
        q.limit = c.limit;
        auto r = render_stmt(q);
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ(r->sql, R"(SELECT * FROM "t" )" + c.tail);
        EXPECT_EQ(r->params, c.params);
    }
}

TEST(PgQuery, LimitIsInlineWhenNotParameterizing) {
    QueryStmt q = select({star()}, tbl("t"));
    q.limit = LimitDef{20, LimitKind::Limit{10}};
    auto inline_render = [&](const QueryStmt& query) {
        // The `false` argument turns off parameter binding, so LIMIT and OFFSET are written as
        // literals and nothing is bound.
        return render_with(ParamStyle::Dollar, false,
                           [&](const PostgresRenderer& r, RenderCtx& ctx) { return r.render_query(query, ctx); });
    };
    auto r = inline_render(q);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->sql, R"(SELECT * FROM "t" LIMIT 10 OFFSET 20)");
    EXPECT_TRUE(r->params.empty());

    // Inline output writes the full unsigned value with no clamping, unlike the bound case in
    // `Limits`. A plain TOP still becomes LIMIT.
    q.limit = LimitDef{std::nullopt, LimitKind::Top{UINT64_MAX, false, false}};
    EXPECT_EQ(sql_of(inline_render(q)), R"(SELECT * FROM "t" LIMIT 18446744073709551615)");
}

// ---------------------------------------------------------------------------
// Row locks

TEST(PgQuery, RowLocks) {
    // `SelectLockDef` holds the strength, an optional OF list, NOWAIT and SKIP LOCKED in that
    // order. Both flags can be set together, and NOWAIT is written first.
    auto lock = [](LockStrength s, std::optional<std::vector<SchemaRef>> of = std::nullopt, bool nowait = false,
                   bool skip = false) { return SelectLockDef{s, std::move(of), nowait, skip}; };
    auto locked = [](std::vector<SelectLockDef> locks) {
        return edited(select({star()}, tbl("t")), [&](QueryStmt& q) { q.lock = locks; });
    };
    expect_sql({
        {"two clauses in order",
         locked({lock(LockStrength::Update, std::vector{tbl("orders")}, false, true),
                 lock(LockStrength::Share, std::vector{tbl("users")})}),
         R"(SELECT * FROM "t" FOR UPDATE OF "orders" SKIP LOCKED FOR SHARE OF "users")"},
        {"no key update, nowait", locked({lock(LockStrength::NoKeyUpdate, std::nullopt, true)}),
         R"(SELECT * FROM "t" FOR NO KEY UPDATE NOWAIT)"},
        {"key share names each table unqualified, by its alias when it has one",
         locked({lock(LockStrength::KeyShare, std::vector{tbl("t", "alias", "s"), tbl("u", "uu")})}),
         R"(SELECT * FROM "t" FOR KEY SHARE OF "alias", "uu")"},
        {"nowait and skip locked", locked({lock(LockStrength::Update, std::nullopt, true, true)}),
         R"(SELECT * FROM "t" FOR UPDATE NOWAIT SKIP LOCKED)"},
        {"empty list", locked({}), R"(SELECT * FROM "t")"},
    });
}

// ---------------------------------------------------------------------------
// WITH

TEST(PgQuery, CommonTableExpressions) {
    // Mirrors the field order of `CteDef`: name, query, optional column list, recursive flag,
    // optional materialization hint.
    auto cte = [](std::string name, QueryStmt q, bool recursive = false,
                  std::optional<std::vector<std::string>> columns = std::nullopt,
                  std::optional<CteMaterialized> mat = std::nullopt) {
        return CteDef{std::move(name), boxed(std::move(q)), std::move(columns), recursive, mat};
    };
    auto main_with = [](std::vector<CteDef> ctes) {
        // The main query reads from `b`, so each case defines a CTE it can name.
        QueryStmt q = select({star()}, tbl("b"));
        q.ctes = std::move(ctes);
        return q;
    };
    // `RECURSIVE` is written once after `WITH` when any CTE in the list is recursive, even only a
    // later one. A materialization hint comes between `AS` and the parenthesised query. An empty
    // column list is still written as `()`.
    expect_sql({
        {"plain", main_with({cte("b", select_col("id", "t"))}), R"(WITH "b" AS (SELECT "id" FROM "t") SELECT * FROM "b")"},
        {"recursive once, columns, not materialized",
         main_with({cte("tree", select_col("id", "nodes"), true, std::vector<std::string>{"id", "parent_id"},
                        CteMaterialized::NotMaterialized),
                    cte("b", select_col("id", "tree"), true)}),
         R"(WITH RECURSIVE "tree" ("id", "parent_id") AS NOT MATERIALIZED (SELECT "id" FROM "nodes"), )"
         R"("b" AS (SELECT "id" FROM "tree") SELECT * FROM "b")"},
        {"recursive when only a later one is",
         main_with({cte("a", select_col("id", "t")), cte("b", select_col("id", "a"), true)}),
         R"(WITH RECURSIVE "a" AS (SELECT "id" FROM "t"), "b" AS (SELECT "id" FROM "a") SELECT * FROM "b")"},
        {"materialized", main_with({cte("b", select_col("id", "t"), false, std::nullopt, CteMaterialized::Materialized)}),
         R"(WITH "b" AS MATERIALIZED (SELECT "id" FROM "t") SELECT * FROM "b")"},
        {"empty column list", main_with({cte("b", select_col("id", "t"), false, std::vector<std::string>{})}),
         R"(WITH "b" () AS (SELECT "id" FROM "t") SELECT * FROM "b")"},
    });
}

// ---------------------------------------------------------------------------
// Set operations

TEST(PgQuery, SetOperationKeywords) {
    // Each set operation keyword is checked between two simple queries with no brackets added.
    const std::pair<SetOperation, const char*> ops[] = {
        {SetOperation::Union, "UNION"},         {SetOperation::UnionAll, "UNION ALL"},
        {SetOperation::Intersect, "INTERSECT"}, {SetOperation::IntersectAll, "INTERSECT ALL"},
        {SetOperation::Except, "EXCEPT"},       {SetOperation::ExceptAll, "EXCEPT ALL"},
    };
    for (const auto& [op, keyword] : ops) {
        SCOPED_TRACE(keyword);
        EXPECT_EQ(sql_of(render_stmt(set_op_query(select_col("a", "t1"), op, select_col("a", "t2")))),
                  std::string(R"(SELECT "a" FROM "t1" )") + keyword + R"( SELECT "a" FROM "t2")");
    }
}

TEST(PgQuery, SetOperations) {
    QueryStmt right_ordered = edited(select_col("a", "t2"), [](QueryStmt& q) {
        q.order_by = std::vector<OrderByDef>{order(col("a"))};
    });
    // The statement's own clauses give way to the set operation.
    QueryStmt ignored_clauses = edited(set_op_query(select_col("a", "t1"), SetOperation::UnionAll, right_ordered), [](QueryStmt& q) {
        // These select-list, FROM, WHERE and LIMIT settings do not appear in the expected SQL,
        // because a query with a set operation is written from its two sides alone.
        q.columns = {field("zzz")};
        q.from = std::vector<FromItem>{item(tbl("zzz"))};
        q.where_clause = where_eq(col("zzz"), num(0));
        q.limit = LimitDef{std::nullopt, LimitKind::Limit{1}};
    });
    QueryStmt with_cte = edited(set_op_query(select_col("id", "c"), SetOperation::Except, select_col("id", "d")),
                              [](QueryStmt& q) {
                                  q.ctes = std::vector<CteDef>{CteDef{"c", boxed(select_col("id", "t")), std::nullopt, false,
                                                                      std::nullopt}};
                              });
    // The right side's own LIMIT is written after the whole set operation and binds `3` as `$1`.
    QueryStmt right_limited = edited(select_col("a", "t2"), [](QueryStmt& q) {
        q.limit = LimitDef{std::nullopt, LimitKind::Limit{3}};
    });
    QueryStmt union_12 = set_op_query(select_col("a", "t1"), SetOperation::Union, select_col("a", "t2"));
    QueryStmt except_23 = set_op_query(select_col("a", "t2"), SetOperation::Except, select_col("a", "t3"));

    // A side that is itself a set operation is bracketed on either side. Inside a FROM source the
    // whole operation is bracketed once more and aliased `"set_op"`.
    expect_sql({
        {"right side brings its ORDER BY; own clauses are not written", ignored_clauses,
         R"(SELECT "a" FROM "t1" UNION ALL SELECT "a" FROM "t2" ORDER BY "a" ASC)"},
        {"WITH before the set operation", with_cte,
         R"(WITH "c" AS (SELECT "id" FROM "t") SELECT "id" FROM "c" EXCEPT SELECT "id" FROM "d")"},
        {"right side brings its LIMIT", set_op_query(select_col("a", "t1"), SetOperation::Union, right_limited),
         R"(SELECT "a" FROM "t1" UNION SELECT "a" FROM "t2" LIMIT $1)"},
        // A nested set operation is bracketed, or precedence would regroup it:
        // t1 UNION t2 INTERSECT t3 means t1 UNION (t2 INTERSECT t3).
        {"nested on the left", set_op_query(union_12, SetOperation::Intersect, select_col("a", "t3")),
         R"((SELECT "a" FROM "t1" UNION SELECT "a" FROM "t2") INTERSECT SELECT "a" FROM "t3")"},
        {"nested on the right", set_op_query(select_col("a", "t1"), SetOperation::Except, except_23),
         R"(SELECT "a" FROM "t1" EXCEPT (SELECT "a" FROM "t2" EXCEPT SELECT "a" FROM "t3"))"},
        {"nested inside a FROM source",
         select({star()}, TableSource(set_op(union_12, SetOperation::Intersect, select_col("a", "t3")))),
         R"(SELECT * FROM ((SELECT "a" FROM "t1" UNION SELECT "a" FROM "t2") INTERSECT SELECT "a" FROM "t3") AS "set_op")"},
    });
}

// ---------------------------------------------------------------------------
// Placeholders and the parameter list

TEST(PgQuery, PlaceholderStylesAndParameterOrder) {
    // Values are bound in writing order: the CTE, the select list (an unbound
    // parameter counts but binds nothing), the FROM function, WHERE, LIMIT.
    QueryStmt q = select({expr_as(Expr(Expr::Param{})), expr_as(txt("x"))},
                         TableSource(TableSource::Function{"generate_series", {num(1), num(10)}, "g"}));
    q.ctes = std::vector<CteDef>{CteDef{"c", boxed(edited(select_col("id", "t"), [](QueryStmt& c) {
                                            c.where_clause = where_eq(col("k"), num(7));
                                        })),
                                        std::nullopt, false, std::nullopt}};
    // The WHERE value `5` is bound after the table function arguments because FROM is written
    // before WHERE.
    q.where_clause = where_eq(col("g"), num(5));
    // With LIMIT binding, the count `3` is bound before the offset `2`, matching the `LIMIT #
    // OFFSET #` text.
    q.limit = LimitDef{2, LimitKind::Limit{3}};
    // The unbound `Expr::Param{}` takes the second placeholder but has no entry here. The seven
    // values fill the remaining eight slots in writing order.
    const std::vector<Value> params{Value::Int{7},  Value::Text{"x"},  Value::Int{1},   Value::Int{10},
                                    Value::Int{5},  Value::BigInt{3}, Value::BigInt{2}};
    const std::string tmpl = R"(WITH "c" AS (SELECT "id" FROM "t" WHERE "k" = #) SELECT #, # FROM generate_series(#, #) AS "g" WHERE "g" = # LIMIT # OFFSET #)";
    // `QMarkNumbered` is checked here in addition to the three styles tested for mutations. The
    // template and the value list stay the same for every style.
    for (ParamStyle style : {ParamStyle::Dollar, ParamStyle::QMarkNumbered, ParamStyle::QMark, ParamStyle::Format}) {
        const std::string expected = with_placeholders(tmpl, style);
        SCOPED_TRACE(expected);
        // One renderer is reused across two renders to show that numbering does not carry over
        // from one statement to the next.
        PostgresRenderer renderer(style);
        auto r = renderer.render_query_stmt(q);
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ(r->sql, expected);
        EXPECT_EQ(r->params, params);
        // Each statement starts counting afresh.
        auto again = renderer.render_query_stmt(q);
        ASSERT_TRUE(again);
        EXPECT_EQ(again->sql, expected);
    }
}

// ---------------------------------------------------------------------------
// Refusals and errors from nested parts

TEST(PgQuery, CustomTableSourceIsRefusedWhereverItStands) {
    const QueryStmt users = select({star()}, tbl("users"));
    const RenderError& refusal = custom_source_refusal();
    // A custom table source is refused in each place a source can appear, including inside a
    // sub-query, a set operation side, a CTE and an EXISTS predicate, with the same error in every
    // case.
    expect_refused({
        {"FROM", select({star()}, user_source()), refusal},
        {"join", edited(users, [](QueryStmt& q) { q.joins = std::vector<JoinDef>{join(JoinType::Inner, item(user_source()))}; }),
         refusal},
        {"lateral", select({star()}, lateral(item(user_source()))), refusal},
        {"sub-query source", select({star()}, sub(select({star()}, user_source()), "x")), refusal},
        {"set operation side", set_op_query(select_col("a", "t"), SetOperation::Union, select({star()}, user_source())),
         refusal},
        {"CTE", edited(users, [](QueryStmt& q) {
             q.ctes = std::vector<CteDef>{CteDef{"c", boxed(select({star()}, user_source())), std::nullopt, false, std::nullopt}};
         }),
         refusal},
        {"EXISTS in WHERE", edited(users, [](QueryStmt& q) {
             // A `ConditionNode` built from a boxed query is an EXISTS test. The custom source
             // inside it still ends the whole statement.
             q.where_clause = all_of({ConditionNode(boxed(select({star()}, user_source())))});
         }),
         refusal},
    });
}

TEST(PgQuery, ErrorsOfNestedPartsEndTheStatement) {
    const RenderError between = RenderError::unsupported("Between", "BETWEEN requires exactly 2 values");
    // Three values are refused just as one value is in the mutation tests, because BETWEEN needs
    // exactly two.
    const Conditions bad = all_of({cmp(col("a"), CompareOpKind::Between, ints({1, 2, 3}))});
    const QueryStmt t = select({star()}, tbl("t"));
    // A refused part in WHERE, HAVING, a join condition or the select list ends the statement with
    // that part's error, not a partial SQL text.
    expect_refused({
        {"WHERE", edited(t, [&](QueryStmt& q) { q.where_clause = bad; }), between},
        {"HAVING", edited(t, [&](QueryStmt& q) { q.having = bad; }), between},
        {"join ON", edited(t, [&](QueryStmt& q) {
             q.joins = std::vector<JoinDef>{join(JoinType::Left, item(tbl("b")), JoinCondition(JoinCondition::On{bad}))};
         }),
         between},
        {"select list", select({expr_as(custom_expr("x", true, true))}, tbl("t")),
         RenderError::unsupported("TextExpr", "refused")},
    });
}

}  // namespace
}  // namespace kestro
