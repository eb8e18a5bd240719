// SQLite data mutations: INSERT (sources, conflict resolution, alias,
// ON CONFLICT), UPDATE and DELETE with their SQLite-only ORDER BY, LIMIT and
// OFFSET, the PostgreSQL-only fields that are left out, RETURNING, parameter
// binding and every refusal.

#include <gtest/gtest.h>

#include "sqlite_query_builders.hpp"

namespace kestro {
namespace {

using namespace pgtest;
using namespace sqlitetest;

// Checks how the SQLite renderer writes mutation statements by comparing each one against literal
// expected SQL. Each test starts from a small base builder for an InsertStmt, UpdateStmt or
// DeleteStmt aimed at table "t". It changes a few fields through stmt_of, wraps the result in
// MutationStmt, and passes named cases to expect_sql or expect_refused, which forward to the
// shared sqlitetest checkers. In render cases, bound values appear as ? in the expected text;
// refusal cases name the exact RenderError. The parameter tests call bound directly and check both
// the SQL and the ordered vector of bound Values.
void expect_sql(const std::vector<RenderCase<MutationStmt>>& cases) { expect_sqlite(cases); }
// The same forwarding for cases that must fail to render; each case pairs a statement with the
// RenderError it must produce.
void expect_refused(const std::vector<RefusalCase<MutationStmt>>& cases) { expect_sqlite_refused(cases); }

// `s` after `edit`, as a mutation statement.
template <class Stmt, class Edit>
MutationStmt stmt_of(Stmt s, Edit&& edit) {
    // s is a by-value copy, so editing it leaves the caller's base statement (such as `one` below)
    // unchanged for the cases that follow.
    edit(s);
    return MutationStmt(std::move(s));
}

// INSERT INTO "t" ("a", ...) VALUES <rows>
InsertStmt insert_rows(std::vector<std::string> columns, std::vector<std::vector<Expr>> rows) {
    // Each Expr in the rows renders as a bound ?, one parenthesised group per row, e.g. {{num(1),
    // txt("x")}, {num(2), txt("y")}} gives VALUES (?, ?), (?, ?).
    InsertStmt s{.table = tbl("t"), .source = InsertSource(InsertSource::Values{std::move(rows)})};
    // columns is optional: assigning it writes the parenthesised column list, and the cases that
    // call reset() drop the list from the output.
    s.columns = std::move(columns);
    return s;
}
// INSERT INTO "t" ("a") SELECT ...
InsertStmt insert_query(QueryStmt q) {
    // The query is boxed as the source, and the column list is fixed to ("a") to match the single
    // column that every select_col source here picks.
    InsertStmt s{.table = tbl("t"), .source = InsertSource(boxed(std::move(q)))};
    s.columns = std::vector<std::string>{"a"};
    return s;
}
// UPDATE "t" SET "a" = ?
UpdateStmt update_t() {
    // Value-initialised so that every field not set here stays empty; the single assignment's
    // num(1) renders as a bound ?, not inline.
    UpdateStmt s{};
    s.table = tbl("t");
    s.assignments = {{"a", num(1)}};
    return s;
}
// A bare DELETE FROM "t" with no WHERE; each test adds its clauses through stmt_of.
DeleteStmt delete_t() {
    DeleteStmt s{};
    s.table = tbl("t");
    return s;
}

// Builds ON CONFLICT (columns) DO NOTHING; the nullopt second field of Columns is the target's
// WHERE, so no partial-index predicate is written.
OnConflictDef nothing_on(std::vector<std::string> columns) {
    return OnConflictDef{ConflictTarget(ConflictTarget::Columns{std::move(columns), std::nullopt}),
                         ConflictAction(ConflictAction::DoNothing{})};
}

// Appends WHERE "b" = ? to a query, giving a source that already ends in WHERE and a bound value
// inside nested queries.
QueryStmt with_where(QueryStmt q) {
    q.where_clause = where_eq(col("b"), num(2));
    return q;
}

// ---------------------------------------------------------------------------
// INSERT

TEST(SqliteInsert, SourcesTargetAndResolution) {
    // Base for most cases here: INSERT INTO "t" ("a") VALUES (?).
    const InsertStmt one = insert_rows({"a"}, {{num(1)}});
    // Pairs each resolution with the keyword that must follow INSERT OR.
    struct Resolution {
        ConflictResolution value;
        const char* keyword;
    };
    // Not const because the loop below appends one case per resolution.
    std::vector<RenderCase<MutationStmt>> cases = {
        {"several rows", MutationStmt(insert_rows({"a", "b"}, {{num(1), txt("x")}, {num(2), txt("y")}})),
         R"(INSERT INTO "t" ("a", "b") VALUES (?, ?), (?, ?))"},
        {"namespace and alias",
         stmt_of(one, [](InsertStmt& s) { s.table = tbl("t", "x", "main"); }),
         R"(INSERT INTO "main"."t" AS "x" ("a") VALUES (?))"},
        {"alias with a resolution", stmt_of(one, [](InsertStmt& s) {
             // Only the alias is set, so no namespace is written; the resolution goes between
             // INSERT and INTO, and the alias goes after the table name.
             s.table.alias = "x";
             s.conflict_resolution = ConflictResolution::Ignore;
         }),
         R"(INSERT OR IGNORE INTO "t" AS "x" ("a") VALUES (?))"},
        {"query source", MutationStmt(insert_query(select_col("a", "s"))), R"(INSERT INTO "t" ("a") SELECT "a" FROM "s")"},
        {"query source without columns", stmt_of(insert_query(select_col("a", "s")), [](InsertStmt& s) { s.columns.reset(); }),
         R"(INSERT INTO "t" SELECT "a" FROM "s")"},
        {"default values", stmt_of(one, [](InsertStmt& s) {
             s.columns.reset();
             s.source = InsertSource(InsertSource::DefaultValues{});
         }),
         R"(INSERT INTO "t" DEFAULT VALUES)"},
        {"OVERRIDING is not written", stmt_of(one, [](InsertStmt& s) { s.overriding = OverridingKind::System; }),
         R"(INSERT INTO "t" ("a") VALUES (?))"},
        {"WITH before INSERT, materialization left out", stmt_of(insert_query(select_col("a", "c")), [](InsertStmt& s) {
             // The NotMaterialized setting on this CTE does not appear in the expected text.
             s.ctes = std::vector<CteDef>{
                 CteDef{"c", boxed(select_col("a", "s")), std::nullopt, false, CteMaterialized::NotMaterialized}};
         }),
         R"(WITH "c" AS (SELECT "a" FROM "s") INSERT INTO "t" ("a") SELECT "a" FROM "c")"},
    };
    // Adds one case per resolution, named by its keyword; e.g. Replace gives INSERT OR REPLACE
    // INTO "t" ("a") VALUES (?).
    for (Resolution r : {Resolution{ConflictResolution::Rollback, "ROLLBACK"}, Resolution{ConflictResolution::Abort, "ABORT"},
                         Resolution{ConflictResolution::Fail, "FAIL"}, Resolution{ConflictResolution::Ignore, "IGNORE"},
                         Resolution{ConflictResolution::Replace, "REPLACE"}}) {
        // Capturing r by reference works because stmt_of calls the lambda before it returns, while
        // r is still in scope.
        cases.push_back({r.keyword, stmt_of(one, [&](InsertStmt& s) { s.conflict_resolution = r.value; }),
                         std::string("INSERT OR ") + r.keyword + R"( INTO "t" ("a") VALUES (?))"});
    }
    expect_sql(cases);
}

TEST(SqliteInsert, OnConflictClauses) {
    // Shared prefix; each case appends only its ON CONFLICT text.
    const std::string head = R"(INSERT INTO "t" ("a", "b") VALUES (?, ?))";
    auto with_conflicts = [](std::vector<OnConflictDef> clauses) {
        // clauses is captured by reference; stmt_of runs the edit at once, so the argument is
        // still alive.
        return stmt_of(insert_rows({"a", "b"}, {{num(1), num(2)}}), [&](InsertStmt& s) { s.on_conflict = clauses; });
    };
    // Renders as DO UPDATE SET "b" = "excluded"."b" WHERE "b" = ?, where the 0 is bound, unlike
    // the 9 in the target's WHERE.
    const ConflictAction update_b(ConflictAction::DoUpdate{{{"b", col("b", "excluded")}}, where_eq(col("b"), num(0))});
    expect_sql({
        {"empty list writes nothing", with_conflicts({}), head},
        {"no target", with_conflicts({OnConflictDef{std::nullopt, ConflictAction(ConflictAction::DoNothing{})}}),
         head + " ON CONFLICT DO NOTHING"},
        // The target's WHERE is written as the partial index states it, with
        // its values inline; the DO UPDATE filter stays bound.
        {"partial target, do update with WHERE",
         with_conflicts({OnConflictDef{ConflictTarget(ConflictTarget::Columns{{"a"}, where_eq(col("b"), num(9))}), update_b}}),
         head + R"( ON CONFLICT ("a") WHERE "b" = 9 DO UPDATE SET "b" = "excluded"."b" WHERE "b" = ?)"},
        {"several clauses in list order", with_conflicts({nothing_on({"a", "b"}), nothing_on({"a"})}),
         head + R"( ON CONFLICT ("a", "b") DO NOTHING ON CONFLICT ("a") DO NOTHING)"},
    });
}

// Before ON CONFLICT SQLite's parser takes an ON after a FROM table for a
// join constraint, so such a source query is read from a sub-select that
// ends in WHERE true.
TEST(SqliteInsert, QuerySourceBeforeOnConflict) {
    const std::vector<OnConflictDef> conflicts{nothing_on({"a"})};
    // with_conflict defaults to true; passing false gives the control case with no ON CONFLICT at
    // all.
    auto insert = [&](QueryStmt q, bool with_conflict = true) {
        return stmt_of(insert_query(std::move(q)), [&](InsertStmt& s) {
            if (with_conflict) s.on_conflict = conflicts;
        });
    };
    // A SELECT with one literal and no FROM; with no table there is no ON to misread, so the
    // expected text has no wrapper.
    QueryStmt no_from;
    no_from.columns = {expr_as(num(5))};
    // Both arms end in WHERE, yet the expected text still wraps the whole UNION in a sub-select.
    const QueryStmt compound = pgtest::edited(QueryStmt{}, [](QueryStmt& q) {
        q.set_op = Box<SetOpDef>(SetOpDef{boxed(with_where(select_col("a", "s"))), boxed(with_where(select_col("a", "u"))),
                                          SetOperation::Union});
    });
    // Every case with a conflict clause ends with this text after whatever form the source query
    // takes.
    const std::string tail = R"( ON CONFLICT ("a") DO NOTHING)";
    expect_sql({
        {"FROM without WHERE", insert(select_col("a", "s")),
         R"(INSERT INTO "t" ("a") SELECT * FROM (SELECT "a" FROM "s") WHERE true)" + tail},
        {"compound", insert(compound),
         R"(INSERT INTO "t" ("a") SELECT * FROM (SELECT "a" FROM "s" WHERE "b" = ? UNION SELECT "a" FROM "u" WHERE "b" = ?) WHERE true)" +
             tail},
        {"a WHERE ends the query", insert(with_where(select_col("a", "s"))),
         R"(INSERT INTO "t" ("a") SELECT "a" FROM "s" WHERE "b" = ?)" + tail},
        {"no FROM", insert(no_from), R"(INSERT INTO "t" ("a") SELECT ?)" + tail},
        {"no ON CONFLICT", insert(select_col("a", "s"), false), R"(INSERT INTO "t" ("a") SELECT "a" FROM "s")"},
        {"empty ON CONFLICT list", stmt_of(insert_query(select_col("a", "s")), [](InsertStmt& s) { s.on_conflict.emplace(); }),
         R"(INSERT INTO "t" ("a") SELECT "a" FROM "s")"},
    });
}

// ---------------------------------------------------------------------------
// UPDATE and DELETE

TEST(SqliteUpdate, Forms) {
    // Reused by the cases that need an ORDER BY.
    const std::vector<OrderByDef> by_id{order(col("id"))};
    expect_sql({
        {"plain", MutationStmt(update_t()), R"(UPDATE "t" SET "a" = ?)"},
        {"resolution, namespace, alias, where", stmt_of(update_t(), [](UpdateStmt& s) {
             s.conflict_resolution = ConflictResolution::Replace;
             s.table = tbl("t", "x", "main");
             // WHERE keeps the alias-qualified "x"."id"; only RETURNING items are renamed to the
             // table.
             s.where_clause = where_eq(col("id", "x"), num(3));
         }),
         R"(UPDATE OR REPLACE "main"."t" AS "x" SET "a" = ? WHERE "x"."id" = ?)"},
        {"ONLY is not written", stmt_of(update_t(), [](UpdateStmt& s) { s.only = true; }), R"(UPDATE "t" SET "a" = ?)"},
        {"FROM sources and several assignments", stmt_of(update_t(), [](UpdateStmt& s) {
             s.assignments.push_back({"b", col("b", "u")});
             // Mixes a plain table and an aliased sub-query, written comma-separated after SET.
             s.from = std::vector<TableSource>{tbl("u"), TableSource(SubQueryDef{boxed(select_col("id", "s")), "q"})};
             s.where_clause = where_eq(col("id", "u"), col("id", "t"));
         }),
         R"(UPDATE "t" SET "a" = ?, "b" = "u"."b" FROM "u", (SELECT "id" FROM "s") AS "q" WHERE "u"."id" = "t"."id")"},
        {"order, limit and offset after RETURNING, inline", stmt_of(update_t(), [&](UpdateStmt& s) {
             // RETURNING is written before ORDER BY, and LIMIT and OFFSET are written as literal
             // numbers rather than placeholders.
             s.returning = std::vector{field("id")};
             s.order_by = by_id;
             s.limit = 10;
             s.offset = 5;
         }),
         R"(UPDATE "t" SET "a" = ? RETURNING "id" ORDER BY "id" ASC LIMIT 10 OFFSET 5)"},
        {"limit alone", stmt_of(update_t(), [](UpdateStmt& s) { s.limit = 1; }), R"(UPDATE "t" SET "a" = ? LIMIT 1)"},
        // SQLite takes OFFSET only after a LIMIT; -1 is its "no limit".
        {"offset alone", stmt_of(update_t(), [&](UpdateStmt& s) {
             s.order_by = by_id;
             s.offset = 5;
         }),
         R"(UPDATE "t" SET "a" = ? ORDER BY "id" ASC LIMIT -1 OFFSET 5)"},
        {"WITH before UPDATE", stmt_of(update_t(), [](UpdateStmt& s) {
             // The fourth CteDef field is the recursive flag: false here, while true in the DELETE
             // case writes WITH RECURSIVE.
             s.ctes = std::vector<CteDef>{CteDef{"c", boxed(select_col("id", "s")), std::nullopt, false, std::nullopt}};
         }),
         R"(WITH "c" AS (SELECT "id" FROM "s") UPDATE "t" SET "a" = ?)"},
    });
}

TEST(SqliteDelete, Forms) {
    expect_sql({
        {"plain", MutationStmt(delete_t()), R"(DELETE FROM "t")"},
        {"namespace, alias, where, returning", stmt_of(delete_t(), [](DeleteStmt& s) {
             s.table = tbl("t", "x", "main");
             s.where_clause = where_eq(col("id", "x"), num(3));
             // The star renders as a bare * after RETURNING.
             s.returning = std::vector{star()};
         }),
         R"(DELETE FROM "main"."t" AS "x" WHERE "x"."id" = ? RETURNING *)"},
        {"ONLY is not written; an empty USING list is nothing", stmt_of(delete_t(), [](DeleteStmt& s) {
             s.only = true;
             // A present but empty USING list renders as nothing, while a list with a table is
             // refused in Refusals.
             s.using_ = std::vector<TableSource>{};
         }),
         R"(DELETE FROM "t")"},
        {"order, limit and offset", stmt_of(delete_t(), [](DeleteStmt& s) {
             // Desc writes DESC; the other cases use order's default and expect ASC.
             s.order_by = std::vector{order(col("id"), OrderDir::Desc)};
             s.limit = 2;
             s.offset = 1;
         }),
         R"(DELETE FROM "t" ORDER BY "id" DESC LIMIT 2 OFFSET 1)"},
        {"offset alone", stmt_of(delete_t(), [](DeleteStmt& s) { s.offset = 7; }), R"(DELETE FROM "t" LIMIT -1 OFFSET 7)"},
        {"WITH before DELETE", stmt_of(delete_t(), [](DeleteStmt& s) {
             s.ctes = std::vector<CteDef>{CteDef{"c", boxed(select_col("id", "s")), std::nullopt, true, std::nullopt}};
         }),
         R"(WITH RECURSIVE "c" AS (SELECT "id" FROM "s") DELETE FROM "t")"},
    });
}

TEST(SqliteMutation, ReturningItems) {
    // items is captured by reference and copied into returning inside stmt_of.
    auto returning = [](std::vector<SelectColumn> items) {
        return stmt_of(delete_t(), [&](DeleteStmt& s) { s.returning = items; });
    };
    // An empty returning list that is present still writes the RETURNING keyword, as the last case
    // shows.
    expect_sql({
        {"star, aliased expression and field",
         returning({star(), expr_as(bin(col("a"), BinaryOpKind::Add, num(1)), "next"), field("id", "t", "key")}),
         R"(DELETE FROM "t" RETURNING *, "a" + ? AS "next", "t"."id" AS "key")"},
        // RETURNING sees the target table alone and takes no "t".*.
        {"a qualified star is the bare star", returning({field("id"), star("t")}), R"(DELETE FROM "t" RETURNING "id", *)"},
        {"present but empty", returning({}), R"(DELETE FROM "t" RETURNING)"},
    });
}

// RETURNING cannot see the target's alias: what names it names the table.
TEST(SqliteMutation, ReturningNamesTheTableForItsAlias) {
    // alias and items are by-value parameters captured by reference; the edit runs before the
    // lambda returns.
    const auto aliased = [](std::string alias, std::vector<SelectColumn> items) {
        return stmt_of(update_t(), [&](UpdateStmt& s) {
            s.table.alias = alias;
            s.returning = items;
        });
    };
    // A sub-query has a scope of its own and is left as written.
    QueryStmt inner = select_col("b", "o");
    // The "x"."a" here must survive unchanged in the expected text because the sub-query is not
    // rewritten.
    inner.where_clause = where_eq(col("a", "o"), col("a", "x"));
    // In the third case the alias equals the table name, so renaming changes nothing and AS "t" is
    // still written.
    expect_sql({
        {"fields and expressions",
         aliased("x", {field("a", "x"), expr_as(bin(col("a", "x"), BinaryOpKind::Add, col("b", "o")), "s")}),
         R"(UPDATE "t" AS "x" SET "a" = ? RETURNING "t"."a", "t"."a" + "o"."b" AS "s")"},
        {"sub-query left alone", aliased("x", {expr_as(Expr(Expr::SubQuery{Box<QueryStmt>(inner)}), "b")}),
         R"(UPDATE "t" AS "x" SET "a" = ? RETURNING (SELECT "b" FROM "o" WHERE "o"."a" = "x"."a") AS "b")"},
        {"alias that is the name", aliased("t", {field("a", "t")}), R"(UPDATE "t" AS "t" SET "a" = ? RETURNING "t"."a")"},
    });
}

// ---------------------------------------------------------------------------
// Parameters

TEST(SqliteMutation, ParametersBindInTextOrder) {
    // One UPDATE that carries a bound value in every clause that can hold one, to check the order
    // of the parameters.
    UpdateStmt s = update_t();
    s.ctes = std::vector<CteDef>{CteDef{"c", boxed(with_where(select_col("id", "s"))), std::nullopt, false, std::nullopt}};
    s.assignments.push_back({"b", txt("x")});
    s.from = std::vector<TableSource>{TableSource(TableSource::Function{"json_each", {txt("[1]")}, "j"})};
    s.where_clause = where_eq(col("id"), num(4));
    s.returning = std::vector{expr_as(num(5), "five")};
    s.limit = 10;
    s.offset = 20;
    // Each # marks one bound slot; the template passes through with_placeholders for each style
    // before it is compared.
    const std::string tmpl = R"(WITH "c" AS (SELECT "id" FROM "s" WHERE "b" = #) UPDATE "t" SET "a" = #, "b" = #)"
                             R"( FROM json_each(#) AS "j" WHERE "id" = # RETURNING # AS "five" LIMIT 10 OFFSET 20)";
    // Values follow text order: CTE WHERE 2, SET 1 and "x", function argument "[1]", WHERE 4,
    // RETURNING 5. LIMIT 10 and OFFSET 20 are inline and add none.
    const std::vector<Value> params{Value::Int{2}, Value::Int{1}, Value::Text{"x"}, Value::Text{"[1]"}, Value::Int{4},
                                    Value::Int{5}};
    // Both styles must give the same params; only the placeholder text differs.
    for (ParamStyle style : {ParamStyle::QMark, ParamStyle::QMarkNumbered}) {
        // Labels any failure with the style's integer value.
        SCOPED_TRACE(static_cast<int>(style));
        Bound b = bound(MutationStmt(s), style);
        EXPECT_EQ(b.sql, with_placeholders(tmpl, style));
        EXPECT_EQ(b.params, params);
    }
}

TEST(SqliteMutation, InsertParametersWithConflictUpdate) {
    InsertStmt s = insert_rows({"a", "b"}, {{num(1), txt("x")}, {num(2), txt("y")}});
    // The DO UPDATE value is bound after all row values, so it becomes ?5 after the four row
    // slots.
    s.on_conflict = std::vector{OnConflictDef{ConflictTarget(ConflictTarget::Columns{{"a"}, std::nullopt}),
                                              ConflictAction(ConflictAction::DoUpdate{{{"b", txt("z")}}, std::nullopt})}};
    Bound b = bound(MutationStmt(s), ParamStyle::QMarkNumbered);
    EXPECT_EQ(b.sql, R"(INSERT INTO "t" ("a", "b") VALUES (?1, ?2), (?3, ?4) ON CONFLICT ("a") DO UPDATE SET "b" = ?5)");
    EXPECT_EQ(b.params, (std::vector<Value>{Value::Int{1}, Value::Text{"x"}, Value::Int{2}, Value::Text{"y"}, Value::Text{"z"}}));
}


// A partial conflict target binds nothing: its values are written as the
// index predicate states them, and the numbering of the placeholders around
// it goes on without a gap.
TEST(SqliteMutation, PartialConflictTargetIsWrittenInline) {
    InsertStmt s = insert_rows({"a", "b"}, {{num(1), txt("x")}});
    // The apostrophe is written inline by doubling it, giving 'it''s'.
    Conditions target_where = where_eq(col("b"), txt("it's"));
    // A second comparison in the same Conditions is joined with AND; Bool true is written inline
    // as 1.
    target_where.children.emplace_back(Comparison{col("a"), CompareOpKind::Eq, Expr(Value(Value::Bool{true})), false});
    s.on_conflict = std::vector{OnConflictDef{ConflictTarget(ConflictTarget::Columns{{"a"}, target_where}),
                                              ConflictAction(ConflictAction::DoUpdate{{{"b", txt("z")}}, std::nullopt})}};
    Bound b = bound(MutationStmt(s), ParamStyle::QMarkNumbered);
    EXPECT_EQ(b.sql, R"(INSERT INTO "t" ("a", "b") VALUES (?1, ?2) ON CONFLICT ("a") WHERE "b" = 'it''s' AND )"
                     R"("a" = 1 DO UPDATE SET "b" = ?3)");
    // Only the row values and the DO UPDATE value are bound; ?3 follows ?2 directly.
    EXPECT_EQ(b.params, (std::vector<Value>{Value::Int{1}, Value::Text{"x"}, Value::Text{"z"}}));
}
// ---------------------------------------------------------------------------
// Refusals

TEST(SqliteMutation, Refusals) {
    // Shared by both ON CONSTRAINT cases, whichever position the clause holds.
    const RenderError on_constraint = RenderError::unsupported(
        "OnConstraint", "SQLite does not support ON CONFLICT ON CONSTRAINT. Use column list instead.");
    // A query the renderer refuses, nested below to show that the refusal reaches into an INSERT
    // source and a DELETE CTE.
    const QueryStmt distinct_on =
        edited(select_col("a", "s"), [](QueryStmt& q) { q.distinct = DistinctDef(DistinctDef::DistinctOn{{col("a")}}); });
    expect_refused({
        {"custom mutation", MutationStmt(MutationStmt::Custom(UserNode<CustomMutation>{})),
         RenderError::unsupported("CustomMutation", "custom DML must be handled by a wrapping renderer")},
        {"on constraint", stmt_of(insert_rows({"a"}, {{num(1)}}), [](InsertStmt& s) {
             s.on_conflict = std::vector{OnConflictDef{ConflictTarget(ConflictTarget::OnConstraint{"t_a_key"}),
                                                       ConflictAction(ConflictAction::DoNothing{})}};
         }),
         on_constraint},
        {"on constraint as the second clause", stmt_of(insert_rows({"a"}, {{num(1)}}), [](InsertStmt& s) {
             // The first clause is valid, so this case checks that a later clause in the list is
             // refused too.
             s.on_conflict = std::vector{nothing_on({"a"}), OnConflictDef{ConflictTarget(ConflictTarget::OnConstraint{"k"}),
                                                                          ConflictAction(ConflictAction::DoNothing{})}};
         }),
         on_constraint},
        {"inside an INSERT query source", MutationStmt(insert_query(distinct_on)), not_in_sqlite("DISTINCT ON")},
        {"inside a CTE of DELETE", stmt_of(delete_t(), [&](DeleteStmt& s) {
             s.ctes = std::vector<CteDef>{CteDef{"c", boxed(distinct_on), std::nullopt, false, std::nullopt}};
         }),
         not_in_sqlite("DISTINCT ON")},
        {"lateral UPDATE FROM source", stmt_of(update_t(), [](UpdateStmt& s) {
             // A TableSource made from a boxed FromItem is expected to fail with the LATERAL
             // error.
             s.from = std::vector<TableSource>{TableSource(Box<FromItem>(item(tbl("u"))))};
         }),
         RenderError::unsupported("LATERAL", "LATERAL subqueries not supported in SQLite")},
        {"custom UPDATE FROM source", stmt_of(update_t(), [](UpdateStmt& s) { s.from = std::vector<TableSource>{user_source()}; }),
         custom_source_refusal()},
        // dropping USING would delete rows the join was meant to keep
        {"DELETE USING", stmt_of(delete_t(), [](DeleteStmt& s) { s.using_ = std::vector<TableSource>{tbl("u")}; }),
         RenderError::unsupported("DeleteUsing", "SQLite does not support DELETE ... USING. Use a sub-query in WHERE instead.")},
    });
}

}  // namespace
}  // namespace kestro
