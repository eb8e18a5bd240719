// SQLite queries: every clause of a SELECT over hand-built trees, including
// the forms no extraction path produces (index hints, VALUES sources, nested
// set operations, every limit kind), parameter binding, and every refusal.

#include <gtest/gtest.h>

#include <cstdint>

#include "sqlite_query_builders.hpp"

namespace kestro {
namespace {

using namespace pgtest;
using namespace sqlitetest;

// Both wrappers fix the statement type to QueryStmt, so the brace-built case lists below are
// deduced without naming RenderCase or RefusalCase in each test; the checks themselves run in
// expect_sqlite and expect_sqlite_refused.
void expect_sql(const std::vector<RenderCase<QueryStmt>>& cases) { expect_sqlite(cases); }
void expect_refused(const std::vector<RefusalCase<QueryStmt>>& cases) { expect_sqlite_refused(cases); }

// Builds an aggregate named COUNT with every optional field empty and the flag false; the expected
// strings below show it written as COUNT(*) with nothing bound.
Expr count_star() {
    return Expr(Expr::Aggregate{"COUNT", std::nullopt, false, std::nullopt, std::nullopt, std::nullopt});
}

// Only set_op is filled and the other fields keep their defaults. The "own clauses ignored" case
// shows that once set_op is present, only the operation is written, so anything else placed on
// this query would not reach the output.
QueryStmt set_op_query(QueryStmt left, SetOperation op, QueryStmt right) {
    QueryStmt q;
    q.set_op = Box<SetOpDef>(SetOpDef{boxed(std::move(left)), boxed(std::move(right)), op});
    return q;
}
// Takes the same operands as set_op_query but yields a FROM source. No alias is passed here, and
// the expected text names it "set_op".
TableSource set_op_source(QueryStmt left, SetOperation op, QueryStmt right) {
    return TableSource(Box<SetOpDef>(SetOpDef{boxed(std::move(left)), boxed(std::move(right)), op}));
}

// Arguments come in reading order but are stored in JoinDef's field order: source, condition,
// natural flag, then type. An empty condition is what NATURAL joins need. The Joins test shows
// CROSS drops a condition even when one is given.
JoinDef join(JoinType type, FromItem source, std::optional<JoinCondition> condition = std::nullopt,
             bool natural = false) {
    return JoinDef{std::move(source), std::move(condition), natural, type};
}
// Reuses where_eq so the equality builder used for WHERE also serves as an ON condition; it is
// written as left = right.
JoinCondition on_eq(Expr left, Expr right) {
    return JoinCondition(JoinCondition::On{where_eq(std::move(left), std::move(right))});
}

// Sets only the index hint; the flag stays false and the third field stays empty, so the hinted
// item differs from a plain one by the hint alone.
FromItem hinted(TableSource source, IndexHint hint) {
    return FromItem{std::move(source), false, std::nullopt, std::move(hint)};
}
// The index name is stored raw. Quoting, including doubling an embedded double quote, happens when
// it is written, as the IndexHints test expects.
IndexHint indexed_by(std::string index) { return IndexHint(IndexHint::IndexedBy{std::move(index)}); }
IndexHint not_indexed() { return IndexHint(IndexHint::NotIndexed{}); }

// Each row is a list of expressions, each bound as a parameter. The columns name the row positions
// in order, and an empty list keeps SQLite's positional column1, column2 names, as the FromSources
// cases show.
TableSource values(std::vector<std::vector<Expr>> rows, std::string alias, std::vector<std::string> columns) {
    return TableSource(TableSource::Values{std::move(rows), std::move(alias), std::move(columns)});
}

// SELECT * FROM "t" with `edit` applied.
template <class Edit>
QueryStmt from_t(Edit&& edit) {
    // Edits that reach q.from->at(0) rely on select giving "t" as the first and only FROM item.
    // Each call builds a fresh query, so cases made from it share no state.
    return edited(select({star()}, tbl("t")), std::forward<Edit>(edit));
}

// Argument order differs from CteDef's field order, because the column list is stored ahead of the
// recursive flag. The defaults give a plain CTE with no column list and no materialization choice.
CteDef cte(std::string name, QueryStmt q, bool recursive = false, std::optional<CteMaterialized> m = std::nullopt,
           std::optional<std::vector<std::string>> columns = std::nullopt) {
    return CteDef{std::move(name), boxed(std::move(q)), std::move(columns), recursive, m};
}

// ---------------------------------------------------------------------------
// Select list, DISTINCT, FROM sources

TEST(SqliteQuery, SelectListAndDistinct) {
    // A default QueryStmt with only columns set has no FROM list, so the expected SQL ends after
    // the select list; the literal 1 is still bound as ?.
    QueryStmt no_from;
    no_from.columns = {expr_as(num(1), "one")};
    expect_sql({
        {"qualified star, aliased expression and fields",
         select({star("u"), expr_as(count_star(), "total"), field("name", "u", "n"), field("id")}, tbl("users", "u")),
         R"(SELECT "u".*, COUNT(*) AS "total", "u"."name" AS "n", "id" FROM "users" AS "u")"},
        {"no FROM binds the value", no_from, R"(SELECT ? AS "one")"},
        {"distinct", edited(select_col("a", "t"), [](QueryStmt& q) { q.distinct = DistinctDef(DistinctDef::Distinct{}); }),
         R"(SELECT DISTINCT "a" FROM "t")"},
    });
}

TEST(SqliteQuery, FromSources) {
    // from is optional, but select has filled it, so pushing a second item yields the
    // comma-separated form "t", "u" AS "uu".
    QueryStmt two_items = select({star()}, tbl("t"));
    two_items.from->push_back(item(tbl("u", "uu")));
    // In the set-operation case the outer ORDER BY comes after the closing bracket, so it belongs
    // to the outer select and not to the compound inside.
    expect_sql({
        {"schema-qualified table with alias", select({star()}, tbl("t", "x", "main")),
         R"(SELECT * FROM "main"."t" AS "x")"},
        {"several items", two_items, R"(SELECT * FROM "t", "u" AS "uu")"},
        {"ONLY is not written", from_t([](QueryStmt& q) { q.from->at(0).only = true; }), R"(SELECT * FROM "t")"},
        {"sub-query", select({star()}, TableSource(SubQueryDef{boxed(select_col("id", "t")), "x"})),
         R"(SELECT * FROM (SELECT "id" FROM "t") AS "x")"},
        {"set operation",
         edited(select({field("a")}, set_op_source(select_col("a", "t"), SetOperation::UnionAll, select_col("a", "u"))),
                [](QueryStmt& q) { q.order_by = std::vector<OrderByDef>{order(col("a"))}; }),
         R"(SELECT "a" FROM (SELECT "a" FROM "t" UNION ALL SELECT "a" FROM "u") AS "set_op" ORDER BY "a" ASC)"},
        {"table function", select({star()}, TableSource(TableSource::Function{"json_each", {txt("[1]")}, "j"})),
         R"(SELECT * FROM json_each(?) AS "j")"},
        {"values renamed by a sub-select",
         select({star()}, values({{num(1), txt("x")}, {num(2), txt("y")}}, "v", {"a", "b"})),
         R"(SELECT * FROM (SELECT column1 AS "a", column2 AS "b" FROM (VALUES (?, ?), (?, ?))) AS "v")"},
        {"values with one column", select({star()}, values({{num(1)}}, "v", {"id"})),
         R"(SELECT * FROM (SELECT column1 AS "id" FROM (VALUES (?))) AS "v")"},
        // "SELECT FROM" is no SQL: without names the positional ones stay.
        {"values without columns", select({star()}, values({{num(1), num(2)}}, "v", {})),
         R"(SELECT * FROM (SELECT * FROM (VALUES (?, ?))) AS "v")"},
    });
}

TEST(SqliteQuery, IndexHints) {
    // Replaces the first FROM item of SELECT * FROM "t" wholesale, so the hinted item's own table,
    // alias and schema are what get written. The by-reference capture is only used during the
    // immediate from_t call.
    auto from_item = [](FromItem it) { return from_t([&](QueryStmt& q) { q.from->at(0) = it; }); };
    QueryStmt joined = select({star("u")}, tbl("u"));
    // The hint stays with the joined FROM item and is written after its table name and before ON.
    joined.joins = std::vector<JoinDef>{
        join(JoinType::Inner, hinted(tbl("t"), indexed_by("t_a")), on_eq(col("a", "t"), col("a", "u")))};
    expect_sql({
        {"indexed by", from_item(hinted(tbl("t", "x"), indexed_by("t_a"))),
         R"(SELECT * FROM "t" AS "x" INDEXED BY "t_a")"},
        {"not indexed", from_item(hinted(tbl("t", std::nullopt, "main"), not_indexed())),
         R"(SELECT * FROM "main"."t" NOT INDEXED)"},
        {"index name is quoted", from_item(hinted(tbl("t"), indexed_by(R"(odd"name)"))),
         R"(SELECT * FROM "t" INDEXED BY "odd""name")"},
        {"on a joined table", joined,
         R"(SELECT "u".* FROM "u" INNER JOIN "t" INDEXED BY "t_a" ON "t"."a" = "u"."a")"},
    });
}

TEST(SqliteQuery, Joins) {
    // Each call builds a fresh SELECT "t".* FROM "t" carrying just this one join, so head is the
    // common prefix of every expected string.
    auto with_join = [](JoinDef j) {
        return edited(select({star("t")}, tbl("t")), [&](QueryStmt& q) { q.joins = std::vector<JoinDef>{j}; });
    };
    const JoinCondition on = on_eq(col("id", "t"), col("id", "u"));
    // A USING list holds bare column names, written quoted and bracketed in the order given:
    // ("id", "a").
    const JoinCondition using_id = JoinCondition(JoinCondition::Using{{"id", "a"}});
    const std::string head = R"(SELECT "t".* FROM "t" )";
    expect_sql({
        {"inner on", with_join(join(JoinType::Inner, item(tbl("u")), on)), head + R"(INNER JOIN "u" ON "t"."id" = "u"."id")"},
        {"left using", with_join(join(JoinType::Left, item(tbl("u")), using_id)), head + R"(LEFT JOIN "u" USING ("id", "a"))"},
        {"right", with_join(join(JoinType::Right, item(tbl("u")), on)), head + R"(RIGHT JOIN "u" ON "t"."id" = "u"."id")"},
        {"full", with_join(join(JoinType::Full, item(tbl("u")), on)), head + R"(FULL JOIN "u" ON "t"."id" = "u"."id")"},
        {"cross ignores a condition", with_join(join(JoinType::Cross, item(tbl("u")), on)), head + R"(CROSS JOIN "u")"},
        {"natural without condition", with_join(join(JoinType::Inner, item(tbl("u")), std::nullopt, true)),
         head + R"(NATURAL INNER JOIN "u")"},
        {"sub-query joined",
         with_join(join(JoinType::Left, item(TableSource(SubQueryDef{boxed(select_col("id", "u")), "x"})),
                        on_eq(col("id", "x"), col("id", "t")))),
         head + R"(LEFT JOIN (SELECT "id" FROM "u") AS "x" ON "x"."id" = "t"."id")"},
    });
}

// ---------------------------------------------------------------------------
// WHERE, GROUP BY, HAVING, WINDOW, ORDER BY and the clause order

TEST(SqliteQuery, FilteringGroupingWindowsAndOrdering) {
    // w partitions by dept. w2 names w as its base and adds an ordering and a frame, so its
    // brackets open with "w". A ROWS frame with only a preceding() start and no end is written as
    // ROWS UNBOUNDED PRECEDING.
    WindowNameDef w{"w", std::nullopt, std::vector<Expr>{col("dept")}, std::nullopt, std::nullopt};
    WindowNameDef w2{"w2", "w", std::nullopt, std::vector<OrderByDef>{order(col("id"))},
                     WindowFrameDef{FrameType::Rows, FrameBound::preceding(), std::nullopt}};
    expect_sql({
        {"group by expressions and having",
         edited(select({field("dept"), expr_as(count_star())}, tbl("t")),
                [](QueryStmt& q) {
                    // Both grouping items are plain Single entries, written comma-separated; the
                    // refused grouping kinds are covered in Refusals.
                    q.group_by = std::vector<GroupByItem>{GroupByItem::Single{col("dept")}, GroupByItem::Single{col("a")}};
                    // HAVING takes the same condition type as WHERE. The literal 5 is bound, so
                    // the text shows ?.
                    q.having = all_of({cmp(count_star(), CompareOpKind::Gt, num(5))});
                }),
         R"(SELECT "dept", COUNT(*) FROM "t" GROUP BY "dept", "a" HAVING COUNT(*) > ?)"},
        {"named windows, one refining another", from_t([&](QueryStmt& q) { q.window = std::vector{w, w2}; }),
         R"(SELECT * FROM "t" WINDOW "w" AS (PARTITION BY "dept"), "w2" AS ("w" ORDER BY "id" ASC ROWS UNBOUNDED PRECEDING))"},
        {"order by with nulls order", from_t([](QueryStmt& q) {
             // A direction is always written, ASC when none is given, while NULLS LAST appears
             // only where a nulls order is supplied.
             q.order_by = std::vector<OrderByDef>{order(col("name")), order(col("id"), OrderDir::Desc, NullsOrder::Last)};
         }),
         R"(SELECT * FROM "t" ORDER BY "name" ASC, "id" DESC NULLS LAST)"},
        {"present but empty lock list writes nothing", from_t([](QueryStmt& q) { q.lock = std::vector<SelectLockDef>{}; }),
         R"(SELECT * FROM "t")"},
    });
}

// Fills every clause on one query to check both the fixed clause order in the text and that
// parameters are collected in the order their placeholders appear.
TEST(SqliteQuery, ClausesComeInTheirFixedOrderAndBindInTextOrder) {
    QueryStmt q = select({field("dept"), expr_as(num(7), "seven")}, tbl("t", "e"));
    // The CTE's text literal is written first because WITH opens the statement, so it is also the
    // first bound parameter, ahead of the select-list 7.
    q.ctes = std::vector<CteDef>{cte("c", edited(select_col("id", "u"), [](QueryStmt& c) {
                                     c.where_clause = where_eq(col("a"), txt("in cte"));
                                 }))};
    q.distinct = DistinctDef(DistinctDef::Distinct{});
    q.joins = std::vector<JoinDef>{join(JoinType::Inner, item(tbl("c")), JoinCondition(JoinCondition::Using{{"id"}}))};
    q.where_clause = where_eq(col("a"), num(1));
    q.group_by = std::vector<GroupByItem>{GroupByItem::Single{col("dept")}};
    q.having = where_eq(col("b"), num(2));
    q.window = std::vector<WindowNameDef>{WindowNameDef{"w", std::nullopt, std::nullopt, std::nullopt, std::nullopt}};
    q.order_by = std::vector<OrderByDef>{order(col("dept"))};
    // LimitDef takes the offset first and the limit kind second, so 30 is the OFFSET and 5 the
    // LIMIT. Even so, LIMIT is written and bound before OFFSET: params end 5, 30.
    q.limit = LimitDef{30, LimitKind(LimitKind::Limit{5})};

    // Each # marks a placeholder that with_placeholders turns into the chosen style's form, so one
    // template serves both styles tested below.
    const std::string tmpl = R"(WITH "c" AS (SELECT "id" FROM "u" WHERE "a" = #) SELECT DISTINCT "dept", # AS "seven")"
                             R"( FROM "t" AS "e" INNER JOIN "c" USING ("id") WHERE "a" = # GROUP BY "dept" HAVING "b" = #)"
                             R"( WINDOW "w" AS () ORDER BY "dept" ASC LIMIT # OFFSET #)";
    // Literals from the select list, WHERE and HAVING bind as Int, while limit and offset counts
    // bind as BigInt, as LimitsAreBoundAsBigInt checks case by case.
    const std::vector<Value> params{Value::Text{"in cte"}, Value::Int{7}, Value::Int{1}, Value::Int{2},
                                    Value::BigInt{5}, Value::BigInt{30}};
    // Both styles must give the same parameter order; only the placeholder text differs.
    for (ParamStyle style : {ParamStyle::QMark, ParamStyle::QMarkNumbered}) {
        // Tags any failure with the style's numeric value, since the same assertions run once per
        // style.
        SCOPED_TRACE(static_cast<int>(style));
        Bound b = bound(q, style);
        EXPECT_EQ(b.sql, with_placeholders(tmpl, style));
        EXPECT_EQ(b.params, params);
    }
}

// ---------------------------------------------------------------------------
// CTEs

TEST(SqliteQuery, CommonTableExpressions) {
    // The outer query reads from "a", and the first case defines "a" as one of its CTEs.
    auto with_ctes = [](std::vector<CteDef> ctes) {
        return edited(select({star()}, tbl("a")), [&](QueryStmt& q) { q.ctes = std::move(ctes); });
    };
    // One recursive entry is enough for SQLite, since RECURSIVE applies to the whole WITH list. So
    // although two entries set the flag, the keyword appears once, right after WITH and before the
    // first name.
    expect_sql({
        {"recursive once, with a column list",
         with_ctes({cte("a", select_col("id", "t"), false, std::nullopt, std::vector<std::string>{"id"}),
                    cte("tree", select_col("id", "t"), true), cte("c", select_col("id", "u"), true)}),
         R"(WITH RECURSIVE "a" ("id") AS (SELECT "id" FROM "t"), "tree" AS (SELECT "id" FROM "t"), "c" AS (SELECT "id" FROM "u") SELECT * FROM "a")"},
        {"materialization is never written",
         with_ctes({cte("a", select_col("id", "t"), false, CteMaterialized::Materialized),
                    cte("b", select_col("id", "u"), false, CteMaterialized::NotMaterialized)}),
         R"(WITH "a" AS (SELECT "id" FROM "t"), "b" AS (SELECT "id" FROM "u") SELECT * FROM "a")"},
    });
}

// ---------------------------------------------------------------------------
// Set operations

TEST(SqliteQuery, SetOperations) {
    const QueryStmt t = select_col("a", "t");
    const QueryStmt u = select_col("a", "u");
    const QueryStmt s = select_col("a", "s");
    // u_sorted carries ORDER BY and a LIMIT of 3, which SQLite accepts only at the end of a
    // compound. The cases below show where it can stay in place and where it has to be wrapped.
    const QueryStmt u_sorted = edited(u, [](QueryStmt& q) {
        q.order_by = std::vector<OrderByDef>{order(col("a"))};
        q.limit = LimitDef{std::nullopt, LimitKind::Limit{3}};
    });
    // u_with_cte has a WITH of its own, which can only open a statement, so as either operand it
    // is wrapped in SELECT * FROM (...).
    const QueryStmt u_with_cte = edited(select_col("a", "c"), [&](QueryStmt& q) { q.ctes = std::vector{cte("c", u)}; });
    // The query's own clauses are not written: the set operation is all of it.
    const QueryStmt own_clauses_ignored = edited(set_op_query(t, SetOperation::Union, u), [](QueryStmt& q) {
        q.columns = {field("zzz")};
        q.from = std::vector<FromItem>{item(tbl("zzz"))};
        q.where_clause = where_eq(col("zzz"), num(1));
        q.order_by = std::vector<OrderByDef>{order(col("zzz"))};
        q.limit = LimitDef{std::nullopt, LimitKind::Limit{1}};
    });
    // Every expected string is the whole statement. LIMIT counts appear as ? because they are
    // bound, never inlined, in this path.
    expect_sql({
        {"union", set_op_query(t, SetOperation::Union, u), R"(SELECT "a" FROM "t" UNION SELECT "a" FROM "u")"},
        {"union all", set_op_query(t, SetOperation::UnionAll, u), R"(SELECT "a" FROM "t" UNION ALL SELECT "a" FROM "u")"},
        {"intersect", set_op_query(t, SetOperation::Intersect, u), R"(SELECT "a" FROM "t" INTERSECT SELECT "a" FROM "u")"},
        {"except", set_op_query(t, SetOperation::Except, u), R"(SELECT "a" FROM "t" EXCEPT SELECT "a" FROM "u")"},
        {"own clauses ignored", own_clauses_ignored, R"(SELECT "a" FROM "t" UNION SELECT "a" FROM "u")"},
        {"WITH opens the whole statement",
         edited(set_op_query(t, SetOperation::Union, select_col("a", "c")), [&](QueryStmt& q) { q.ctes = std::vector{cte("c", u)}; }),
         R"(WITH "c" AS (SELECT "a" FROM "u") SELECT "a" FROM "t" UNION SELECT "a" FROM "c")"},
        {"the right side closes the statement with its ORDER BY and LIMIT", set_op_query(t, SetOperation::Union, u_sorted),
         R"(SELECT "a" FROM "t" UNION SELECT "a" FROM "u" ORDER BY "a" ASC LIMIT ?)"},
        // SQLite takes no brackets inside a compound and groups its operators
        // from left to right; a nested operation becomes a sub-select.
        {"nested on the right keeps its grouping",
         set_op_query(t, SetOperation::Union, set_op_query(u, SetOperation::Intersect, s)),
         R"(SELECT "a" FROM "t" UNION SELECT * FROM (SELECT "a" FROM "u" INTERSECT SELECT "a" FROM "s"))"},
        {"nested on the left",
         set_op_query(set_op_query(t, SetOperation::Union, u), SetOperation::Intersect, s),
         R"(SELECT * FROM (SELECT "a" FROM "t" UNION SELECT "a" FROM "u") INTERSECT SELECT "a" FROM "s")"},
        {"nested on the left, its right side sorted",
         set_op_query(set_op_query(t, SetOperation::Except, u_sorted), SetOperation::UnionAll, s),
         R"(SELECT * FROM (SELECT "a" FROM "t" EXCEPT SELECT "a" FROM "u" ORDER BY "a" ASC LIMIT ?) UNION ALL SELECT "a" FROM "s")"},
        // ORDER BY and LIMIT may only close a compound, WITH only open it.
        {"sorted left side", set_op_query(u_sorted, SetOperation::Union, t),
         R"(SELECT * FROM (SELECT "a" FROM "u" ORDER BY "a" ASC LIMIT ?) UNION SELECT "a" FROM "t")"},
        {"left side with its own WITH", set_op_query(u_with_cte, SetOperation::Union, t),
         R"(SELECT * FROM (WITH "c" AS (SELECT "a" FROM "u") SELECT "a" FROM "c") UNION SELECT "a" FROM "t")"},
        {"right side with its own WITH", set_op_query(t, SetOperation::Except, u_with_cte),
         R"(SELECT "a" FROM "t" EXCEPT SELECT * FROM (WITH "c" AS (SELECT "a" FROM "u") SELECT "a" FROM "c"))"},
        {"nested inside a FROM source",
         select({star()}, set_op_source(set_op_query(t, SetOperation::Union, u), SetOperation::Except, s)),
         R"(SELECT * FROM (SELECT * FROM (SELECT "a" FROM "t" UNION SELECT "a" FROM "u") EXCEPT SELECT "a" FROM "s") AS "set_op")"},
    });
}

// ---------------------------------------------------------------------------
// LIMIT

TEST(SqliteQuery, LimitsAreBoundAsBigInt) {
    // Each case pairs a limit with the text written after SELECT * FROM "t" and with the
    // parameters in binding order, the LIMIT count before the OFFSET.
    struct Case {
        const char* name;
        LimitDef limit;
        std::string tail;
        std::vector<Value> params;
    };
    // The offset comes first in LimitDef, so {20, Limit{10}} gives LIMIT 10 OFFSET 20. TOP and
    // FETCH FIRST without ties or percent become a plain LIMIT. UINT64_MAX is beyond the signed
    // 64-bit range, and the expected parameter is INT64_MAX.
    const Case cases[] = {
        {"limit and offset", LimitDef{20, LimitKind::Limit{10}}, "LIMIT ? OFFSET ?", {Value::BigInt{10}, Value::BigInt{20}}},
        {"limit alone", LimitDef{std::nullopt, LimitKind::Limit{5}}, "LIMIT ?", {Value::BigInt{5}}},
        {"fetch first without ties is a limit", LimitDef{std::nullopt, LimitKind::FetchFirst{10, false, false}},
         "LIMIT ?", {Value::BigInt{10}}},
        {"fetch first with offset", LimitDef{3, LimitKind::FetchFirst{10, false, false}}, "LIMIT ? OFFSET ?",
         {Value::BigInt{10}, Value::BigInt{3}}},
        {"top is a limit", LimitDef{4, LimitKind::Top{9, false, false}}, "LIMIT ? OFFSET ?",
         {Value::BigInt{9}, Value::BigInt{4}}},
        {"counts beyond BIGINT bind its largest value", LimitDef{std::nullopt, LimitKind::Limit{UINT64_MAX}}, "LIMIT ?",
         {Value::BigInt{INT64_MAX}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the limit differs between cases, and QMark keeps every placeholder a plain ?.
        Bound b = bound(from_t([&](QueryStmt& q) { q.limit = c.limit; }), ParamStyle::QMark);
        EXPECT_EQ(b.sql, R"(SELECT * FROM "t" )" + c.tail);
        EXPECT_EQ(b.params, c.params);
    }
}

// Calls render_limit directly on a bare RenderCtx instead of going through bound(). In that case
// the counts are written into the text and params stays empty, unlike the bound forms above.
TEST(SqliteQuery, LimitIsInlineWhenNotParameterizing) {
    SqliteRenderer r(ParamStyle::QMark);
    RenderCtx ctx(ParamStyle::QMark);
    // The result converts to true on success. FETCH FIRST 10 with offset 20 still comes out as
    // LIMIT then OFFSET.
    ASSERT_TRUE(r.render_limit(LimitDef{20, LimitKind::FetchFirst{10, false, false}}, ctx));
    EXPECT_EQ(ctx.sql, "LIMIT 10 OFFSET 20");
    EXPECT_TRUE(ctx.params.empty());
}

// ---------------------------------------------------------------------------
// Refusals

TEST(SqliteQuery, Refusals) {
    // Each grouping case puts a plain column first, so the refused item sits second and the
    // refusal must be found past a valid entry.
    auto group_by = [](GroupByItem g) {
        return from_t([&](QueryStmt& q) { q.group_by = std::vector<GroupByItem>{GroupByItem::Single{col("a")}, g}; });
    };
    // The offset is left empty, so only the limit kind decides the outcome.
    auto limit = [](LimitKind kind) { return from_t([&](QueryStmt& q) { q.limit = LimitDef{std::nullopt, kind}; }); };
    // The condition defaults to none. CROSS APPLY is refused without one, and OUTER APPLY is
    // refused even with an ON condition.
    auto with_join = [](JoinType type, std::optional<JoinCondition> condition = std::nullopt) {
        return from_t([&](QueryStmt& q) { q.joins = std::vector<JoinDef>{join(type, item(tbl("u")), condition)}; });
    };
    // The same sample is used on the main FROM item and on a joined item, and both are expected to
    // give the TABLESAMPLE refusal.
    const TableSample sample{SampleMethod::Bernoulli, 10, std::nullopt};
    // These three refusals carry their own wording, so they are built with
    // RenderError::unsupported; the rest use not_in_sqlite with the feature's name.
    const RenderError lock_error = RenderError::unsupported("FOR UPDATE/SHARE", "row locking not supported in SQLite");
    const RenderError apply_error = RenderError::unsupported("APPLY", "CROSS/OUTER APPLY not supported in SQLite");
    const RenderError lateral_error = RenderError::unsupported("LATERAL", "LATERAL subqueries not supported in SQLite");
    const QueryStmt t = select_col("a", "t");
    const QueryStmt u = select_col("a", "u");

    // Each case expects an error and no SQL. A FromItem boxed as a TableSource is refused as
    // LATERAL, and the source from user_source is refused with custom_source_refusal.
    expect_refused({
        {"distinct on", from_t([](QueryStmt& q) { q.distinct = DistinctDef(DistinctDef::DistinctOn{{col("a")}}); }),
         not_in_sqlite("DISTINCT ON")},
        {"intersect all", set_op_query(t, SetOperation::IntersectAll, u), not_in_sqlite("INTERSECT ALL")},
        {"except all", set_op_query(t, SetOperation::ExceptAll, u), not_in_sqlite("EXCEPT ALL")},
        {"rollup", group_by(GroupByItem::Rollup{{col("a")}}), not_in_sqlite("ROLLUP")},
        {"cube", group_by(GroupByItem::Cube{{col("a")}}), not_in_sqlite("CUBE")},
        {"grouping sets", group_by(GroupByItem::GroupingSets{{{col("a")}}}), not_in_sqlite("GROUPING SETS")},
        {"fetch first with ties", limit(LimitKind::FetchFirst{5, true, false}), not_in_sqlite("FETCH FIRST WITH TIES")},
        {"top with ties", limit(LimitKind::Top{5, true, true}), not_in_sqlite("TOP WITH TIES")},
        // A percentage written as a row count would return other rows.
        {"fetch first percent", limit(LimitKind::FetchFirst{5, false, true}), not_in_sqlite("FETCH FIRST PERCENT")},
        {"top percent", limit(LimitKind::Top{5, false, true}), not_in_sqlite("TOP PERCENT")},
        {"table sample", from_t([&](QueryStmt& q) { q.from->at(0).sample = sample; }), not_in_sqlite("TABLESAMPLE")},
        {"table sample on a joined item",
         from_t([&](QueryStmt& q) { q.joins = std::vector<JoinDef>{join(JoinType::Cross, item(tbl("u"), false, sample))}; }),
         not_in_sqlite("TABLESAMPLE")},
        {"lateral source", select({star()}, TableSource(Box<FromItem>(item(TableSource(SubQueryDef{boxed(u), "x"}))))),
         lateral_error},
        {"cross apply", with_join(JoinType::CrossApply), apply_error},
        {"outer apply", with_join(JoinType::OuterApply, on_eq(col("a", "t"), col("a", "u"))), apply_error},
        {"row lock", from_t([](QueryStmt& q) { q.lock = std::vector<SelectLockDef>{SelectLockDef{}}; }), lock_error},
        {"custom table source", select({star()}, user_source()), custom_source_refusal()},
    });
}

// Calls render_lock directly with a share lock that has flags set. The expected error is the same
// as for the default lock in Refusals.
TEST(SqliteQuery, RenderLockRefusesAnyLock) {
    SqliteRenderer r(ParamStyle::QMark);
    RenderCtx ctx(ParamStyle::QMark);
    // A refusal comes back as a result that converts to false, with the RenderError in error().
    auto refused = r.render_lock({SelectLockDef{LockStrength::Share, std::nullopt, true, false}}, ctx);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), RenderError::unsupported("FOR UPDATE/SHARE", "row locking not supported in SQLite"));
}

// The first refusal met in writing order ends the statement, wherever it is.
TEST(SqliteQuery, FirstRefusalWinsAndNestedOnesEndTheStatement) {
    // distinct_on is valid apart from its DISTINCT ON, so placing it at different spots shows
    // which refusal is met first.
    const QueryStmt distinct_on =
        edited(select_col("a", "u"), [](QueryStmt& q) { q.distinct = DistinctDef(DistinctDef::DistinctOn{{col("a")}}); });
    // The left operand is written before the operator, so its DISTINCT ON wins over EXCEPT ALL.
    // With distinct_on on the right, INTERSECT ALL is met first. Refusals inside a CTE, a FROM
    // sub-query or a WHERE sub-query also end the whole statement.
    expect_refused({
        {"left side before the operator", set_op_query(distinct_on, SetOperation::ExceptAll, select_col("a", "t")),
         not_in_sqlite("DISTINCT ON")},
        {"operator before the right side", set_op_query(select_col("a", "t"), SetOperation::IntersectAll, distinct_on),
         not_in_sqlite("INTERSECT ALL")},
        {"inside a CTE", from_t([&](QueryStmt& q) { q.ctes = std::vector{cte("c", distinct_on)}; }),
         not_in_sqlite("DISTINCT ON")},
        {"inside a sub-query source", select({star()}, TableSource(SubQueryDef{boxed(distinct_on), "x"})),
         not_in_sqlite("DISTINCT ON")},
        {"inside a WHERE sub-query",
         from_t([&](QueryStmt& q) { q.where_clause = where_eq(col("a"), Expr(Expr::SubQuery{boxed(distinct_on)})); }),
         not_in_sqlite("DISTINCT ON")},
        {"grouping item before the lock", from_t([](QueryStmt& q) {
             // GROUP BY is written before any lock clause, so CUBE is the error reported, not the
             // lock.
             q.group_by = std::vector<GroupByItem>{GroupByItem::Cube{{col("a")}}};
             q.lock = std::vector<SelectLockDef>{SelectLockDef{}};
         }),
         not_in_sqlite("CUBE")},
        {"the first of two grouping refusals", from_t([](QueryStmt& q) {
             // An empty grouping set is still refused. Being first, GROUPING SETS is reported and
             // ROLLUP is never reached.
             q.group_by = std::vector<GroupByItem>{GroupByItem::GroupingSets{{}}, GroupByItem::Rollup{{col("a")}}};
         }),
         not_in_sqlite("GROUPING SETS")},
    });
}

}  // namespace
}  // namespace kestro
