// PostgreSQL data mutations: INSERT (every source, OVERRIDING, ON CONFLICT),
// UPDATE and DELETE with their PostgreSQL-only parts, RETURNING, the
// placeholder styles and every refusal.

#include <gtest/gtest.h>

#include "pg_query_builders.hpp"

namespace kestro {
namespace {

using namespace pgtest;

// Binds the generic `expect_rendered` helper to `MutationStmt`, so the brace lists in the tests
// below deduce their element type as `RenderCase<MutationStmt>`.
void expect_sql(const std::vector<RenderCase<MutationStmt>>& cases) { expect_rendered(cases); }
// The call is qualified so that it names the pgtest helper and not this same-named wrapper for
// `MutationStmt` refusal cases.
void expect_refused(const std::vector<RefusalCase<MutationStmt>>& cases) { pgtest::expect_refused(cases); }

// Takes the statement by value, so the shared bases below (`one_row`, `ins`, `upd`) stay
// untouched. Each case applies its edit to its own copy before wrapping the copy in
// `MutationStmt`.
template <class Stmt, class Edit>
MutationStmt with(Stmt stmt, Edit&& edit) {
    edit(stmt);
    return MutationStmt(std::move(stmt));
}

// INSERT INTO "<table>" ("<columns>"...) VALUES (<row>)
InsertStmt insert_values(std::string table, std::vector<std::string> columns, std::vector<std::vector<Expr>> rows) {
    // Builds `InsertStmt` by positional aggregate initialization, so the argument order must
    // follow the declared field order. Every part other than the table, the columns and the VALUES
    // source starts empty. Rows are bound row by row: two rows of two values give `$1, $2` then
    // `$3, $4`.
    return InsertStmt{std::nullopt, tbl(std::move(table)), std::move(columns), std::nullopt,
                      InsertSource(InsertSource::Values{std::move(rows)}), std::nullopt, std::nullopt, std::nullopt};
}
// A `nullopt` column list leaves out the parenthesised list entirely, while a present list is
// written even before `DEFAULT VALUES`, as the source cases show.
InsertStmt insert_source(std::string table, std::optional<std::vector<std::string>> columns, InsertSource source) {
    return InsertStmt{std::nullopt, tbl(std::move(table)), std::move(columns), std::nullopt, std::move(source),
                      std::nullopt, std::nullopt, std::nullopt};
}

UpdateStmt update(SchemaRef table, std::vector<Assignment> assignments) {
    // Value-initialized, so every optional part (ONLY, FROM, WHERE, RETURNING and the rest) starts
    // absent. Only the table and the SET list are filled in.
    UpdateStmt u{};
    u.table = std::move(table);
    u.assignments = std::move(assignments);
    return u;
}
DeleteStmt delete_from(SchemaRef table) {
    // Value-initialized like `update`, so the result is a bare `DELETE FROM` until a test sets
    // WHERE, USING, ONLY or RETURNING.
    DeleteStmt d{};
    d.table = std::move(table);
    return d;
}

// A missing target writes `ON CONFLICT` with nothing before the action, as the "no target" case
// checks.
OnConflictDef conflict(std::optional<ConflictTarget> target, ConflictAction action) {
    return OnConflictDef{std::move(target), std::move(action)};
}
// The optional conditions are written after the column list as the partial-index `WHERE`. Their
// values take placeholders after those of the rows.
ConflictTarget on_columns(std::vector<std::string> columns, std::optional<Conditions> where = std::nullopt) {
    return ConflictTarget(ConflictTarget::Columns{std::move(columns), std::move(where)});
}
// The constraint name is quoted like an identifier after `ON CONSTRAINT`.
ConflictTarget on_constraint(std::string name) { return ConflictTarget(ConflictTarget::OnConstraint{std::move(name)}); }
ConflictAction do_nothing() { return ConflictAction(ConflictAction::DoNothing{}); }
// The optional conditions become a `WHERE` after the SET list. SET values are bound before the
// values of that predicate.
ConflictAction do_update(std::vector<Assignment> set, std::optional<Conditions> where = std::nullopt) {
    return ConflictAction(ConflictAction::DoUpdate{std::move(set), std::move(where)});
}

std::vector<CteDef> one_cte(std::string name, QueryStmt q) {
    // One CTE with no column list, not recursive and with no materialization hint, so it renders
    // as `WITH "name" AS (...)`.
    return {CteDef{std::move(name), boxed(std::move(q)), std::nullopt, false, std::nullopt}};
}

// ---------------------------------------------------------------------------
// INSERT

TEST(PgInsert, SourcesAndOverriding) {
    // `one_row` binds one value as `$1`. The OVERRIDING and ignored-field cases each edit a copy
    // of it.
    const InsertStmt one_row = insert_values("t", {"a"}, {{num(1)}});
    expect_sql({
        {"several rows into a qualified table",
         with(insert_values("users", {"email", "name"}, {{txt("a@x"), txt("A")}, {txt("b@x"), txt("B")}}),
              [](InsertStmt& s) { s.table.namespace_ = "public"; }),
         R"(INSERT INTO "public"."users" ("email", "name") VALUES ($1, $2), ($3, $4))"},
        {"query source with columns", MutationStmt(insert_source("t", std::vector<std::string>{"a"}, boxed(select_col("a", "s")))),
         R"(INSERT INTO "t" ("a") SELECT "a" FROM "s")"},
        {"query source without columns", MutationStmt(insert_source("t", std::nullopt, boxed(select_col("a", "s")))),
         R"(INSERT INTO "t" SELECT "a" FROM "s")"},
        {"default values keep the column list",
         MutationStmt(insert_source("t", std::vector<std::string>{"a"}, InsertSource::DefaultValues{})),
         R"(INSERT INTO "t" ("a") DEFAULT VALUES)"},
        {"default values", MutationStmt(insert_source("t", std::nullopt, InsertSource::DefaultValues{})),
         R"(INSERT INTO "t" DEFAULT VALUES)"},
        {"overriding system value", with(one_row, [](InsertStmt& s) { s.overriding = OverridingKind::System; }),
         R"(INSERT INTO "t" ("a") OVERRIDING SYSTEM VALUE VALUES ($1))"},
        {"overriding user value", with(one_row, [](InsertStmt& s) { s.overriding = OverridingKind::User; }),
         R"(INSERT INTO "t" ("a") OVERRIDING USER VALUE VALUES ($1))"},
        {"alias and conflict resolution are not written", with(one_row, [](InsertStmt& s) {
             // The alias and the conflict resolution are set here, yet the expected SQL has
             // neither. The PostgreSQL INSERT drops them instead of refusing them.
             s.table.alias = "x";
             s.conflict_resolution = ConflictResolution::Replace;
         }),
         R"(INSERT INTO "t" ("a") VALUES ($1))"},
        {"WITH before INSERT", with(insert_source("t", std::vector<std::string>{"a"}, boxed(select_col("a", "src"))),
                                    [](InsertStmt& s) { s.ctes = one_cte("src", select_col("a", "s")); }),
         R"(WITH "src" AS (SELECT "a" FROM "s") INSERT INTO "t" ("a") SELECT "a" FROM "src")"},
    });
}

TEST(PgInsert, OnConflictClauses) {
    // The four row values take `$1` to `$4`, so any value in a conflict clause starts numbering at
    // `$5`.
    const std::string head = R"(INSERT INTO "users" ("email", "name") VALUES ($1, $2), ($3, $4))";
    // The inner lambda captures `clauses` by reference. This holds because `with` runs the edit at
    // once, while the argument is still alive.
    auto with_conflicts = [](std::vector<OnConflictDef> clauses) {
        return with(insert_values("users", {"email", "name"}, {{txt("a@x"), txt("A")}, {txt("b@x"), txt("B")}}),
                    [&](InsertStmt& s) { s.on_conflict = clauses; });
    };
    // In the partial-target case the numbering follows writing order: the target predicate `active
    // = true` takes `$5`, the SET values take `$6` and `$7`, and the DO UPDATE predicate takes
    // `$8`. An empty clause list writes nothing, not a bare `ON CONFLICT`.
    expect_sql({
        {"empty list writes nothing", with_conflicts({}), head},
        {"columns, do nothing", with_conflicts({conflict(on_columns({"email"}), do_nothing())}),
         head + R"( ON CONFLICT ("email") DO NOTHING)"},
        {"no target", with_conflicts({conflict(std::nullopt, do_nothing())}), head + " ON CONFLICT DO NOTHING"},
        {"on constraint", with_conflicts({conflict(on_constraint("users_email_key"), do_nothing())}),
         head + R"( ON CONFLICT ON CONSTRAINT "users_email_key" DO NOTHING)"},
        {"partial target, do update with WHERE",
         with_conflicts({conflict(on_columns({"email"}, where_eq(col("active"), flag(true))),
                                  do_update({{"name", txt("N")}, {"visits", bin(col("visits"), BinaryOpKind::Add, num(1))}},
                                            where_eq(col("locked"), flag(false))))}),
         head + R"( ON CONFLICT ("email") WHERE "active" = $5 DO UPDATE SET "name" = $6, "visits" = "visits" + $7 WHERE "locked" = $8)"},
        {"several clauses in list order",
         with_conflicts({conflict(on_columns({"email", "name"}), do_nothing()),
                         conflict(on_constraint("k"), do_update({{"name", txt("N")}}))}),
         head + R"( ON CONFLICT ("email", "name") DO NOTHING ON CONFLICT ON CONSTRAINT "k" DO UPDATE SET "name" = $5)"},
    });
}

TEST(PgInsert, ExampleWithReturning) {
    InsertStmt s = insert_values("users", {"email", "name"}, {{txt("a@x"), txt("A")}, {txt("b@x"), txt("B")}});
    s.table.namespace_ = "public";
    // `DO NOTHING` with a column target adds no parameters.
    s.on_conflict = std::vector{conflict(on_columns({"email"}), do_nothing())};
    // `RETURNING "id"` names a field and binds no value.
    s.returning = std::vector{field("id")};
    auto r = render_stmt(MutationStmt(s));
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->sql, R"(INSERT INTO "public"."users" ("email", "name") VALUES ($1, $2), ($3, $4) ON CONFLICT ("email") DO NOTHING RETURNING "id")");
    // Only the four VALUES literals are bound, in row order. The conflict clause and RETURNING add
    // nothing to the list.
    EXPECT_EQ(r->params, (std::vector<Value>{Value::Text{"a@x"}, Value::Text{"A"}, Value::Text{"b@x"}, Value::Text{"B"}}));
}

// ---------------------------------------------------------------------------
// RETURNING

TEST(PgMutation, ReturningItemsAreSelectListItems) {
    // The single row value is `$1`, so a value bound in RETURNING becomes `$2`.
    const std::string head = R"(INSERT INTO "t" ("a") VALUES ($1))";
    auto returning = [](std::vector<SelectColumn> items) {
        // `items` is captured by reference, which holds because `with` runs the edit before the
        // lambda returns.
        return with(insert_values("t", {"a"}, {{num(0)}}), [&](InsertStmt& s) { s.returning = items; });
    };
    // RETURNING takes the same items as a select list: `*`, `table.*`, a field with an alias (the
    // empty second argument leaves it unqualified) and an aliased expression. A present but empty
    // list still writes the bare keyword.
    expect_sql({
        {"star", returning({star()}), head + " RETURNING *"},
        {"qualified star, aliased field and expression",
         returning({star("t"), field("id", "", "key"), expr_as(func("lower", {col("email")}), "e")}),
         head + R"( RETURNING "t".*, "id" AS "key", lower("email") AS "e")"},
        {"bound value", returning({expr_as(num(1))}), head + " RETURNING $2"},
        {"empty list writes the keyword alone", returning({}), head + " RETURNING"},
    });
}

// ---------------------------------------------------------------------------
// UPDATE and DELETE

TEST(PgUpdate, Forms) {
    // The shared base for the cases below: one assignment whose literal is bound as `$1`.
    const UpdateStmt set_a = update(tbl("t"), {{"a", num(1)}});
    expect_sql({
        {"alias, FROM, WHERE, RETURNING", with(update(tbl("users", "u"), {{"name", txt("N")}}), [](UpdateStmt& s) {
             // FROM sources are written after SET and before WHERE. The `u` alias on the target
             // lets WHERE and RETURNING qualify its columns.
             s.from = std::vector<TableSource>{tbl("orgs", "o")};
             s.where_clause = where_eq(col("org_id", "u"), col("id", "o"));
             s.returning = std::vector{field("id", "u")};
         }),
         R"(UPDATE "users" AS "u" SET "name" = $1 FROM "orgs" AS "o" WHERE "u"."org_id" = "o"."id" RETURNING "u"."id")"},
        {"ONLY, qualified table, two assignments",
         with(update(tbl("t", std::nullopt, "s"), {{"a", num(1)}, {"b", bin(col("b"), BinaryOpKind::Add, num(2))}}),
              [](UpdateStmt& s) { s.only = true; }),
         R"(UPDATE ONLY "s"."t" SET "a" = $1, "b" = "b" + $2)"},
        {"several FROM sources", with(set_a, [](UpdateStmt& s) {
             // A plain table, an aliased sub-query and a table function are joined by commas in
             // list order. The `ints({1, 2})` array argument is bound as a single parameter, `$2`.
             s.from = std::vector<TableSource>{tbl("x"), TableSource(SubQueryDef{boxed(select_col("id", "y")), "yy"}),
                                               TableSource(TableSource::Function{"unnest", {ints({1, 2})}, "n"})};
         }),
         R"(UPDATE "t" SET "a" = $1 FROM "x", (SELECT "id" FROM "y") AS "yy", unnest($2) AS "n")"},
        {"order, limit, offset and conflict resolution are not written", with(set_a, [](UpdateStmt& s) {
             // Of these fields only WHERE reaches the SQL, binding `9` as `$2`. ORDER BY, LIMIT,
             // OFFSET and the conflict resolution are dropped from a PostgreSQL UPDATE without an
             // error.
             s.where_clause = where_eq(col("id"), num(9));
             s.order_by = std::vector{order(col("id"))};
             s.limit = 10;
             s.offset = 5;
             s.conflict_resolution = ConflictResolution::Ignore;
         }),
         R"(UPDATE "t" SET "a" = $1 WHERE "id" = $2)"},
        {"WITH before UPDATE", with(set_a, [](UpdateStmt& s) { s.ctes = one_cte("c", select_col("id", "x")); }),
         R"(WITH "c" AS (SELECT "id" FROM "x") UPDATE "t" SET "a" = $1)"},
    });
}

TEST(PgDelete, Forms) {
    expect_sql({
        {"where", with(delete_from(tbl("t")), [](DeleteStmt& s) { s.where_clause = where_eq(col("id"), num(1)); }),
         R"(DELETE FROM "t" WHERE "id" = $1)"},
        {"ONLY, qualified alias, USING, RETURNING", with(delete_from(tbl("t", "x", "s")), [](DeleteStmt& s) {
             // ONLY comes before the schema-qualified name and the alias follows it. USING lists
             // its sources as UPDATE lists FROM, and RETURNING `*` binds nothing.
             s.only = true;
             s.using_ = std::vector<TableSource>{tbl("a"), tbl("b", "bb")};
             s.where_clause = where_eq(col("a_id", "x"), col("id", "a"));
             s.returning = std::vector{star()};
         }),
         R"(DELETE FROM ONLY "s"."t" AS "x" USING "a", "b" AS "bb" WHERE "x"."a_id" = "a"."id" RETURNING *)"},
        {"order, limit and offset are not written", with(delete_from(tbl("t")), [](DeleteStmt& s) {
             // These fields are dropped like those of UPDATE, leaving the bare statement with no
             // parameters.
             s.order_by = std::vector{order(col("id"))};
             s.limit = 1;
             s.offset = 2;
         }),
         R"(DELETE FROM "t")"},
        {"WITH before DELETE", with(delete_from(tbl("t")), [](DeleteStmt& s) { s.ctes = one_cte("c", select_col("id", "x")); }),
         R"(WITH "c" AS (SELECT "id" FROM "x") DELETE FROM "t")"},
    });
}

// ---------------------------------------------------------------------------
// Placeholders and the parameter list

TEST(PgMutation, PlaceholderStylesAndParameterOrder) {
    // The INSERT source is a query whose select list binds `2` and whose WHERE binds `3`. It reads
    // from CTE `c`.
    InsertStmt s = insert_source("t", std::vector<std::string>{"a", "b"}, boxed(edited(select({field("a"), expr_as(num(2))}, tbl("c")), [](QueryStmt& q) {
                                     q.where_clause = where_eq(col("k"), num(3));
                                 })));
    // The CTE is written first, so its `k = 1` takes the first placeholder even though it is set
    // after the source.
    s.ctes = one_cte("c", edited(select_col("a", "src"), [](QueryStmt& q) { q.where_clause = where_eq(col("k"), num(1)); }));
    // `Expr::Param{}` is an unbound parameter: it takes the fifth placeholder position but adds no
    // value. That is why the expected list jumps from 4 to 5.
    s.on_conflict = std::vector{conflict(on_columns({"a"}), do_update({{"b", num(4)}}, where_eq(col("b"), Expr(Expr::Param{}))))};
    s.returning = std::vector{expr_as(num(5), "five")};
    // `#` marks each placeholder slot and `with_placeholders` turns the template into the text
    // expected for each style, so one template checks all three styles.
    const std::string tmpl = R"(WITH "c" AS (SELECT "a" FROM "src" WHERE "k" = #) INSERT INTO "t" ("a", "b") SELECT "a", # FROM "c" WHERE "k" = # ON CONFLICT ("a") DO UPDATE SET "b" = # WHERE "b" = # RETURNING # AS "five")";
    for (ParamStyle style : {ParamStyle::Dollar, ParamStyle::QMark, ParamStyle::Format}) {
        const std::string expected = with_placeholders(tmpl, style);
        SCOPED_TRACE(expected);
        auto r = render_stmt(MutationStmt(s), style);
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ(r->sql, expected);
        // The unbound parameter (the fifth placeholder) counts but binds nothing.
        EXPECT_EQ(r->params, (std::vector<Value>{Value::Int{1}, Value::Int{2}, Value::Int{3}, Value::Int{4}, Value::Int{5}}));
    }
}

// ---------------------------------------------------------------------------
// Refusals and errors from nested parts

TEST(PgMutation, Refusals) {
    // A BETWEEN given one value is refused with this error. The cases below nest it in each
    // predicate slot of the mutations.
    const RenderError between = RenderError::unsupported("Between", "BETWEEN requires exactly 2 values");
    const RenderError expr_refusal = RenderError::unsupported("TextExpr", "refused");
    const Conditions bad = all_of({cmp(col("a"), CompareOpKind::Between, ints({1}))});
    const InsertStmt ins = insert_values("t", {"a"}, {{num(1)}});
    const UpdateStmt upd = update(tbl("t"), {{"a", num(1)}});
    // Each case checks that a refusal from a nested part becomes the error of the whole statement,
    // whether it comes from a custom statement, a custom table source, a bad predicate or a
    // refused expression.
    expect_refused({
        {"custom mutation", MutationStmt(MutationStmt::Custom(UserNode<CustomMutation>{})),
         RenderError::unsupported("CustomMutation", "custom DML must be handled by a wrapping renderer")},
        {"custom source in UPDATE FROM", with(upd, [](UpdateStmt& s) { s.from = std::vector{user_source()}; }),
         custom_source_refusal()},
        {"custom source in DELETE USING",
         with(delete_from(tbl("t")), [](DeleteStmt& s) { s.using_ = std::vector{user_source()}; }), custom_source_refusal()},
        {"custom source in the INSERT query",
         MutationStmt(insert_source("t", std::nullopt, boxed(select({star()}, user_source())))), custom_source_refusal()},
        {"conflict target predicate",
         with(ins, [&](InsertStmt& s) { s.on_conflict = std::vector{conflict(on_columns({"a"}, bad), do_nothing())}; }),
         between},
        {"DO UPDATE predicate",
         with(ins, [&](InsertStmt& s) { s.on_conflict = std::vector{conflict(std::nullopt, do_update({{"a", num(2)}}, bad))}; }),
         between},
        {"UPDATE WHERE", with(upd, [&](UpdateStmt& s) { s.where_clause = bad; }), between},
        {"DELETE WHERE", with(delete_from(tbl("t")), [&](DeleteStmt& s) { s.where_clause = bad; }), between},
        {"SET expression", MutationStmt(update(tbl("t"), {{"a", custom_expr("x", true, true)}})), expr_refusal},
        {"RETURNING expression",
         with(ins, [](InsertStmt& s) { s.returning = std::vector{expr_as(custom_expr("x", true, true))}; }), expr_refusal},
    });
}

}  // namespace
}  // namespace kestro
