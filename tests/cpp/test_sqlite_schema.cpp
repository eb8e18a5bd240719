/*
 * Tests how SqliteRenderer turns schema-change statements into SQLite DDL text, and which
 * statements or parts of them it refuses with a RenderError. Small builder functions assemble AST
 * trees such as tables, columns, keys and indexes. The SqliteSchema fixture renders them through
 * render_schema_stmt, or through one interface operation via sqlitetest::run_sqlite, and flattens
 * each result into a plain string. That way an error, an extra statement or a bound value shows up
 * as a readable mismatch rather than a crash. Most tests are tables of named cases checked in a
 * loop, with each case name streamed into the failure message. Opaque and failing_expr supply
 * nodes the renderer must reject, so the tests can check that a refusal from a nested part fails
 * the whole statement.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "kestro_core/ast/ast.hpp"
#include "kestro_sqlite/sqlite_renderer.hpp"
#include "sqlite_tree_render.hpp"

namespace kestro {
namespace {

// The expression and condition builders are dialect-neutral.
using pgtest::all_of;
using pgtest::cmp;
using pgtest::col;
using pgtest::custom_expr;
using pgtest::json_col;
using pgtest::num;
using pgtest::txt;

using S = SchemaMutationStmt;
using C = ConstraintDef;

// --- Trees ------------------------------------------------------------------------

SchemaRef table(std::string name, std::optional<std::string> ns = std::nullopt) {
    // Fields in order are the name, a second field left empty, and the namespace. Without a
    // namespace the name is written bare: table("t") renders "t", while table("t", "main") renders
    // "main"."t".
    return SchemaRef{std::move(name), std::nullopt, std::move(ns)};
}

// Builds the condition column > 0. It serves as a CHECK body and as a partial-index predicate, and
// it renders as "a" > 0.
Conditions positive(std::string column) { return all_of({cmp(col(std::move(column)), CompareOpKind::Gt, num(0))}); }
// Compares against a true flag with IsNull. The expected outputs show it as "deleted_at" IS NULL,
// with no bound or literal operand.
Conditions is_null(std::string column) {
    return all_of({cmp(col(std::move(column)), CompareOpKind::IsNull, pgtest::flag(true))});
}

// A scalar type name is written exactly as given, so letter case survives: "timestamptz" and
// "integer" stay lowercase.
FieldType type(std::string name) { return FieldType(std::move(name)); }

// Defaults to TEXT, so most cases render as "name" TEXT.
ColumnDef column(std::string name, FieldType field_type = type("TEXT")) {
    return ColumnDef{std::move(name), std::move(field_type)};
}
// Defaults to INTEGER because AUTOINCREMENT needs that exact declared type. IdentityDef{} leaves
// start and increment unset, which renders with no extra seed statement.
ColumnDef identity_column(std::string name, FieldType field_type = type("INTEGER")) {
    ColumnDef c = column(std::move(name), std::move(field_type));
    c.identity = IdentityDef{};
    return c;
}

// An unnamed key renders as PRIMARY KEY (...) with no CONSTRAINT prefix. The name comes second
// here so that call sites can list the columns first.
C::PrimaryKey primary_key(std::vector<std::string> columns, std::optional<std::string> name = std::nullopt) {
    return C::PrimaryKey{std::move(name), std::move(columns)};
}

// Every other CreateTable option keeps its default, so each case sets only the option it tests.
S::CreateTable create_table(std::string name, std::vector<ColumnDef> columns,
                            std::optional<std::vector<ConstraintDef>> constraints = std::nullopt) {
    S::CreateTable s;
    s.schema.name = std::move(name);
    s.schema.columns = std::move(columns);
    s.schema.constraints = std::move(constraints);
    return s;
}

// The two middle fields stay unset, and a direction is written only when given: the plain case
// renders ("a") with no ASC.
IndexColumnDef index_column(IndexExpr expr, std::optional<OrderDir> direction = std::nullopt) {
    return IndexColumnDef{std::move(expr), std::nullopt, std::nullopt, direction};
}
// A default IndexDef is neither unique nor partial, so only the name and columns set here reach
// the output.
S::CreateIndex create_index(SchemaRef on, std::string name, std::vector<IndexColumnDef> columns) {
    S::CreateIndex s{std::move(on), IndexDef{}};
    s.index.name = std::move(name);
    s.index.columns = std::move(columns);
    return s;
}

// A custom node of any extension interface; the renderer must refuse it
// without asking it to render.
template <class I>
class Opaque : public I {
public:
    std::string debug_text() const override { return "Opaque"; }
    std::unique_ptr<I> clone_box() const override { return std::make_unique<Opaque>(*this); }
    // Writes the OPAQUE keyword. No expected output contains it, so if the renderer called render
    // instead of refusing, the test would fail with that word visible.
    RenderResult<> render(const Renderer&, RenderCtx& ctx) const override {
        ctx.keyword("OPAQUE");
        return {};
    }
};

// The error that failing_expr() raises when rendered, as the tests that embed it expect. Comparing
// against it shows that a nested failure reaches the caller unchanged.
const RenderError expr_refusal = RenderError::unsupported("TextExpr", "refused");
Expr failing_expr() { return custom_expr("x", true, true); }

// --- Fixture ----------------------------------------------------------------------

class SqliteSchema : public ::testing::Test {
public:
    // Uses QMark placeholders. Schema SQL should bind nothing whatever the style, which
    // ValuesAreInlineLiteralsInEveryParamStyle checks across the other styles.
    SqliteRenderer lite{ParamStyle::QMark};

    // Every statement of a schema statement. Schema SQL carries its values
    // inline: a statement that binds any shows as a mismatch.
    std::vector<std::string> render_all(const SchemaMutationStmt& stmt) const {
        auto out = lite.render_schema_stmt(stmt);
        // An error turns into a single string, so a case that expected SQL fails with the error
        // text shown.
        if (!out) return {"<error: " + out.error().text() + ">"};
        std::vector<std::string> sqls;
        for (const RenderedSql& r : *out) sqls.push_back(r.params.empty() ? r.sql : "<values bound in: " + r.sql + ">");
        return sqls;
    }
    std::string render_one(const SchemaMutationStmt& stmt) const {
        auto sqls = render_all(stmt);
        // Output with any other count is collapsed to a count such as "<2 statements>". A case
        // that unexpectedly adds a seed or index statement fails visibly instead of having extra
        // statements ignored.
        return sqls.size() == 1 ? sqls.front() : "<" + std::to_string(sqls.size()) + " statements>";
    }
    RenderError refusal(const SchemaMutationStmt& stmt) const {
        auto out = lite.render_schema_stmt(stmt);
        // A successful render becomes an "other" error carrying the first SQL statement, so
        // comparing it with the expected refusal fails and shows what was written. Empty output
        // gives just "rendered: ".
        if (out) return RenderError::other("rendered: " + (out->empty() ? "" : out->front().sql));
        return out.error();
    }
    // One interface operation into a fresh context.
    template <class Node, class Op>
    static std::string render_part(const Node& node, Op op) {
        // Calls the member-function pointer op on the renderer inside a fresh context, so a single
        // column, type, constraint or index renders without a surrounding statement.
        auto out = sqlitetest::run_sqlite(ParamStyle::QMark, false,
                                          [&](const SqliteRenderer& r, RenderCtx& ctx) { return (r.*op)(node, ctx); });
        if (!out) return "<error: " + out.error().text() + ">";
        // The same bound-values check as render_all, applied to a single fragment.
        return out->params.empty() ? out->sql : "<values bound in: " + out->sql + ">";
    }
};

// One named statement and the exact single-statement SQL expected from it.
struct StmtCase {
    const char* name;
    SchemaMutationStmt stmt;
    std::string expected;
};

// One named statement and the exact RenderError it must produce; equality covers both the feature
// tag and the message.
struct RefusalCase {
    const char* name;
    SchemaMutationStmt stmt;
    RenderError expected;
};

// --- Statements written ---------------------------------------------------------------

TEST_F(SqliteSchema, TableAndColumnStatements) {
    SchemaRef aliased = table("t", "main");
    // The alias is never written, as the expected DROP TABLE output shows.
    aliased.alias = "x";
    ColumnDef added = column("c");
    added.not_null = true;
    // The apostrophe checks that quotes are doubled inside the literal: 'it''s', wrapped in
    // parentheses after DEFAULT.
    added.default_ = txt("it's");
    // Identity is dropped on ADD COLUMN: the expected output is just "n" INTEGER, with no key or
    // AUTOINCREMENT.
    ColumnDef added_identity = identity_column("n");

    // Flags that SQLite has no syntax for are omitted without error, while if-exists flags are
    // kept. DropIndex qualifies the index name with the table's namespace.
    std::vector<StmtCase> cases = {
        {"drop table", S::DropTable{table("t")}, R"(DROP TABLE "t")"},
        {"drop table: alias and cascade never written", S::DropTable{aliased, true, true},
         R"(DROP TABLE IF EXISTS "main"."t")"},
        {"rename table", S::RenameTable{table("t", "main"), "u"}, R"(ALTER TABLE "main"."t" RENAME TO "u")"},
        {"truncate is a delete", S::TruncateTable{table("t")}, R"(DELETE FROM "t")"},
        {"truncate: cascade not written", S::TruncateTable{table("t", "main"), false, true}, R"(DELETE FROM "main"."t")"},
        {"add column, if-not-exists not written", S::AddColumn{table("t"), Box<ColumnDef>(added), true},
         R"(ALTER TABLE "t" ADD COLUMN "c" TEXT NOT NULL DEFAULT ('it''s'))"},
        {"added column has no identity", S::AddColumn{table("t"), Box<ColumnDef>(added_identity)},
         R"(ALTER TABLE "t" ADD COLUMN "n" INTEGER)"},
        {"drop column", S::DropColumn{table("t", "main"), "c"}, R"(ALTER TABLE "main"."t" DROP COLUMN "c")"},
        {"drop column flags not written", S::DropColumn{table("t"), "c", true, true}, R"(ALTER TABLE "t" DROP COLUMN "c")"},
        {"rename column", S::RenameColumn{table("t"), "a", "b"}, R"(ALTER TABLE "t" RENAME COLUMN "a" TO "b")"},
        {"drop index takes the table's namespace", S::DropIndex{table("t", "main"), "ix"},
         R"(DROP INDEX "main"."ix")"},
        {"drop index: if exists only", S::DropIndex{table("t"), "ix", true, true, true}, R"(DROP INDEX IF EXISTS "ix")"},
    };
    // Each case is rendered on its own; the name identifies a failing row.
    for (const StmtCase& c : cases) EXPECT_EQ(render_one(c.stmt), c.expected) << c.name;
}

TEST_F(SqliteSchema, CreateIndex) {
    // A unique, partial, if-not-exists index; the condition is written after the column list as
    // WHERE.
    S::CreateIndex partial = create_index(table("users"), "ix_live", {index_column(std::string("email"))});
    partial.index.unique = true;
    partial.index.condition = is_null("deleted_at");
    partial.if_not_exists = true;

    IndexColumnDef collated = index_column(std::string("name"), OrderDir::Desc);
    // The collation is written as a quoted identifier: COLLATE "NOCASE", placed before the
    // direction.
    collated.collation = "NOCASE";
    // An expression column is wrapped in parentheses, giving (lower("email")) ASC, while a plain
    // name is not.
    S::CreateIndex expressions = create_index(
        table("t"), "ix", {collated, index_column(pgtest::func("lower", {col("email")}), OrderDir::Asc)});

    // PostgreSQL-only parts of an index definition.
    IndexColumnDef with_extras = index_column(std::string("a"), OrderDir::Asc);
    with_extras.opclass = "text_pattern_ops";
    with_extras.nulls = NullsOrder::First;
    S::CreateIndex extras = create_index(table("t"), "ix", {with_extras});
    extras.index.index_type = "gin";  // ordering stays: SQLite indexes are all ordered
    extras.index.include = std::vector<std::string>{"b"};
    extras.index.parameters = std::vector<std::pair<std::string, std::string>>{{"fillfactor", "70"}};
    extras.index.tablespace = "fast";
    extras.index.nulls_distinct = false;
    // None of these settings appears in the expected output; only the column and its ASC survive.
    extras.concurrently = true;

    // A namespace qualifies only the index name, never the ON table.
    std::vector<StmtCase> cases = {
        {"plain", create_index(table("t"), "ix", {index_column(std::string("a"))}), R"(CREATE INDEX "ix" ON "t" ("a"))"},
        {"unique partial if not exists", partial,
         R"(CREATE UNIQUE INDEX IF NOT EXISTS "ix_live" ON "users" ("email") WHERE "deleted_at" IS NULL)"},
        {"collation, direction, expression", expressions,
         R"(CREATE INDEX "ix" ON "t" ("name" COLLATE "NOCASE" DESC, (lower("email")) ASC))"},
        {"method, operator class, nulls order, include, storage, concurrently not written", extras,
         R"(CREATE INDEX "ix" ON "t" ("a" ASC))"},
        // SQLite takes no schema on the indexed table, only on the index.
        {"namespace qualifies the index name",
         create_index(table("t", "aux"), "ix", {index_column(std::string("a"))}),
         R"(CREATE INDEX "aux"."ix" ON "t" ("a"))"},
    };
    for (const StmtCase& c : cases) EXPECT_EQ(render_one(c.stmt), c.expected) << c.name;
}

TEST_F(SqliteSchema, RenderIndexDefWritesNameAndColumns) {
    IndexDef index;
    index.name = "ix";
    index.columns = {index_column(std::string("a"), OrderDir::Desc), index_column(std::string("b"))};
    index.index_type = "hash";
    index.unique = true;
    // render_index_def writes only the name and the column list. The unique flag and the hash type
    // are absent here even though they are set.
    EXPECT_EQ(render_part(index, &SqliteRenderer::render_index_def), R"("ix" ("a" DESC, "b"))");
}

// --- Statements refused -----------------------------------------------------------------

TEST_F(SqliteSchema, StatementsSqliteCannotExpressAreRefused) {
    // Builds the shared rebuild message; the feature tag names the statement kind, for example
    // "AlterColumnType".
    auto rebuild = [](const char* feature, const char* what) {
        return RenderError::unsupported(
            feature, std::string("SQLite does not support ") + what + ". Use the 12-step table rebuild procedure.");
    };
    // ADD CONSTRAINT is refused even for a partial unique constraint, although CREATE TABLE turns
    // those into indexes.
    std::vector<RefusalCase> cases = {
        {"alter type", S::AlterColumnType{table("t"), "c", type("INTEGER"), std::nullopt},
         rebuild("AlterColumnType", "ALTER COLUMN TYPE")},
        {"alter default", S::AlterColumnDefault{table("t"), "c", num(1)},
         rebuild("AlterColumnDefault", "ALTER COLUMN DEFAULT")},
        {"drop default", S::AlterColumnDefault{table("t"), "c", std::nullopt},
         rebuild("AlterColumnDefault", "ALTER COLUMN DEFAULT")},
        {"alter nullability", S::AlterColumnNullability{table("t"), "c", true},
         rebuild("AlterColumnNullability", "ALTER COLUMN NOT NULL")},
        {"add constraint", S::AddConstraint{table("t"), C::Check{"ck", positive("c")}},
         rebuild("AddConstraint", "ADD CONSTRAINT")},
        {"add partial unique constraint", S::AddConstraint{table("t"), C::Unique{"uq", {"c"}, {}, {}, is_null("d")}},
         rebuild("AddConstraint", "ADD CONSTRAINT")},
        {"drop constraint", S::DropConstraint{table("t"), "ck"}, rebuild("DropConstraint", "DROP CONSTRAINT")},
        {"rename constraint", S::RenameConstraint{table("t"), "a", "b"},
         RenderError::unsupported("RenameConstraint", "SQLite does not support RENAME CONSTRAINT.")},
        {"validate constraint", S::ValidateConstraint{table("t"), "ck"},
         RenderError::unsupported("ValidateConstraint", "SQLite does not support VALIDATE CONSTRAINT.")},
        {"create extension", S::CreateExtension{"vector"},
         RenderError::unsupported("CreateExtension", "SQLite does not support extensions.")},
        {"drop extension", S::DropExtension{"vector"},
         RenderError::unsupported("DropExtension", "SQLite does not support extensions.")},
        {"create collation", S::CreateCollation{"c"},
         RenderError::unsupported("CreateCollation",
                                  "SQLite does not support CREATE COLLATION. Use sqlite3_create_collation() C API "
                                  "instead.")},
        {"drop collation", S::DropCollation{"c"},
         RenderError::unsupported("DropCollation", "SQLite does not support DROP COLLATION.")},
        {"custom", S::Custom(Opaque<CustomSchemaMutation>()),
         RenderError::unsupported("CustomSchemaMutation", "custom DDL must be handled by a wrapping renderer")},
    };
    // refusal() returns the error as is, so both the feature and the message text must match
    // exactly.
    for (const RefusalCase& c : cases) EXPECT_EQ(refusal(c.stmt), c.expected) << c.name;
}

// --- CREATE TABLE ----------------------------------------------------------------------

TEST_F(SqliteSchema, CreateTable) {
    S::CreateTable head = create_table("t", {column("a")});
    // The namespace "temp" is written as a qualifier, and temporary adds the TEMP keyword; both
    // appear in the expected output.
    head.schema.namespace_ = "temp";
    head.temporary = true;
    head.if_not_exists = true;

    // What SQLite has no place for, on a table that otherwise writes plainly.
    S::CreateTable ignored = create_table("t", {column("a")});
    // Every option set below is dropped without error, including declared indexes in
    // schema.indexes; the output is the plain table.
    ignored.unlogged = true;
    ignored.tablespace = "fast";
    ignored.partition_by = PartitionByDef{PartitionStrategy::Range, {PartitionColumnDef{IndexExpr(std::string("a"))}}};
    ignored.inherits = std::vector<SchemaRef>{table("base")};
    ignored.using_ = "heap";
    ignored.with_options = std::vector<std::pair<std::string, std::string>>{{"fillfactor", "70"}};
    ignored.on_commit = OnCommitAction::Drop;
    ignored.schema.like = std::vector<LikeTableDef>{LikeTableDef{table("base"), {LikeOption{}}}};
    IndexDef declared;
    declared.name = "ix";
    declared.columns = {index_column(std::string("a"))};
    ignored.schema.indexes = std::vector<IndexDef>{declared};

    // A table without rowid needs a primary key.
    S::CreateTable both_options = create_table("t", {column("a")}, std::vector<ConstraintDef>{primary_key({"a"})});
    both_options.without_rowid = true;
    both_options.strict = true;
    S::CreateTable without_rowid = create_table("t", {column("a")}, std::vector<ConstraintDef>{primary_key({"a"})});
    without_rowid.without_rowid = true;
    S::CreateTable strict = create_table("t", {column("a")});
    strict.strict = true;

    // Table constraints follow the columns in list order, after a comma, and an unnamed CHECK gets
    // no CONSTRAINT prefix.
    std::vector<StmtCase> cases = {
        {"temp, if not exists, namespace", head, R"(CREATE TEMP TABLE IF NOT EXISTS "temp"."t" ("a" TEXT))"},
        {"constraints follow the columns in order",
         create_table("t", {column("a", type("INTEGER")), column("b")},
                      std::vector<ConstraintDef>{primary_key({"a", "b"}, "pk"), C::Check{std::nullopt, positive("a")}}),
         R"(CREATE TABLE "t" ("a" INTEGER, "b" TEXT, CONSTRAINT "pk" PRIMARY KEY ("a", "b"), CHECK ("a" > 0)))"},
        {"no columns: no leading comma", create_table("t", {}, std::vector<ConstraintDef>{C::Check{"ck", positive("a")}}),
         R"(CREATE TABLE "t" (CONSTRAINT "ck" CHECK ("a" > 0)))"},
        {"PostgreSQL-only table parts and the index list are not written", ignored, R"(CREATE TABLE "t" ("a" TEXT))"},
        {"without rowid and strict", both_options, R"(CREATE TABLE "t" ("a" TEXT, PRIMARY KEY ("a")) WITHOUT ROWID, STRICT)"},
        {"without rowid alone", without_rowid, R"(CREATE TABLE "t" ("a" TEXT, PRIMARY KEY ("a")) WITHOUT ROWID)"},
        {"strict alone", strict, R"(CREATE TABLE "t" ("a" TEXT) STRICT)"},
    };
    for (const StmtCase& c : cases) EXPECT_EQ(render_one(c.stmt), c.expected) << c.name;
}

TEST_F(SqliteSchema, IdentityColumnBecomesTheAutoincrementKey) {
    // always and cycle have no SQLite form and are dropped. An increment of exactly 1 is accepted,
    // and NOT NULL is written before the key clause.
    ColumnDef full = identity_column("id");
    full.not_null = true;
    full.identity->always = true;
    full.identity->increment = 1;  // the one step AUTOINCREMENT takes
    full.identity->cycle = true;   // no SQLite form

    // A table-level primary key on the identity column is moved onto the column as PRIMARY KEY
    // AUTOINCREMENT, and the separate constraint is left out.
    std::vector<StmtCase> cases = {
        {"key carries the primary key; its constraint is skipped",
         create_table("t", {identity_column("id"), column("name")}, std::vector<ConstraintDef>{primary_key({"id"})}),
         R"(CREATE TABLE "t" ("id" INTEGER PRIMARY KEY AUTOINCREMENT, "name" TEXT))"},
        {"named key constraint skipped, others kept, column clauses before the key",
         create_table("t", {column("name"), full},
                      std::vector<ConstraintDef>{C::Unique{"uq", {"name"}}, primary_key({"id"}, "pk")}),
         R"(CREATE TABLE "t" ("name" TEXT, "id" INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, CONSTRAINT "uq" UNIQUE ("name")))"},
        {"integer in any letter case is kept",
         create_table("t", {identity_column("id", type("integer"))}, std::vector<ConstraintDef>{primary_key({"id"})}),
         R"(CREATE TABLE "t" ("id" integer PRIMARY KEY AUTOINCREMENT))"},
        {"strict tables keep their key",
         [] {
             S::CreateTable s = create_table("t", {identity_column("id")}, std::vector<ConstraintDef>{primary_key({"id"})});
             s.strict = true;
             return s;
         }(),
         R"(CREATE TABLE "t" ("id" INTEGER PRIMARY KEY AUTOINCREMENT) STRICT)"},
    };
    // AUTOINCREMENT needs a column declared exactly INTEGER; every other
    // integer type is declared so.
    for (const char* integer_type : {"bigint", "BIGINT", "int", "smallint", "int8", "tinyint", "mediumint"}) {
        // Each of these type names renders as INTEGER in the expected DDL.
        cases.push_back({integer_type,
                         create_table("t", {identity_column("id", type(integer_type))},
                                      std::vector<ConstraintDef>{primary_key({"id"})}),
                         R"(CREATE TABLE "t" ("id" INTEGER PRIMARY KEY AUTOINCREMENT))"});
    }
    for (const StmtCase& c : cases) EXPECT_EQ(render_one(c.stmt), c.expected) << c.name;
}

TEST_F(SqliteSchema, IdentityColumnsSqliteCannotKeyAreRefused) {
    // Every identity refusal uses the feature tag "IdentityColumn"; only the messages differ.
    const auto identity_refusal = [](const char* message) { return RenderError::unsupported("IdentityColumn", message); };
    const RenderError needs_primary_key = identity_refusal(
        "SQLite requires identity columns to be PRIMARY KEY. Add a PrimaryKey constraint for this column.");
    const RenderError needs_integer = identity_refusal("SQLite supports AUTOINCREMENT only on an integer column.");

    S::CreateTable without_rowid =
        create_table("t", {identity_column("id")}, std::vector<ConstraintDef>{primary_key({"id"})});
    // WITHOUT ROWID tables have no rowid for AUTOINCREMENT to use, so this otherwise valid key is
    // refused.
    without_rowid.without_rowid = true;
    ColumnDef generated = identity_column("id");
    // The identity column is also generated, so it cannot serve as the table's key.
    generated.generated = GeneratedColumn{num(1)};

    // Only the first primary key constraint counts: a later key on the identity column does not
    // rescue a first key on another column.
    std::vector<RefusalCase> cases = {
        {"no primary key", create_table("t", {identity_column("id"), column("name")}), needs_primary_key},
        {"no primary key among other constraints",
         create_table("t", {identity_column("id")}, std::vector<ConstraintDef>{C::Unique{"uq", {"id"}}}),
         needs_primary_key},
        {"identity column outside the primary key",
         create_table("t", {identity_column("id"), column("code")}, std::vector<ConstraintDef>{primary_key({"code"})}),
         needs_primary_key},
        {"only the first primary key counts",
         create_table("t", {identity_column("id"), column("code")},
                      std::vector<ConstraintDef>{primary_key({"code"}), primary_key({"id"})}),
         needs_primary_key},
        // A composite key cannot also be the rowid: SQLite would see two primary keys.
        {"identity column in a multi-column primary key",
         create_table("t", {identity_column("id"), column("tenant", type("INTEGER"))},
                      std::vector<ConstraintDef>{primary_key({"tenant", "id"})}),
         identity_refusal("SQLite supports AUTOINCREMENT only on a single-column PRIMARY KEY. Make the identity "
                          "column the only PrimaryKey column.")},
        {"without rowid", without_rowid,
         identity_refusal("SQLite does not support AUTOINCREMENT on WITHOUT ROWID tables.")},
        {"generated identity column",
         create_table("t", {generated}, std::vector<ConstraintDef>{primary_key({"id"})}),
         identity_refusal("SQLite does not allow a generated column as PRIMARY KEY.")},
        {"text identity column",
         create_table("t", {identity_column("id", type("TEXT"))}, std::vector<ConstraintDef>{primary_key({"id"})}),
         needs_integer},
        {"integer-like name that is not an integer type",
         create_table("t", {identity_column("id", type("interval"))}, std::vector<ConstraintDef>{primary_key({"id"})}),
         needs_integer},
        {"parameterized identity column",
         create_table("t", {identity_column("id", FieldType(FieldType::Parameterized{"INTEGER", {"8"}}))},
                      std::vector<ConstraintDef>{primary_key({"id"})}),
         needs_integer},
    };
    // AUTOINCREMENT steps by 1 and starts at 1 or above.
    const auto with_identity = [](auto edit) {
        ColumnDef key = identity_column("id");
        edit(*key.identity);
        return create_table("t", {key}, std::vector<ConstraintDef>{primary_key({"id"})});
    };
    // The offending increment is formatted into the message, so 10 and -1 each give their own
    // text.
    cases.push_back({"increment other than 1", with_identity([](IdentityDef& i) { i.increment = 10; }),
                     identity_refusal("SQLite's AUTOINCREMENT always counts up by 1; an identity increment of 10 "
                                      "cannot be written.")});
    cases.push_back({"negative increment", with_identity([](IdentityDef& i) { i.increment = -1; }),
                     identity_refusal("SQLite's AUTOINCREMENT always counts up by 1; an identity increment of -1 "
                                      "cannot be written.")});
    // Start 0 is below SQLite's first AUTOINCREMENT value of 1, so it is refused rather than
    // silently raised.
    cases.push_back({"start below 1", with_identity([](IdentityDef& i) { i.start = 0; }),
                     identity_refusal("SQLite's AUTOINCREMENT numbers rows from 1 upward; an identity start of 0 "
                                      "cannot be written.")});
    for (const RefusalCase& c : cases) EXPECT_EQ(refusal(c.stmt), c.expected) << c.name;
}

// An identity start above 1 seeds the table's counter in its schema's
// sqlite_sequence; a table that may exist already gets no second counter
// row, and its schema's sqlite_sequence is made sure of first.
TEST_F(SqliteSchema, IdentityStartSeedsTheCounter) {
    // Sets the increment to 1 explicitly, so only the start varies between calls.
    const auto starting_at = [](std::int64_t start) {
        ColumnDef key = identity_column("id");
        key.identity->start = start;
        key.identity->increment = 1;
        return create_table("t", {key}, std::vector<ConstraintDef>{primary_key({"id"})});
    };
    const std::string create = R"(CREATE TABLE "t" ("id" INTEGER PRIMARY KEY AUTOINCREMENT))";
    // Writes seq as start minus 1, because SQLite gives the next AUTOINCREMENT row one more than
    // the stored sequence; start 100 stores 99. The NOT EXISTS guard leaves an existing counter
    // row alone.
    const auto seed = [](const std::string& schema, const std::string& seq) {
        return R"(INSERT INTO ")" + schema + R"("."sqlite_sequence" ("name", "seq") SELECT 't', )" + seq +
               R"( WHERE NOT EXISTS (SELECT 1 FROM ")" + schema + R"("."sqlite_sequence" WHERE "name" = 't'))";
    };
    // Start 1 is SQLite's own first value, so no seed is written.
    EXPECT_EQ(render_all(starting_at(1)), std::vector<std::string>{create});
    // A table with no namespace is seeded in "main".
    EXPECT_EQ(render_all(starting_at(100)), (std::vector<std::string>{create, seed("main", "99")}));

    S::CreateTable temp = starting_at(2);
    temp.temporary = true;
    // A temporary table seeds "temp"; start 2 stores 1.
    EXPECT_EQ(render_all(temp),
              (std::vector<std::string>{R"(CREATE TEMP TABLE "t" ("id" INTEGER PRIMARY KEY AUTOINCREMENT))",
                                        seed("temp", "1")}));

    S::CreateTable maybe = starting_at(std::numeric_limits<std::int64_t>::max());
    maybe.if_not_exists = true;
    maybe.schema.namespace_ = "app";
    // Only the if-not-exists case creates and drops a probe table before seeding. An unconditional
    // CREATE of an AUTOINCREMENT table itself makes SQLite create sqlite_sequence, so the earlier
    // cases need no probe. The int64 maximum stores 9223372036854775806.
    EXPECT_EQ(render_all(maybe),
              (std::vector<std::string>{
                  R"(CREATE TABLE IF NOT EXISTS "app"."t" ("id" INTEGER PRIMARY KEY AUTOINCREMENT))",
                  R"(CREATE TABLE "app"."kestro_sequence_probe" ("id" INTEGER PRIMARY KEY AUTOINCREMENT))",
                  R"(DROP TABLE "app"."kestro_sequence_probe")", seed("app", "9223372036854775806")}));
}

// RESTART IDENTITY forgets the table's counter, after making sure its
// schema has a sqlite_sequence to delete from.
TEST_F(SqliteSchema, TruncateRestartingIdentityForgetsTheCounter) {
    // The rows are deleted first, then the probe makes sure sqlite_sequence exists, then the
    // counter row is removed. An unqualified table gives an unqualified probe and sequence table.
    EXPECT_EQ(render_all(S::TruncateTable{table("t"), true}),
              (std::vector<std::string>{
                  R"(DELETE FROM "t")",
                  R"(CREATE TABLE "kestro_sequence_probe" ("id" INTEGER PRIMARY KEY AUTOINCREMENT))",
                  R"(DROP TABLE "kestro_sequence_probe")",
                  R"(DELETE FROM "sqlite_sequence" WHERE "name" = 't')"}));
    // The apostrophe stays as is inside the quoted identifier but is doubled in the string
    // literal. The cascade flag adds nothing.
    EXPECT_EQ(render_all(S::TruncateTable{table("it's", "app"), true, true}),
              (std::vector<std::string>{
                  R"(DELETE FROM "app"."it's")",
                  R"(CREATE TABLE "app"."kestro_sequence_probe" ("id" INTEGER PRIMARY KEY AUTOINCREMENT))",
                  R"(DROP TABLE "app"."kestro_sequence_probe")",
                  R"(DELETE FROM "app"."sqlite_sequence" WHERE "name" = 'it''s')"}));
}

TEST_F(SqliteSchema, PartialUniqueConstraintsBecomeIndexesAfterTheTable) {
    // Two of the three unique constraints have conditions; only the unconditional uq_code stays
    // inside the table.
    S::CreateTable s = create_table(
        "users", {column("email"), column("code")},
        std::vector<ConstraintDef>{C::Unique{"uq_live", {"email"}, {}, {}, is_null("deleted_at")}, C::Unique{"uq_code", {"code"}},
                                   C::Unique{"uq_pair", {"email", "code"}, {}, {}, positive("code")}});
    s.schema.namespace_ = "main";
    s.if_not_exists = true;
    // Partial constraints follow the table as unique indexes in constraint order. Each index takes
    // the namespace on its name, leaves the table unqualified, and inherits IF NOT EXISTS.
    const std::vector<std::string> expected = {
        R"(CREATE TABLE IF NOT EXISTS "main"."users" ("email" TEXT, "code" TEXT, CONSTRAINT "uq_code" UNIQUE ("code")))",
        R"(CREATE UNIQUE INDEX IF NOT EXISTS "main"."uq_live" ON "users" ("email") WHERE "deleted_at" IS NULL)",
        R"(CREATE UNIQUE INDEX IF NOT EXISTS "main"."uq_pair" ON "users" ("email", "code") WHERE "code" > 0)",
    };
    EXPECT_EQ(render_all(s), expected);

    // An index needs the name only the constraint can give it.
    S::CreateTable unnamed =
        create_table("t", {column("email")}, std::vector<ConstraintDef>{C::Unique{std::nullopt, {"email"}, {}, {}, is_null("d")}});
    EXPECT_EQ(refusal(unnamed),
              RenderError::unsupported("PartialUniqueConstraint",
                                       "SQLite writes a unique constraint with a condition as a unique index, which "
                                       "needs a name. Name the constraint."));
    // A failing condition fails the whole statement.
    S::CreateTable failing = create_table(
        "t", {column("email")},
        std::vector<ConstraintDef>{C::Unique{"uq", {"email"}, {}, {}, all_of({cmp(failing_expr(), CompareOpKind::Eq, num(1))})}});
    // The refusal comes from the nested expression itself, not from a wrapper error.
    EXPECT_EQ(refusal(failing), expr_refusal);
}

// --- Columns and types ---------------------------------------------------------------------

TEST_F(SqliteSchema, ColumnDefinitions) {
    // Takes the column by value, applies adjust and returns the edited copy, so a case stays one
    // expression.
    auto with = [](ColumnDef c, auto adjust) {
        adjust(c);
        return c;
    };
    struct Case {
        const char* name;
        ColumnDef column;
        std::string expected;
    };
    std::vector<Case> cases = {
        {"name and type", column("a"), R"("a" TEXT)"},
        {"collation, not null, default in that order",
         with(column("a"),
              [](ColumnDef& c) {
                  c.default_ = txt("x");
                  c.not_null = true;
                  c.collation = "NOCASE";
              }),
         R"("a" TEXT COLLATE "NOCASE" NOT NULL DEFAULT ('x'))"},
        {"null default", with(column("a"), [](ColumnDef& c) { c.default_ = Expr(Value()); }), R"("a" TEXT DEFAULT (NULL))"},
        {"expression default",
         with(column("n", type("INTEGER")), [](ColumnDef& c) { c.default_ = pgtest::func("abs", {num(-1)}); }),
         R"("n" INTEGER DEFAULT (abs(-1)))"},
        {"identity, storage and compression not written",
         with(identity_column("id"),
              [](ColumnDef& c) {
                  c.storage = "PLAIN";
                  c.compression = "lz4";
              }),
         R"("id" INTEGER)"},
        {"stored generated column",
         with(column("n", type("INTEGER")),
              [](ColumnDef& c) { c.generated = GeneratedColumn{pgtest::bin(col("a"), BinaryOp(BinaryOpKind::Add), num(1)), true}; }),
         R"("n" INTEGER GENERATED ALWAYS AS ("a" + 1) STORED)"},
        {"virtual generated column",
         with(column("n"), [](ColumnDef& c) { c.generated = GeneratedColumn{pgtest::func("lower", {col("a")}), false}; }),
         R"("n" TEXT GENERATED ALWAYS AS (lower("a")) VIRTUAL)"},
        {"generated from a JSON path, quotes doubled",
         with(column("city"), [](ColumnDef& c) { c.generated = GeneratedColumn{json_col("doc", {"address", "it's"}), true}; }),
         R"("city" TEXT GENERATED ALWAYS AS ("doc"->'address'->'it''s') STORED)"},
        {"generated from a field: its table is not written",
         with(column("copy"), [](ColumnDef& c) { c.generated = GeneratedColumn{col("a", "t"), false}; }),
         R"("copy" TEXT GENERATED ALWAYS AS ("a") VIRTUAL)"},
    };
    // Each column is rendered through render_column_def alone, with no table around it.
    for (const Case& c : cases) EXPECT_EQ(render_part(c.column, &SqliteRenderer::render_column_def), c.expected) << c.name;

    ColumnDef failing_default = column("a");
    failing_default.default_ = failing_expr();
    ColumnDef failing_generated = column("a");
    failing_generated.generated = GeneratedColumn{failing_expr()};
    // Both a failing default and a failing generated expression fail ADD COLUMN with the
    // expression's own error.
    for (const ColumnDef& c : {failing_default, failing_generated})
        EXPECT_EQ(refusal(S::AddColumn{table("t"), Box<ColumnDef>(c)}), expr_refusal);
}

TEST_F(SqliteSchema, ColumnTypes) {
    struct Case {
        const char* name;
        FieldType field_type;
        std::string expected;
    };
    // Parameters are joined with ", ", and Decimal renders as DECIMAL_TEXT with whichever of
    // precision and scale it has.
    std::vector<Case> cases = {
        {"scalar unchanged", type("timestamptz"), "timestamptz"},
        {"one parameter", FieldType(FieldType::Parameterized{"VARCHAR", {"255"}}), "VARCHAR(255)"},
        {"two parameters", FieldType(FieldType::Parameterized{"NUMERIC", {"10", "2"}}), "NUMERIC(10, 2)"},
        {"decimal with precision and scale", FieldType(FieldType::Decimal{10, 2}), "DECIMAL_TEXT(10, 2)"},
        {"decimal with precision", FieldType(FieldType::Decimal{12, std::nullopt}), "DECIMAL_TEXT(12)"},
        {"decimal alone", FieldType(FieldType::Decimal{}), "DECIMAL_TEXT"},
        {"scale without precision",
         FieldType(FieldType::Decimal{std::nullopt, 2}), "<error: Decimal: decimal scale requires precision>"},
        {"array", FieldType(FieldType::Array(type("BLOB"))), "<error: ArrayType: SQLite does not support array types.>"},
        {"vector", FieldType(FieldType::Vector{3}), "<error: VectorType: SQLite does not support vector types.>"},
        {"custom", FieldType(FieldType::Custom(Opaque<CustomFieldType>())),
         "<error: CustomFieldType: custom field type must be handled by a wrapping renderer>"},
    };
    for (const Case& c : cases) EXPECT_EQ(render_part(c.field_type, &SqliteRenderer::render_column_type), c.expected) << c.name;

    // A refused type fails the statement that holds it.
    EXPECT_EQ(refusal(create_table("t", {column("tags", FieldType(FieldType::Array(type("TEXT"))))})),
              RenderError::unsupported("ArrayType", "SQLite does not support array types."));
}

// --- Table constraints --------------------------------------------------------------------

ReferentialAction action(ReferentialAction::Kind kind, std::optional<std::vector<std::string>> columns = std::nullopt) {
    // A column list that is absent or empty renders as the bare action.
    return ReferentialAction{kind, std::move(columns)};
}

TEST_F(SqliteSchema, TableConstraints) {
    using K = ReferentialAction::Kind;
    // The parent's "main" qualifier and the FULL match type are both dropped, and DEFERRABLE
    // INITIALLY DEFERRED is written last.
    C::ForeignKey full{"fk", {"user_id"}, table("users", "main"), {"id"}, action(K::SetNull), action(K::Cascade),
                       MatchType::Full, DeferrableDef{true, true}};
    C::ForeignKey plain{std::nullopt, {"a", "b"}, table("p"), {"x", "y"}};
    // Setting both flags false writes NOT DEFERRABLE INITIALLY IMMEDIATE explicitly instead of
    // leaving the clause out.
    plain.deferrable = DeferrableDef{false, false};

    struct Case {
        const char* name;
        ConstraintDef constraint;
        std::string expected;
    };
    std::vector<Case> cases = {
        {"primary key, include not written", C::PrimaryKey{"pk", {"a", "b"}, std::vector<std::string>{"c"}},
         R"(CONSTRAINT "pk" PRIMARY KEY ("a", "b"))"},
        // A SQLite foreign key can only name a table of its own schema.
        {"foreign key: unqualified parent, no match type", full,
         R"(CONSTRAINT "fk" FOREIGN KEY ("user_id") REFERENCES "users" ("id") ON DELETE SET NULL ON UPDATE CASCADE DEFERRABLE INITIALLY DEFERRED)"},
        {"foreign key not deferrable", plain,
         R"(FOREIGN KEY ("a", "b") REFERENCES "p" ("x", "y") NOT DEFERRABLE INITIALLY IMMEDIATE)"},
        {"unique: include and nulls setting not written",
         C::Unique{"uq", {"a"}, std::vector<std::string>{"b"}, false}, R"(CONSTRAINT "uq" UNIQUE ("a"))"},
        {"check: no inherit not written", C::Check{"ck", positive("a"), true}, R"(CONSTRAINT "ck" CHECK ("a" > 0))"},
        {"exclusion", C::Exclusion{"ex", "gist", {ExclusionElement{"a", "&&"}}},
         "<error: ExclusionConstraint: SQLite does not support EXCLUDE constraints.>"},
        {"custom", C::Custom(Opaque<CustomConstraint>()),
         "<error: CustomConstraint: custom constraint must be handled by a wrapping renderer>"},
    };
    // Each constraint is rendered through render_constraint alone, with no table around it.
    for (const Case& c : cases) EXPECT_EQ(render_part(c.constraint, &SqliteRenderer::render_constraint), c.expected) << c.name;

    // A CHECK whose condition fails fails the table.
    EXPECT_EQ(refusal(create_table("t", {column("a")},
                                   std::vector<ConstraintDef>{C::Check{"ck", all_of({cmp(failing_expr(), CompareOpKind::Eq, num(1))})}})),
              expr_refusal);
}

TEST_F(SqliteSchema, ReferentialActions) {
    using K = ReferentialAction::Kind;
    struct Case {
        ReferentialAction action;
        std::string expected;
    };
    std::vector<Case> cases = {
        {action(K::NoAction), "NO ACTION"},
        {action(K::Restrict), "RESTRICT"},
        {action(K::Cascade), "CASCADE"},
        {action(K::SetNull), "SET NULL"},
        {action(K::SetDefault), "SET DEFAULT"},
        // An empty list names no column, as an absent one does.
        {action(K::SetNull, std::vector<std::string>{}), "SET NULL"},
        {action(K::SetNull, std::vector<std::string>{"a"}),
         "<error: SetNullColumns: SQLite does not support SET NULL with column list.>"},
        {action(K::SetDefault, std::vector<std::string>{"a"}),
         "<error: SetDefaultColumns: SQLite does not support SET DEFAULT with column list.>"},
    };
    // Each action is checked in both the ON DELETE and the ON UPDATE slot, and it must produce the
    // same text or the same refusal in either.
    for (const Case& c : cases) {
        C::ForeignKey on_delete{std::nullopt, {"a"}, table("p"), {"id"}, c.action};
        C::ForeignKey on_update{std::nullopt, {"a"}, table("p"), {"id"}, std::nullopt, c.action};
        const std::string head = R"(FOREIGN KEY ("a") REFERENCES "p" ("id") )";
        // A refusal is recognized by the "<error" prefix that render_part gives to failed renders.
        const bool refused = c.expected.starts_with("<error");
        EXPECT_EQ(render_part(ConstraintDef(on_delete), &SqliteRenderer::render_constraint),
                  refused ? c.expected : head + "ON DELETE " + c.expected);
        EXPECT_EQ(render_part(ConstraintDef(on_update), &SqliteRenderer::render_constraint),
                  refused ? c.expected : head + "ON UPDATE " + c.expected);
    }
}

// --- Inline values ---------------------------------------------------------------------------

TEST_F(SqliteSchema, ValuesAreInlineLiteralsInEveryParamStyle) {
    S::CreateTable s = create_table("t", {column("a")}, std::vector<ConstraintDef>{C::Check{"ck", positive("n")}});
    s.schema.columns.front().default_ = txt("x");
    // The same DEFAULT and CHECK values must be written inline under every placeholder style, so
    // no style turns them into parameters.
    for (ParamStyle style : {ParamStyle::QMark, ParamStyle::QMarkNumbered, ParamStyle::Dollar, ParamStyle::Format}) {
        auto out = SqliteRenderer(style).render_schema_stmt(s);
        ASSERT_TRUE(out) << out.error().text();
        // Exactly one statement is expected, because this table has no partial constraint or
        // identity seed.
        ASSERT_EQ(out->size(), 1u);
        EXPECT_EQ(out->front().sql, R"(CREATE TABLE "t" ("a" TEXT DEFAULT ('x'), CONSTRAINT "ck" CHECK ("n" > 0)))");
        EXPECT_TRUE(out->front().params.empty());
    }
}

}  // namespace
}  // namespace kestro
