/*
 * Checks the PostgreSQL renderer's schema-statement output against exact SQL strings. Small
 * builder functions assemble statement trees. The PgSchema fixture renders them in one of two
 * ways: as whole statements through render_schema_stmt, or node by node through a PostgresRenderer
 * member-function pointer with a fresh RenderCtx. Every rendering helper also checks that no bound
 * parameters were produced, because schema SQL carries its values as inline literals. Stub
 * implements each custom extension interface, so tests can check which unsupported or failing
 * nodes end rendering with a given RenderError, and how partial unique constraints split one
 * statement into several.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kestro_core/ast/ast.hpp"
#include "kestro_postgres/postgres_renderer.hpp"
#include "pg_tree_builders.hpp"

namespace kestro {
namespace {

using namespace pgtest;

using S = SchemaMutationStmt;
using C = ConstraintDef;

// --- Tree builders -------------------------------------------------------------

SchemaRef tbl(std::string name) { return SchemaRef{std::move(name), std::nullopt, std::nullopt}; }
// Takes the namespace first but stores it as the third SchemaRef field, after the name. The middle
// optional stays empty in both tbl and qtbl, so a test that needs it sets it on the returned
// value.
SchemaRef qtbl(std::string ns, std::string name) { return SchemaRef{std::move(name), std::nullopt, std::move(ns)}; }

// One comparison as a whole condition.
Conditions where(Expr left, CompareOpKind op, Expr right) { return all_of({cmp(std::move(left), op, std::move(right))}); }
// Renders as "c" > 0 in the expected strings below, which makes it the usual predicate for checks
// and partial indexes.
Conditions positive(std::string column) { return where(col(std::move(column)), CompareOpKind::Gt, num(0)); }
// The flag(true) right-hand side never shows up in the output; the partial unique test expects
// only "deleted_at" IS NULL.
Conditions is_null(std::string column) { return where(col(std::move(column)), CompareOpKind::IsNull, flag(true)); }

// Scalar type names are written exactly as given, so lowercase names stay lowercase in the SQL.
FieldType scalar(std::string name) { return FieldType(std::move(name)); }
// Parameters are kept as strings and joined with a comma and a blank, e.g. {"10", "2"} gives
// numeric(10, 2).
FieldType parameterized(std::string name, std::vector<std::string> params) {
    return FieldType(FieldType::Parameterized{std::move(name), std::move(params)});
}
// Each nesting level appends one [] after the element type, so array_of(array_of(int)) renders
// int[][].
FieldType array_of(FieldType element) { return FieldType(FieldType::Array(std::move(element))); }
// Both parts are optional. Precision alone gives NUMERIC(12), and both give NUMERIC(12, 4). A
// scale without a precision is refused with the Decimal error in the refusal test.
FieldType decimal(std::optional<std::uint32_t> p, std::optional<std::uint32_t> s) {
    return FieldType(FieldType::Decimal{p, s});
}

// Column with only a name and a type; every optional clause stays unset.
ColumnDef column(std::string name, FieldType type) { return ColumnDef{std::move(name), std::move(type)}; }
// Lets a case set optional column fields through a callback while remaining one expression inside
// a braced case list.
template <class F>
ColumnDef column(std::string name, FieldType type, F&& adjust) {
    ColumnDef c{std::move(name), std::move(type)};
    // The callback edits the finished ColumnDef in place, so it sees the name and type already
    // set.
    adjust(c);
    return c;
}

// Ordering and nulls placement are optional, and the two fields between them and the expression
// start empty. The CreateIndex test sets collation and opclass on the returned value afterwards.
IndexColumnDef index_col(IndexExpr expr, std::optional<OrderDir> dir = std::nullopt,
                         std::optional<NullsOrder> nulls = std::nullopt) {
    // A column built from std::string renders as a bare quoted name, while one built from an Expr
    // is wrapped in its own parentheses, as render_index_def's "("b")" shows.
    return IndexColumnDef{std::move(expr), std::nullopt, std::nullopt, dir, nulls};
}

// The optional column list is written only after SET NULL or SET DEFAULT, and an empty list writes
// nothing. The TableConstraints cases check both rules.
ReferentialAction action(ReferentialAction::Kind kind, std::optional<std::vector<std::string>> cols = std::nullopt) {
    return ReferentialAction{kind, std::move(cols)};
}

// --- Custom nodes ----------------------------------------------------------------

RenderError boom() { return RenderError::unsupported("Boom", "custom node failed"); }

// A custom node of any extension interface: writes STUB, or fails when asked to.
template <class I>
class Stub : public I {
public:
    // Defaults to a node that renders; passing true makes render return boom() instead.
    explicit Stub(bool fails = false) : fails_(fails) {}
    // Fixed text; nothing here asserts on it.
    std::string debug_text() const override { return "Stub"; }
    // The copy keeps fails_, so a cloned failing stub still fails.
    std::unique_ptr<I> clone_box() const override { return std::make_unique<Stub>(*this); }
    // Stubs for custom schema mutations, constraints and field types never reach this code in the
    // refusal test, because those nodes are refused even when they would succeed. Only custom
    // conditions get this far, which is why boom() surfaces for them.
    RenderResult<> render(const Renderer&, RenderCtx& ctx) const override {
        if (fails_) return fail(boom());
        ctx.keyword("STUB");
        return {};
    }

private:
    // Chosen at construction and never changed, so a copy renders the same way as its source.
    bool fails_;
};

// The refusal tests expect any use of this expression to end the statement with exactly
// expr_refusal, whether it sits in a default, a USING clause, a generated column or an index
// column.
Expr failing_expr() { return custom_expr("x", true, true); }
// Compared for equality with the error that reaches the top, so the nested refusal must pass
// through unchanged.
const RenderError expr_refusal = RenderError::unsupported("TextExpr", "refused");
// A single custom condition whose stub fails. Wherever a condition is rendered (CHECK, index
// WHERE, partial unique), the tests expect boom() itself to be returned for the whole statement.
Conditions failing_condition() { return Conditions{{ConditionNode(ConditionNode::Custom(Stub<CustomCondition>(true)))}}; }

// --- Fixture ---------------------------------------------------------------------

class PgSchema : public ::testing::Test {
public:
    // Dollar style is used here, but schema statements must come out with empty parameter lists
    // whatever the style; a separate test loops over every style.
    PostgresRenderer pg{ParamStyle::Dollar};

    // Every statement of a schema statement, each checked for an empty
    // parameter list: schema SQL carries its values inline.
    std::vector<std::string> render_all(const SchemaMutationStmt& stmt) const {
        // Returns one RenderedSql per statement, because a single schema statement can expand to
        // several, such as a table plus its partial unique indexes.
        auto out = pg.render_schema_stmt(stmt);
        // ADD_FAILURE records a non-fatal failure and the empty result then fails any comparison,
        // so a broken case is reported without ending the remaining cases.
        if (!out) {
            ADD_FAILURE() << "render failed: " << out.error().text();
            return {};
        }
        std::vector<std::string> sqls;
        for (const RenderedSql& r : *out) {
            // Each statement is checked on its own, and its SQL is printed when it unexpectedly
            // carries bound values.
            EXPECT_TRUE(r.params.empty()) << r.sql;
            sqls.push_back(r.sql);
        }
        return sqls;
    }
    // For statements that must expand to exactly one SQL string; any other count is reported as a
    // failure.
    std::string render_one(const SchemaMutationStmt& stmt) const {
        auto sqls = render_all(stmt);
        EXPECT_EQ(sqls.size(), 1u);
        // Guards front() against the empty vector that render_all returns on failure.
        return sqls.empty() ? "" : sqls.front();
    }
    // Op is a pointer to a PostgresRenderer member with a (node, RenderCtx&) signature, which lets
    // one helper drive render_index_def, render_column_def, render_column_type and
    // render_constraint.
    template <class Node, class F>
    std::string render_part(const Node& node, F op) const {
        // A fresh context per call, so SQL and params from one fragment never leak into the next.
        RenderCtx ctx(ParamStyle::Dollar);
        auto done = (pg.*op)(node, ctx);
        // A failure becomes a string, so tests can compare the error text directly, e.g. "error:
        // CustomConstraint: custom constraint must be handled by a wrapping renderer".
        if (!done) return "error: " + done.error().text();
        // Reached only on success; the fragment must have written its values inline.
        EXPECT_TRUE(ctx.params.empty());
        // Only the accumulated SQL text is returned; nothing around the fragment is added.
        return ctx.sql.str();
    }
};

// One whole-statement case. The name is streamed into the failure message so a mismatch points at
// its row.
struct StmtCase {
    const char* name;
    SchemaMutationStmt stmt;
    std::string expected;
};

// Runs every case through the chosen fixture helper, passed as a const member pointer so
// render_one or render_all could be used. Each case is an independent EXPECT, so one mismatch does
// not hide the rest.
void expect_cases(const PgSchema& fixture, const std::vector<StmtCase>& cases,
                  std::string (PgSchema::*render)(const SchemaMutationStmt&) const) {
    for (const StmtCase& c : cases) EXPECT_EQ((fixture.*render)(c.stmt), c.expected) << c.name;
}

// --- Simple statements -------------------------------------------------------------

TEST_F(PgSchema, TableAndColumnStatements) {
    // A qualified reference with the alias set shows that DROP TABLE writes the schema and name
    // but never the alias.
    SchemaRef aliased = qtbl("app", "t");
    aliased.alias = "x";
    // Among these, a present NULL default (Expr(Value())) writes SET DEFAULT NULL, while an absent
    // default writes DROP DEFAULT, so nullopt and a null value take different branches. Flag pairs
    // are given positionally and map to IF EXISTS then CASCADE, or RESTART IDENTITY then CASCADE
    // for TRUNCATE.
    std::vector<StmtCase> cases = {
        {"drop table", S::DropTable{tbl("t")}, R"(DROP TABLE "t")"},
        {"drop table flags, alias never written", S::DropTable{aliased, true, true},
         R"(DROP TABLE IF EXISTS "app"."t" CASCADE)"},
        {"rename table", S::RenameTable{qtbl("app", "t"), "u"}, R"(ALTER TABLE "app"."t" RENAME TO "u")"},
        {"truncate", S::TruncateTable{tbl("t")}, R"(TRUNCATE TABLE "t")"},
        {"truncate flags", S::TruncateTable{tbl("t"), true, true}, R"(TRUNCATE TABLE "t" RESTART IDENTITY CASCADE)"},
        {"add column", S::AddColumn{tbl("t"), Box<ColumnDef>(column("c", scalar("text")))},
         R"(ALTER TABLE "t" ADD COLUMN "c" text)"},
        {"add column if not exists",
         S::AddColumn{qtbl("s", "t"), Box<ColumnDef>(column("c", scalar("text"), [](ColumnDef& c) { c.not_null = true; })),
                      true},
         R"(ALTER TABLE "s"."t" ADD COLUMN IF NOT EXISTS "c" text NOT NULL)"},
        {"drop column", S::DropColumn{tbl("t"), "c"}, R"(ALTER TABLE "t" DROP COLUMN "c")"},
        {"drop column flags", S::DropColumn{tbl("t"), "c", true, true},
         R"(ALTER TABLE "t" DROP COLUMN IF EXISTS "c" CASCADE)"},
        {"rename column", S::RenameColumn{tbl("t"), "a", "b"}, R"(ALTER TABLE "t" RENAME COLUMN "a" TO "b")"},
        {"alter type", S::AlterColumnType{tbl("t"), "c", parameterized("varchar", {"255"}), std::nullopt},
         R"(ALTER TABLE "t" ALTER COLUMN "c" SET DATA TYPE varchar(255))"},
        {"alter type using",
         S::AlterColumnType{tbl("t"), "c", scalar("integer"), Expr(Expr::Cast{Box<Expr>(col("c")), "integer"})},
         R"(ALTER TABLE "t" ALTER COLUMN "c" SET DATA TYPE integer USING "c"::integer)"},
        {"set default", S::AlterColumnDefault{tbl("t"), "c", num(0)}, R"(ALTER TABLE "t" ALTER COLUMN "c" SET DEFAULT 0)"},
        {"set default null", S::AlterColumnDefault{tbl("t"), "c", Expr(Value())},
         R"(ALTER TABLE "t" ALTER COLUMN "c" SET DEFAULT NULL)"},
        {"absent default drops it", S::AlterColumnDefault{tbl("t"), "c", std::nullopt},
         R"(ALTER TABLE "t" ALTER COLUMN "c" DROP DEFAULT)"},
        {"set not null", S::AlterColumnNullability{tbl("t"), "c", true}, R"(ALTER TABLE "t" ALTER COLUMN "c" SET NOT NULL)"},
        {"drop not null", S::AlterColumnNullability{tbl("t"), "c", false},
         R"(ALTER TABLE "t" ALTER COLUMN "c" DROP NOT NULL)"},
    };
    // Every statement here must expand to exactly one SQL string.
    expect_cases(*this, cases, &PgSchema::render_one);
}

TEST_F(PgSchema, ConstraintIndexExtensionAndCollationStatements) {
    // Extension and collation names are quoted as identifiers, while a version or locale is
    // written as a quoted literal with apostrophes doubled ('it''s'). A provider is written bare.
    // With a FROM source, CREATE COLLATION writes only the source and skips every option passed
    // before it. DROP INDEX borrows the schema from its table reference.
    std::vector<StmtCase> cases = {
        {"add constraint", S::AddConstraint{tbl("t"), C::Check{"ck", positive("c")}, false},
         R"(ALTER TABLE "t" ADD CONSTRAINT "ck" CHECK ("c" > 0))"},
        {"add constraint not valid", S::AddConstraint{qtbl("s", "t"), C::Unique{"uq", {"a"}}, true},
         R"(ALTER TABLE "s"."t" ADD CONSTRAINT "uq" UNIQUE ("a") NOT VALID)"},
        {"drop constraint", S::DropConstraint{tbl("t"), "ck"}, R"(ALTER TABLE "t" DROP CONSTRAINT "ck")"},
        {"drop constraint flags", S::DropConstraint{tbl("t"), "ck", true, true},
         R"(ALTER TABLE "t" DROP CONSTRAINT IF EXISTS "ck" CASCADE)"},
        {"rename constraint", S::RenameConstraint{tbl("t"), "a", "b"}, R"(ALTER TABLE "t" RENAME CONSTRAINT "a" TO "b")"},
        {"validate constraint", S::ValidateConstraint{tbl("t"), "ck"}, R"(ALTER TABLE "t" VALIDATE CONSTRAINT "ck")"},
        // the index lives in its table's schema, not wherever the search path finds one
        {"drop index is qualified by the table's schema", S::DropIndex{qtbl("app", "t"), "ix"}, R"(DROP INDEX "app"."ix")"},
        {"drop index flags", S::DropIndex{tbl("t"), "ix", true, true, true},
         R"(DROP INDEX CONCURRENTLY IF EXISTS "ix" CASCADE)"},
        {"create extension", S::CreateExtension{"vector"}, R"(CREATE EXTENSION "vector")"},
        {"create extension full", S::CreateExtension{"vector", "ext", "0.7.0", true, true},
         R"(CREATE EXTENSION IF NOT EXISTS "vector" SCHEMA "ext" VERSION '0.7.0' CASCADE)"},
        {"drop extension", S::DropExtension{"vector"}, R"(DROP EXTENSION "vector")"},
        {"drop extension flags", S::DropExtension{"vector", true, true}, R"(DROP EXTENSION IF EXISTS "vector" CASCADE)"},
        {"create collation", S::CreateCollation{"german_ci", true, "de-DE-u-ks-level2", std::nullopt, std::nullopt, "icu", false},
         R"(CREATE COLLATION IF NOT EXISTS "german_ci" (LOCALE = 'de-DE-u-ks-level2', PROVIDER = icu, DETERMINISTIC = FALSE))"},
        {"create collation lc options", S::CreateCollation{"c1", false, std::nullopt, "de_DE", "it's", std::nullopt, true},
         R"(CREATE COLLATION "c1" (LC_COLLATE = 'de_DE', LC_CTYPE = 'it''s', DETERMINISTIC = TRUE))"},
        {"collation from ignores options", S::CreateCollation{"c2", true, "de", "de", "de", "icu", true, "C"},
         R"(CREATE COLLATION IF NOT EXISTS "c2" FROM "C")"},
        {"drop collation", S::DropCollation{"c"}, R"(DROP COLLATION "c")"},
        {"drop collation flags", S::DropCollation{"c", true, true}, R"(DROP COLLATION IF EXISTS "c" CASCADE)"},
    };
    // Each of these also renders to exactly one statement.
    expect_cases(*this, cases, &PgSchema::render_one);
}

// --- CREATE INDEX ----------------------------------------------------------------

IndexDef index(std::string name, std::vector<IndexColumnDef> columns) {
    // Every other IndexDef field keeps its default; cases change them through the create_index
    // callback.
    IndexDef i;
    i.name = std::move(name);
    i.columns = std::move(columns);
    return i;
}
// Same callback pattern as column: the statement is built first and then adjusted in place, so one
// case stays a single expression.
template <class F>
S::CreateIndex create_index(SchemaRef table, IndexDef i, F&& adjust) {
    S::CreateIndex s{std::move(table), std::move(i)};
    adjust(s);
    return s;
}
// A generic no-op callback, usable as the adjust argument of any builder whose defaults are
// enough.
auto as_is = [](auto&) {};

TEST_F(PgSchema, CreateIndex) {
    // ASC, NULLS FIRST and COLLATE "C" together check the per-column clause order: collation comes
    // before the ordering.
    IndexColumnDef collated = index_col(std::string("a"), OrderDir::Asc, NullsOrder::First);
    collated.collation = "C";
    // Used under gin, where DESC and NULLS FIRST are dropped but the operator class is kept.
    IndexColumnDef with_opclass = index_col(std::string("doc"), OrderDir::Desc, NullsOrder::First);
    with_opclass.opclass = "jsonb_path_ops";
    // Under USING BTree the ordering survives, which shows the btree match ignores letter case
    // while the method name is written as given.
    const IndexColumnDef desc_last = index_col(std::string("a"), OrderDir::Desc, NullsOrder::Last);

    // Ordering is written when no method is given or the method is btree in any case, and dropped
    // for others such as gin. Expression columns get extra parentheses, as in ((lower("email"))
    // ASC). Empty INCLUDE and WITH lists write nothing, and nulls_distinct writes NULLS NOT
    // DISTINCT only when false. The clause order is INCLUDE, NULLS, WITH, TABLESPACE, WHERE.
    std::vector<StmtCase> cases = {
        {"every head flag",
         create_index(tbl("users"), index("ix_users_email", {index_col(func("lower", {col("email")}), OrderDir::Asc)}),
                      [](S::CreateIndex& s) {
                          // The expected head order is UNIQUE, then CONCURRENTLY, then IF NOT
                          // EXISTS, regardless of the order the flags are set.
                          s.index.unique = true;
                          s.index.index_type = "btree";
                          s.index.include = std::vector<std::string>{"id"};
                          s.index.condition = where(col("active"), CompareOpKind::Eq, flag(true));
                          s.if_not_exists = true;
                          s.concurrently = true;
                      }),
         R"(CREATE UNIQUE INDEX CONCURRENTLY IF NOT EXISTS "ix_users_email" ON "users" USING btree ((lower("email")) ASC) INCLUDE ("id") WHERE "active" = TRUE)"},
        {"no method writes ordering, collation, several columns",
         create_index(qtbl("app", "t"), index("ix", {collated, index_col(std::string("b"))}), as_is),
         R"(CREATE INDEX "ix" ON "app"."t" ("a" COLLATE "C" ASC NULLS FIRST, "b"))"},
        {"btree in any case writes ordering",
         create_index(tbl("t"), index("ix", {desc_last}), [](S::CreateIndex& s) { s.index.index_type = "BTree"; }),
         R"(CREATE INDEX "ix" ON "t" USING BTree ("a" DESC NULLS LAST))"},
        {"gin drops ordering but keeps the operator class",
         create_index(tbl("t"), index("ix", {with_opclass}), [](S::CreateIndex& s) { s.index.index_type = "gin"; }),
         R"(CREATE INDEX "ix" ON "t" USING gin ("doc" jsonb_path_ops))"},
        {"storage clauses",
         create_index(tbl("t"), index("ix", {index_col(std::string("a"))}),
                      [](S::CreateIndex& s) {
                          s.index.unique = true;
                          // False is the only value that writes anything; true and unset both
                          // write nothing.
                          s.index.nulls_distinct = false;
                          // Storage parameters are written as name = value pairs in list order,
                          // with values unquoted.
                          s.index.parameters = std::vector<std::pair<std::string, std::string>>{
                              {"fillfactor", "70"}, {"deduplicate_items", "off"}};
                          s.index.tablespace = "fast";
                          s.index.condition = positive("a");
                      }),
         R"(CREATE UNIQUE INDEX "ix" ON "t" ("a") NULLS NOT DISTINCT WITH (fillfactor = 70, deduplicate_items = off) TABLESPACE "fast" WHERE "a" > 0)"},
        {"empty include and parameters write nothing",
         create_index(tbl("t"), index("ix", {index_col(std::string("a"), OrderDir::Asc)}),
                      [](S::CreateIndex& s) {
                          // Present but empty lists must behave like absent ones and write no
                          // INCLUDE or WITH.
                          s.index.include = std::vector<std::string>{};
                          s.index.parameters = std::vector<std::pair<std::string, std::string>>{};
                      }),
         R"(CREATE INDEX "ix" ON "t" ("a" ASC))"},
        {"nulls distinct true writes nothing",
         create_index(tbl("t"), index("ix", {index_col(std::string("a"))}),
                      [](S::CreateIndex& s) { s.index.nulls_distinct = true; }),
         R"(CREATE INDEX "ix" ON "t" ("a"))"},
    };
    expect_cases(*this, cases, &PgSchema::render_one);
}

// Renders just the index's name, method and column list, without CREATE or ON, through the
// member-pointer helper.
TEST_F(PgSchema, RenderIndexDefWritesNameMethodAndColumns) {
    IndexDef gin = index("ix", {index_col(std::string("a"), OrderDir::Desc)});
    gin.index_type = "gin";
    // Under gin the DESC on "a" is dropped, the same ordering rule as in full CREATE INDEX.
    EXPECT_EQ(render_part(gin, &PostgresRenderer::render_index_def), R"("ix" USING gin ("a"))");
    IndexDef plain = index("ix", {index_col(std::string("a"), OrderDir::Desc), index_col(col("b"))});
    // With no method the ordering is kept, and col("b") is an expression, so it is parenthesized
    // while the string column "a" is not.
    EXPECT_EQ(render_part(plain, &PostgresRenderer::render_index_def), R"("ix" ("a" DESC, ("b")))");
}

// --- CREATE TABLE ------------------------------------------------------------------

template <class F>
S::CreateTable create_table(std::optional<std::string> ns, std::string name, std::vector<ColumnDef> columns, F&& adjust) {
    // Builds the SchemaDef that CREATE TABLE wraps; namespace and columns come from the arguments,
    // and other table parts are set later through the callback.
    SchemaDef schema;
    schema.name = std::move(name);
    schema.namespace_ = std::move(ns);
    schema.columns = std::move(columns);
    // Only the schema is given; statement-level options start at their defaults.
    S::CreateTable s{std::move(schema)};
    // Runs after the schema is stored, so the callback can edit both s.schema and statement-level
    // fields.
    adjust(s);
    return s;
}

TEST_F(PgSchema, CreateTable) {
    // A lambda rather than a shared vector, so each case gets its own fresh column list to move
    // from.
    auto int_col = [] { return std::vector<ColumnDef>{column("x", scalar("int"))}; };
    // Counts k from 0 through LikeOptionKind::All inclusive. Even k means INCLUDING and odd k
    // means EXCLUDING. The expected string implies the enum order: COMMENTS at 0 is INCLUDING,
    // COMPRESSION at 1 is EXCLUDING, and so on up to ALL at 9, which is odd and so EXCLUDING.
    std::vector<LikeOption> every_like_option;
    for (int k = 0; k <= static_cast<int>(LikeOptionKind::All); ++k)
        every_like_option.push_back(LikeOption{k % 2 == 0, static_cast<LikeOptionKind>(k)});

    // Table body parts are joined with ", " in this order: columns, LIKE clauses, constraints.
    // After the body come PARTITION BY, INHERITS, USING, WITH, TABLESPACE and ON COMMIT as the
    // cases show. UNLOGGED or TEMPORARY goes before TABLE. The separate index list and the
    // without_rowid and strict flags write nothing for this dialect.
    std::vector<StmtCase> cases = {
        {"columns, LIKE, constraint, partition, storage",
         create_table("app", "events",
                      {column("id", scalar("bigint"), [](ColumnDef& c) { c.not_null = true; }),
                       column("at", scalar("timestamptz"), [](ColumnDef& c) { c.default_ = func("now"); })},
                      [](S::CreateTable& s) {
                          // UNLOGGED is written between CREATE and TABLE, before IF NOT EXISTS.
                          s.unlogged = true;
                          s.if_not_exists = true;
                          // LIKE options are written in list order, each as INCLUDING or EXCLUDING
                          // according to its bool.
                          s.schema.like = std::vector<LikeTableDef>{LikeTableDef{
                              qtbl("app", "base"), {{true, LikeOptionKind::Defaults}, {false, LikeOptionKind::Indexes}}}};
                          s.schema.constraints = std::vector<ConstraintDef>{C::PrimaryKey{"pk_events", {"id"}}};
                          // A partition column given as a string renders as a quoted name; an Expr
                          // gets its own parentheses, as in the HASH case.
                          s.partition_by = PartitionByDef{PartitionStrategy::Range, {PartitionColumnDef{std::string("at")}}};
                          s.with_options = std::vector<std::pair<std::string, std::string>>{{"fillfactor", "70"}};
                      }),
         R"(CREATE UNLOGGED TABLE IF NOT EXISTS "app"."events" ("id" bigint NOT NULL, "at" timestamptz DEFAULT now(), LIKE "app"."base" INCLUDING DEFAULTS EXCLUDING INDEXES, CONSTRAINT "pk_events" PRIMARY KEY ("id")) PARTITION BY RANGE ("at") WITH (fillfactor = 70))"},
        {"temporary, on commit drop",
         create_table(std::nullopt, "tmp", int_col(), [](S::CreateTable& s) {
             s.temporary = true;
             s.on_commit = OnCommitAction::Drop;
         }),
         R"(CREATE TEMPORARY TABLE "tmp" ("x" int) ON COMMIT DROP)"},
        {"on commit delete rows",
         create_table(std::nullopt, "tmp", int_col(), [](S::CreateTable& s) { s.on_commit = OnCommitAction::DeleteRows; }),
         R"(CREATE TABLE "tmp" ("x" int) ON COMMIT DELETE ROWS)"},
        {"on commit preserve rows",
         create_table(std::nullopt, "tmp", int_col(), [](S::CreateTable& s) { s.on_commit = OnCommitAction::PreserveRows; }),
         R"(CREATE TABLE "tmp" ("x" int) ON COMMIT PRESERVE ROWS)"},
        {"inherits, access method, tablespace",
         create_table(std::nullopt, "child", int_col(), [](S::CreateTable& s) {
             s.inherits = std::vector<SchemaRef>{tbl("parent"), qtbl("app", "other")};
             s.using_ = "heap";
             s.tablespace = "fast";
         }),
         R"(CREATE TABLE "child" ("x" int) INHERITS ("parent", "app"."other") USING heap TABLESPACE "fast")"},
        {"partition columns with expression, collation, operator class",
         create_table(std::nullopt, "p", {column("a", scalar("text")), column("b", scalar("int"))},
                      [](S::CreateTable& s) {
                          // Each partition column writes its optional collation and then its
                          // operator class, so "b" with no collation gets just int4_ops.
                          s.partition_by = PartitionByDef{
                              PartitionStrategy::Hash,
                              {PartitionColumnDef{func("lower", {col("a")}), "C", "text_pattern_ops"},
                               PartitionColumnDef{std::string("b"), std::nullopt, "int4_ops"}}};
                      }),
         R"(CREATE TABLE "p" ("a" text, "b" int) PARTITION BY HASH ((lower("a")) COLLATE "C" text_pattern_ops, "b" int4_ops))"},
        {"partition by list",
         create_table(std::nullopt, "p", int_col(), [](S::CreateTable& s) {
             s.partition_by = PartitionByDef{PartitionStrategy::List, {PartitionColumnDef{std::string("x")}}};
         }),
         R"(CREATE TABLE "p" ("x" int) PARTITION BY LIST ("x"))"},
        {"constraints without columns take no leading separator",
         create_table(std::nullopt, "t", {}, [](S::CreateTable& s) {
             // With no columns, the first constraint opens the body with no leading comma. The
             // unnamed unique writes no CONSTRAINT prefix.
             s.schema.constraints = std::vector<ConstraintDef>{C::Check{"ck", positive("a")}, C::Unique{std::nullopt, {"a"}}};
         }),
         R"(CREATE TABLE "t" (CONSTRAINT "ck" CHECK ("a" > 0), UNIQUE ("a")))"},
        {"every LIKE option, LIKE without options, no columns",
         create_table(std::nullopt, "t", {}, [&](S::CreateTable& s) {
             s.schema.like = std::vector<LikeTableDef>{LikeTableDef{tbl("a"), every_like_option}, LikeTableDef{tbl("b"), {}}};
         }),
         R"(CREATE TABLE "t" (LIKE "a" INCLUDING COMMENTS EXCLUDING COMPRESSION INCLUDING CONSTRAINTS EXCLUDING DEFAULTS INCLUDING GENERATED EXCLUDING IDENTITY INCLUDING INDEXES EXCLUDING STATISTICS INCLUDING STORAGE EXCLUDING ALL, LIKE "b"))"},
        {"empty inherits and storage options write nothing",
         create_table(std::nullopt, "t", int_col(), [](S::CreateTable& s) {
             // Present but empty inherits and options lists must write no INHERITS or WITH clause.
             s.inherits = std::vector<SchemaRef>{};
             s.with_options = std::vector<std::pair<std::string, std::string>>{};
         }),
         R"(CREATE TABLE "t" ("x" int))"},
        {"index list and SQLite-only options are not written",
         create_table(std::nullopt, "t", int_col(), [](S::CreateTable& s) {
             // The schema's own index list is not emitted by CREATE TABLE; it produces no extra
             // statements here.
             s.schema.indexes = std::vector<IndexDef>{index("ix_x", {index_col(std::string("x"))})};
             s.without_rowid = true;
             s.strict = true;
         }),
         R"(CREATE TABLE "t" ("x" int))"},
    };
    expect_cases(*this, cases, &PgSchema::render_one);
}

// --- Partial unique constraints ------------------------------------------------------

TEST_F(PgSchema, PartialUniqueConstraintsBecomeIndexesAfterTheTable) {
    // Of the three unique constraints, only the one without a condition stays inside CREATE TABLE.
    // Each one with a condition becomes its own CREATE UNIQUE INDEX on the same qualified table,
    // in list order, after the table statement. The unnamed one produces CREATE UNIQUE INDEX ON
    // with no name.
    S::CreateTable stmt = create_table("public", "users", {column("email", scalar("text")), column("deleted_at", scalar("timestamptz"))},
                                       [](S::CreateTable& s) {
                                           s.schema.constraints = std::vector<ConstraintDef>{
                                               C::Unique{"uq_users_email_live", {"email"}, std::nullopt, std::nullopt, is_null("deleted_at")},
                                               C::Unique{"uq_plain", {"email"}},
                                               C::Unique{std::nullopt, {"email", "deleted_at"}, std::nullopt, std::nullopt, positive("email")},
                                           };
                                       });
    // render_all is used because one CREATE TABLE here expands to three statements, each still
    // free of bound parameters.
    EXPECT_EQ(render_all(stmt),
              (std::vector<std::string>{
                  R"(CREATE TABLE "public"."users" ("email" text, "deleted_at" timestamptz, CONSTRAINT "uq_plain" UNIQUE ("email")))",
                  R"(CREATE UNIQUE INDEX "uq_users_email_live" ON "public"."users" ("email") WHERE "deleted_at" IS NULL)",
                  R"(CREATE UNIQUE INDEX ON "public"."users" ("email", "deleted_at") WHERE "email" > 0)",
              }));
}

TEST_F(PgSchema, AddingAPartialUniqueConstraintIsOnlyTheIndex) {
    // INCLUDE, NULLS NOT DISTINCT and NOT VALID have no place on the index.
    S::AddConstraint stmt{qtbl("s", "t"), C::Unique{std::nullopt, {"c"}, std::vector<std::string>{"d"}, false, positive("c")}, true};
    // The INCLUDE column, the false nulls_distinct and the NOT VALID flag are all dropped; only
    // the columns and the WHERE clause reach the index.
    EXPECT_EQ(render_all(stmt), (std::vector<std::string>{R"(CREATE UNIQUE INDEX ON "s"."t" ("c") WHERE "c" > 0)"}));
}

// Text values in a default, a check and a partial index predicate must be written as inline
// literals in every parameter style.
TEST_F(PgSchema, SchemaValuesAreInlineLiteralsInEveryParamStyle) {
    S::CreateTable stmt = create_table(std::nullopt, "t",
                                       {column("status", scalar("text"), [](ColumnDef& c) { c.default_ = txt("open"); })},
                                       [](S::CreateTable& s) {
                                           s.schema.constraints = std::vector<ConstraintDef>{
                                               C::Check{"ck", where(col("status"), CompareOpKind::Neq, txt("it's"))},
                                               C::Unique{"uq", {"status"}, std::nullopt, std::nullopt,
                                                         where(col("status"), CompareOpKind::Eq, txt("open"))}};
                                       });
    // A new renderer per style. Each must produce the same two statements, with the apostrophe in
    // it's doubled.
    for (ParamStyle style : {ParamStyle::Dollar, ParamStyle::QMark, ParamStyle::Format, ParamStyle::QMarkNumbered}) {
        auto out = PostgresRenderer(style).render_schema_stmt(stmt);
        // ASSERT stops the test, so out is never dereferenced after a failed render.
        ASSERT_TRUE(out.has_value()) << out.error().text();
        // The table statement first and the partial unique index second; a wrong count stops the
        // loop before indexing.
        ASSERT_EQ(out->size(), 2u);
        EXPECT_EQ((*out)[0].sql,
                  R"(CREATE TABLE "t" ("status" text DEFAULT 'open', CONSTRAINT "ck" CHECK ("status" <> 'it''s')))");
        EXPECT_EQ((*out)[1].sql, R"(CREATE UNIQUE INDEX "uq" ON "t" ("status") WHERE "status" = 'open')");
        // Both statements must carry no bound values even in styles such as QMark that would
        // otherwise number parameters.
        EXPECT_TRUE((*out)[0].params.empty());
        EXPECT_TRUE((*out)[1].params.empty());
    }
}

// --- Columns and types -----------------------------------------------------------------

TEST_F(PgSchema, ColumnDefinitions) {
    // Column fragments go through render_column_def alone, without any surrounding statement.
    struct Case {
        const char* name;
        ColumnDef column;
        std::string expected;
    };
    // Returns a callback that copies the given IdentityDef into the column, so each case can build
    // its identity inline.
    const auto with_identity = [](IdentityDef identity) {
        return [identity](ColumnDef& c) { c.identity = identity; };
    };
    // Clause order is STORAGE, COMPRESSION, COLLATE, NOT NULL, DEFAULT, whatever order the fields
    // are set in. Identity options are written only when present, parenthesized and in a fixed
    // order, with CYCLE before CACHE. A generated column always ends in STORED, even when its
    // stored flag is false.
    Case cases[] = {
        {"text default", column("c", scalar("text"), [](ColumnDef& c) { c.default_ = txt("x"); }), R"("c" text DEFAULT 'x')"},
        {"bool default", column("c", scalar("boolean"), [](ColumnDef& c) { c.default_ = flag(true); }),
         R"("c" boolean DEFAULT TRUE)"},
        {"null default", column("c", scalar("text"), [](ColumnDef& c) { c.default_ = Expr(Value()); }), R"("c" text DEFAULT NULL)"},
        {"bytes default has no blank", column("c", scalar("bytea"), [](ColumnDef& c) {
             c.default_ = Expr(Value(Value::Bytes{{0x01, 0xff}}));
         }),
         R"("c" bytea DEFAULT'\x01ff')"},
        {"options in order", column("c", scalar("text"), [](ColumnDef& c) {
             c.compression = "lz4";
             c.storage = "EXTERNAL";
             c.collation = "C";
             c.not_null = true;
             c.default_ = txt("x");
         }),
         R"("c" text STORAGE EXTERNAL COMPRESSION lz4 COLLATE "C" NOT NULL DEFAULT 'x')"},
        {"identity with some options", column("id", scalar("bigint"), with_identity(IdentityDef{.start = 1000, .cache = 20})),
         R"("id" bigint GENERATED BY DEFAULT AS IDENTITY (START WITH 1000 CACHE 20))"},
        {"identity always, no options", column("id", scalar("bigint"), with_identity(IdentityDef{.always = true})),
         R"("id" bigint GENERATED ALWAYS AS IDENTITY)"},
        {"identity cycle only", column("id", scalar("int"), with_identity(IdentityDef{.cycle = true})),
         R"("id" int GENERATED BY DEFAULT AS IDENTITY (CYCLE))"},
        {"identity every option in fixed order",
         column("id", scalar("int"), with_identity(IdentityDef{false, -5, 2, -10, 100, 5, true})),
         R"("id" int GENERATED BY DEFAULT AS IDENTITY (START WITH -5 INCREMENT BY 2 MINVALUE -10 MAXVALUE 100 CYCLE CACHE 5))"},
        {"generated not stored is still STORED", column("total", scalar("numeric"), [](ColumnDef& c) {
             c.generated = GeneratedColumn{bin(col("a"), BinaryOpKind::Add, col("b")),
                                           false};
         }),
         R"("total" numeric GENERATED ALWAYS AS ("a" + "b") STORED)"},
        {"generated stored", column("d", scalar("int"), [](ColumnDef& c) { c.generated = GeneratedColumn{col("a"), true}; }),
         R"("d" int GENERATED ALWAYS AS ("a") STORED)"},
    };
    // Each mismatch is reported with its case name.
    for (const Case& c : cases) EXPECT_EQ(render_part(c.column, &PostgresRenderer::render_column_def), c.expected) << c.name;
}

// The Vector and Decimal variants write uppercase keywords, while scalar and parameterized names
// are written exactly as given.
TEST_F(PgSchema, ColumnTypes) {
    struct Case {
        FieldType type;
        std::string expected;
    };
    // decimal(12, 0) keeps the zero scale, so a present zero is treated differently from an absent
    // scale.
    Case cases[] = {
        {scalar("jsonb"), "jsonb"},
        {parameterized("varchar", {"255"}), "varchar(255)"},
        {parameterized("numeric", {"10", "2"}), "numeric(10, 2)"},
        {array_of(scalar("text")), "text[]"},
        {array_of(array_of(scalar("int"))), "int[][]"},
        {array_of(parameterized("varchar", {"20"})), "varchar(20)[]"},
        {FieldType(FieldType::Vector{1536}), "VECTOR(1536)"},
        {decimal(std::nullopt, std::nullopt), "NUMERIC"},
        {decimal(12, std::nullopt), "NUMERIC(12)"},
        {decimal(12, 4), "NUMERIC(12, 4)"},
        {decimal(12, 0), "NUMERIC(12, 0)"},
    };
    // Types are rendered alone through render_column_type, with the shared parameter check.
    for (const Case& c : cases) EXPECT_EQ(render_part(c.type, &PostgresRenderer::render_column_type), c.expected);
}

// --- Table constraints -------------------------------------------------------------------

TEST_F(PgSchema, TableConstraints) {
    using K = ReferentialAction::Kind;
    // Constraints are rendered alone through render_constraint, the same path CREATE TABLE and ADD
    // CONSTRAINT use for their body.
    struct Case {
        const char* name;
        ConstraintDef constraint;
        std::string expected;
    };
    // Named constraints get a CONSTRAINT "name" prefix and unnamed ones get none. Foreign key
    // clauses run MATCH, ON DELETE, ON UPDATE, then deferrability, and DeferrableDef{false, false}
    // still writes NOT DEFERRABLE INITIALLY IMMEDIATE. A unique constraint with a condition
    // renders as an empty string, because it is emitted as an index instead. The exclusion WHERE
    // is parenthesized, unlike an index WHERE.
    Case cases[] = {
        {"primary key with include", C::PrimaryKey{"pk", {"a", "b"}, std::vector<std::string>{"c"}},
         R"(CONSTRAINT "pk" PRIMARY KEY ("a", "b") INCLUDE ("c"))"},
        {"unnamed primary key, empty include", C::PrimaryKey{std::nullopt, {"a"}, std::vector<std::string>{}},
         R"(PRIMARY KEY ("a"))"},
        {"foreign key, every clause",
         C::ForeignKey{"fk_order_user", {"user_id"}, qtbl("public", "users"), {"id"},
                       action(K::SetNull, std::vector<std::string>{"user_id"}), action(K::Cascade), MatchType::Simple,
                       DeferrableDef{true, true}},
         R"(CONSTRAINT "fk_order_user" FOREIGN KEY ("user_id") REFERENCES "public"."users" ("id") MATCH SIMPLE ON DELETE SET NULL ("user_id") ON UPDATE CASCADE DEFERRABLE INITIALLY DEFERRED)"},
        {"foreign key, match full, not deferrable",
         C::ForeignKey{std::nullopt, {"a"}, tbl("p"), {"id"}, action(K::NoAction), action(K::Restrict), MatchType::Full,
                       DeferrableDef{false, false}},
         R"(FOREIGN KEY ("a") REFERENCES "p" ("id") MATCH FULL ON DELETE NO ACTION ON UPDATE RESTRICT NOT DEFERRABLE INITIALLY IMMEDIATE)"},
        {"foreign key, match partial, set default list, set null without list",
         C::ForeignKey{std::nullopt, {"a", "b"}, tbl("p"), {"x", "y"}, action(K::SetDefault, std::vector<std::string>{"a", "b"}),
                       action(K::SetNull), MatchType::Partial, std::nullopt},
         R"(FOREIGN KEY ("a", "b") REFERENCES "p" ("x", "y") MATCH PARTIAL ON DELETE SET DEFAULT ("a", "b") ON UPDATE SET NULL)"},
        {"foreign key, empty column list writes none",
         C::ForeignKey{std::nullopt, {"a"}, tbl("p"), {"id"}, action(K::SetNull, std::vector<std::string>{})},
         R"(FOREIGN KEY ("a") REFERENCES "p" ("id") ON DELETE SET NULL)"},
        {"foreign key, column list only after SET NULL / SET DEFAULT",
         C::ForeignKey{std::nullopt, {"a"}, tbl("p"), {"id"}, action(K::Cascade, std::vector<std::string>{"a"})},
         R"(FOREIGN KEY ("a") REFERENCES "p" ("id") ON DELETE CASCADE)"},
        {"unique nulls not distinct with include", C::Unique{"uq", {"a"}, std::vector<std::string>{"b"}, false},
         R"(CONSTRAINT "uq" UNIQUE NULLS NOT DISTINCT ("a") INCLUDE ("b"))"},
        {"unique nulls distinct and empty include write nothing",
         C::Unique{std::nullopt, {"a"}, std::vector<std::string>{}, true}, R"(UNIQUE ("a"))"},
        {"partial unique writes nothing, not even its name", C::Unique{"uq", {"a"}, std::nullopt, std::nullopt, positive("a")}, ""},
        {"check no inherit", C::Check{"ck", positive("a"), true}, R"(CONSTRAINT "ck" CHECK ("a" > 0) NO INHERIT)"},
        {"unnamed check", C::Check{std::nullopt, positive("a")}, R"(CHECK ("a" > 0))"},
        {"exclusion with condition",
         C::Exclusion{"ex", "gist", {{"room", "="}, {"during", "&&"}}, where(col("active"), CompareOpKind::Eq, flag(true))},
         R"(CONSTRAINT "ex" EXCLUDE USING gist ("room" WITH =, "during" WITH &&) WHERE ("active" = TRUE))"},
        {"exclusion without condition", C::Exclusion{std::nullopt, "gist", {{"room", "="}}},
         R"(EXCLUDE USING gist ("room" WITH =))"},
    };
    // Each case is checked on its own and named in any failure.
    for (const Case& c : cases)
        EXPECT_EQ(render_part(c.constraint, &PostgresRenderer::render_constraint), c.expected) << c.name;
}

// --- Refusals and passed-up errors ---------------------------------------------------------

TEST_F(PgSchema, RefusalsAndNestedErrorsEndTheWholeStatement) {
    // Each expected error is compared with the returned error for equality, so kind and message
    // must both match.
    const RenderError custom_ddl = RenderError::unsupported("CustomSchemaMutation", "custom DDL must be handled by a wrapping renderer");
    const RenderError custom_constraint =
        RenderError::unsupported("CustomConstraint", "custom constraint must be handled by a wrapping renderer");
    const RenderError custom_type =
        RenderError::unsupported("CustomFieldType", "custom field type must be handled by a wrapping renderer");
    const RenderError scale = RenderError::unsupported("Decimal", "decimal scale requires precision");
    // A stub that would render fine, so the refusal must come from the renderer before the stub's
    // render is called.
    const FieldType custom_field_type = FieldType(FieldType::Custom(Stub<CustomFieldType>()));
    const ConstraintDef custom_c = C::Custom(Stub<CustomConstraint>());

    struct Case {
        const char* name;
        SchemaMutationStmt stmt;
        RenderError expected;
    };
    // Errors nested anywhere end the whole statement: a custom type inside an array, a bad decimal
    // inside a CREATE TABLE column, a failing condition in a check or partial index. Even when the
    // table statement itself is valid, a failing partial unique index means no statements are
    // returned at all.
    Case cases[] = {
        {"custom mutation", S::Custom(Stub<CustomSchemaMutation>()), custom_ddl},
        {"custom constraint in a table", create_table(std::nullopt, "t", {}, [&](S::CreateTable& s) {
             s.schema.constraints = std::vector<ConstraintDef>{custom_c};
         }),
         custom_constraint},
        {"custom constraint added", S::AddConstraint{tbl("t"), custom_c}, custom_constraint},
        {"custom column type", S::AddColumn{tbl("t"), Box<ColumnDef>(column("c", custom_field_type))}, custom_type},
        {"custom array element", S::AlterColumnType{tbl("t"), "c", array_of(custom_field_type), std::nullopt}, custom_type},
        {"scale without precision", S::AlterColumnType{tbl("t"), "c", decimal(std::nullopt, 2), std::nullopt}, scale},
        {"scale without precision in a table", create_table(std::nullopt, "t", {column("c", decimal(std::nullopt, 2))}, as_is),
         scale},
        {"failing default", S::AlterColumnDefault{tbl("t"), "c", failing_expr()}, expr_refusal},
        {"failing USING", S::AlterColumnType{tbl("t"), "c", scalar("int"), failing_expr()}, expr_refusal},
        {"failing generated column",
         create_table(std::nullopt, "t",
                      {column("c", scalar("int"), [](ColumnDef& c) { c.generated = GeneratedColumn{failing_expr(), true}; })},
                      as_is),
         expr_refusal},
        {"failing check", S::AddConstraint{tbl("t"), C::Check{"ck", failing_condition()}}, boom()},
        {"failing index predicate",
         create_index(tbl("t"), index("ix", {index_col(std::string("a"))}),
                      [](S::CreateIndex& s) { s.index.condition = failing_condition(); }),
         boom()},
        {"failing index expression", create_index(tbl("t"), index("ix", {index_col(failing_expr())}), as_is), expr_refusal},
        {"failing partial unique after a good table",
         create_table(std::nullopt, "t", {column("a", scalar("int"))}, [](S::CreateTable& s) {
             s.schema.constraints = std::vector<ConstraintDef>{C::Unique{"uq", {"a"}, std::nullopt, std::nullopt, failing_condition()}};
         }),
         boom()},
        {"failing partial unique added", S::AddConstraint{tbl("t"), C::Unique{"uq", {"a"}, std::nullopt, std::nullopt, failing_condition()}},
         boom()},
    };
    // Runs each statement through render_schema_stmt directly, since the helpers treat failure as
    // a test error.
    for (const Case& c : cases) {
        auto out = pg.render_schema_stmt(c.stmt);
        // ASSERT ends the test on an unexpected success, so error() is never read from a result
        // holding a value.
        ASSERT_FALSE(out.has_value()) << c.name;
        // The nested error must arrive unchanged, not wrapped in another error.
        EXPECT_EQ(out.error(), c.expected) << c.name;
    }
}

// Calling the fragment renderers directly refuses custom types and constraints with the same
// errors as the whole-statement path, formatted here as kind, colon and message by render_part.
TEST_F(PgSchema, CustomNodesAreRefusedThroughTheInterfaceToo) {
    EXPECT_EQ(render_part(FieldType(FieldType::Custom(Stub<CustomFieldType>())), &PostgresRenderer::render_column_type),
              "error: CustomFieldType: custom field type must be handled by a wrapping renderer");
    EXPECT_EQ(render_part(ConstraintDef(C::Custom(Stub<CustomConstraint>())), &PostgresRenderer::render_constraint),
              "error: CustomConstraint: custom constraint must be handled by a wrapping renderer");
}

}  // namespace
}  // namespace kestro
