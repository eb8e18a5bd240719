"""Schema mutations on the SQLite generator: CREATE TABLE with identity
columns as AUTOINCREMENT keys, column types (bytea as BLOB, DECIMAL_TEXT),
inline defaults, constraints, partial unique constraints as unique indexes,
indexes, the ALTER forms SQLite has, and the exact refusal of everything
else. Every statement that compiles is run on a real SQLite."""

import datetime
import decimal
import uuid

import pytest

import _sql_core
from orvane_core.common.expressions import Combined, JsonPathText, Now
from orvane_core.common.queries import OrderDirection
from orvane_core.common.schema import (
    AddConstraint,
    AddIndex,
    AddProperty,
    ArrayType,
    BuiltinIndexType,
    CheckConstraint,
    CreateCollation,
    CreateExtension,
    CustomIndexType,
    CustomType,
    DecimalType,
    DeleteConstraint,
    DeleteIndex,
    DeleteProperty,
    DeleteSchema,
    DictType,
    DropExtension,
    ExclusionConstraint,
    ExclusionElement,
    ForeignKeyConstraint,
    IdentityOptions,
    Index,
    IndexColumn,
    NestedType,
    PrimaryKeyConstraint,
    Property,
    ReferentialAction,
    RegisterSchema,
    RemoveCollation,
    RenameProperty,
    RenameSchema,
    ScalarType,
    Schema,
    TruncateSchema,
    UniqueConstraint,
    UpdateProperty,
    ValidateConstraint,
    VectorType,
)
from sqlite_helpers import LITE, C, F, J, L, T, V, connect, expect_feature, where

TEXT = ScalarType.TEXT
INTEGER = ScalarType.INTEGER
APP_T = T("t", "x", "app")  # aliases are never written
PK_ID = PrimaryKeyConstraint("pk", ["id"])


def P(name, type_=TEXT, **options):
    return Property(name, type_, **options)


def table(properties, constraints=None, indexes=None, namespace=None, if_not_exists=False):
    return RegisterSchema(Schema("t", properties, namespace, constraints, indexes), if_not_exists)


def sqls(mutation):
    """The SQL texts of a schema mutation; nothing is ever bound."""
    result = LITE.compile_schema_mutation(mutation)
    assert type(result) is list
    assert all(type(pair) is tuple and pair[1] == [] for pair in result)
    return [sql for sql, _ in result]


def run(statements, setup=()):
    """Runs `setup`, then `statements`, on a fresh SQLite; returns it."""
    db = connect()
    for sql in [*setup, *statements]:
        db.execute(sql)
    return db


# --- CREATE TABLE ------------------------------------------------------------------------

CREATE_TABLES = [
    # An identity column becomes the table's AUTOINCREMENT key; its
    # one-column primary key is not repeated.
    (table([P("id", INTEGER, identity=True), P("name")], [PK_ID]),
     ['CREATE TABLE "t" ("id" integer PRIMARY KEY AUTOINCREMENT, "name" text)']),
    (table([P("name"), P("id", INTEGER, identity=True, required=True)],
           [UniqueConstraint("u", ["name"]), PK_ID]),
     ['CREATE TABLE "t" ("name" text, "id" integer NOT NULL PRIMARY KEY AUTOINCREMENT, '
      'CONSTRAINT "u" UNIQUE ("name"))']),
    # Only a column declared INTEGER is SQLite's rowid. A start above 1 seeds
    # the AUTOINCREMENT counter; the other identity options have no SQLite
    # form.
    (table([P("id", ScalarType.BIGINT, identity=IdentityOptions(always=True, start=10, increment=1))],
           [PK_ID]),
     ['CREATE TABLE "t" ("id" INTEGER PRIMARY KEY AUTOINCREMENT)',
      'INSERT INTO "main"."sqlite_sequence" ("name", "seq") SELECT \'t\', 9 '
      'WHERE NOT EXISTS (SELECT 1 FROM "main"."sqlite_sequence" WHERE "name" = \'t\')']),
    (table([P("id", INTEGER, identity=IdentityOptions(start=1))], [PK_ID]),
     ['CREATE TABLE "t" ("id" integer PRIMARY KEY AUTOINCREMENT)']),
    (table([P("id", CustomType("INT8"), identity=True)], [PK_ID]),
     ['CREATE TABLE "t" ("id" INTEGER PRIMARY KEY AUTOINCREMENT)']),
    (table([P("id", TEXT, identity=False)]), ['CREATE TABLE "t" ("id" text)']),
    (table([P("a"), P("b")], [PrimaryKeyConstraint("pk", ["a", "b"]), UniqueConstraint("u", ["b", "a"])],
           namespace="app", if_not_exists=True),
     ['CREATE TABLE IF NOT EXISTS "app"."t" ("a" text, "b" text, CONSTRAINT "pk" PRIMARY KEY ("a", "b"), '
      'CONSTRAINT "u" UNIQUE ("b", "a"))']),
    # Column options, in SQLite's order; defaults are bracketed literals.
    (table([P("a", db_collation="NOCASE", required=True, default=V("it's")),
            P("b", ScalarType.BYTEA, default=V(b"\x01\xff")),
            P("c", ScalarType.BOOLEAN, default=V(True)),
            P("d", default=Now()),
            P("e", INTEGER, default=Combined(V(1), "+", V(2)))]),
     ['CREATE TABLE "t" ("a" text COLLATE "NOCASE" NOT NULL DEFAULT (\'it\'\'s\'), '
      '"b" BLOB DEFAULT (X\'01ff\'), "c" boolean DEFAULT (1), "d" text DEFAULT (datetime(\'now\')), '
      '"e" integer DEFAULT (1 + 2))']),
    # Generated columns are stored; a path is written with -> for each key.
    (table([P("n", INTEGER), P("data", DictType()),
            P("twice", INTEGER, generated=Combined(F("n"), "*", V(2))),
            P("city", generated=F("data.address.it's")),
            P("name", generated=JsonPathText(F("data.name")))]),
     ['CREATE TABLE "t" ("n" integer, "data" jsonb, "twice" integer GENERATED ALWAYS AS ("n" * 2) STORED, '
      '"city" text GENERATED ALWAYS AS ("data"->\'address\'->\'it\'\'s\') STORED, '
      '"name" text GENERATED ALWAYS AS ("data"->>\'name\') STORED)']),
    # A foreign key names its table unqualified: SQLite looks for it in the
    # referencing table's schema.
    (table([P("a")], [ForeignKeyConstraint("fk", ["a"], T("p", namespace="app"), ["id"],
                                           ReferentialAction.CASCADE, ReferentialAction.SET_NULL)]),
     ['CREATE TABLE "t" ("a" text, CONSTRAINT "fk" FOREIGN KEY ("a") REFERENCES "p" ("id") '
      'ON DELETE CASCADE ON UPDATE SET NULL)']),
    (table([P("a")], [ForeignKeyConstraint("fk", ["a"], T("p"), ["id"], ReferentialAction.RESTRICT,
                                           ReferentialAction.SET_DEFAULT)]),
     ['CREATE TABLE "t" ("a" text, CONSTRAINT "fk" FOREIGN KEY ("a") REFERENCES "p" ("id") '
      'ON DELETE RESTRICT ON UPDATE SET DEFAULT)']),
    (table([P("a")], [ForeignKeyConstraint("fk", ["a"], T("p"), ["id"])]),
     ['CREATE TABLE "t" ("a" text, CONSTRAINT "fk" FOREIGN KEY ("a") REFERENCES "p" ("id") '
      'ON DELETE NO ACTION ON UPDATE NO ACTION)']),
    # A unique constraint with a condition is a partial unique index after
    # the table, in the table's schema.
    (table([P("a"), P("b")], [UniqueConstraint("u_partial", ["a"], where(C(F("b"), L.EQ, V("x")))),
                              UniqueConstraint("u", ["b"])], namespace="app", if_not_exists=True),
     ['CREATE TABLE IF NOT EXISTS "app"."t" ("a" text, "b" text, CONSTRAINT "u" UNIQUE ("b"))',
      'CREATE UNIQUE INDEX IF NOT EXISTS "app"."u_partial" ON "t" ("a") WHERE "b" = \'x\'']),
    # Indexes follow the table. SQLite has no index methods, operator
    # classes or storage parameters; an empty INCLUDE list is no INCLUDE.
    (table([P("a"), P("b")], namespace="app", if_not_exists=True, indexes=[
        Index("i1", [IndexColumn("a"), IndexColumn("b", OrderDirection.DESC, "text_ops")], unique=True,
              index_type=BuiltinIndexType.GIN, condition=where(C(F("a"), L.GT, V(1))),
              parameters={"fillfactor": "70"}),
        Index("i2", [IndexColumn("b")], index_type=CustomIndexType("hnsw"), include=[])]),
     ['CREATE TABLE IF NOT EXISTS "app"."t" ("a" text, "b" text)',
      'CREATE UNIQUE INDEX IF NOT EXISTS "app"."i1" ON "t" ("a" ASC, "b" DESC) WHERE "a" > 1',
      'CREATE INDEX IF NOT EXISTS "app"."i2" ON "t" ("b" ASC)']),
    (table([P("a")], indexes=[Index("i", [IndexColumn("a")])]),
     ['CREATE TABLE "t" ("a" text)', 'CREATE INDEX "i" ON "t" ("a" ASC)']),
]


@pytest.mark.parametrize(("mutation", "statements"), CREATE_TABLES)
def test_create_table(mutation, statements):
    assert sqls(mutation) == statements
    run(statements)


def test_table_of_constraints_only():
    # No leading comma (SQLite itself wants at least one column).
    assert sqls(table([], [CheckConstraint("ck", where(C(F("a"), L.GT, V(0))))])) == [
        'CREATE TABLE "t" (CONSTRAINT "ck" CHECK ("a" > 0))']


# --- Column types ------------------------------------------------------------------------

COLUMN_TYPES = [
    (ScalarType.BYTEA, "BLOB"),
    (CustomType("ByTeA"), "BLOB"),
    (CustomType("BYTEA", {}), "BLOB"),
    (CustomType("bytea", {"n": 1}), "bytea(1)"),
    (CustomType("byteas"), "byteas"),
    (DecimalType(10, 2), "DECIMAL_TEXT(10, 2)"),
    (DecimalType(10), "DECIMAL_TEXT(10)"),
    (DecimalType(), "DECIMAL_TEXT"),
    (DictType(), "jsonb"),
    (NestedType(), "jsonb"),
    (ScalarType.DOUBLE, "double precision"),
    (CustomType("varchar", {"length": 255}), "varchar(255)"),
    (CustomType("numeric", {"p": 10, "s": 2}), "numeric(10, 2)"),
]


@pytest.mark.parametrize(("field_type", "sql_type"), COLUMN_TYPES)
def test_column_types(field_type, sql_type):
    added = f'ALTER TABLE "t" ADD COLUMN "c" {sql_type}'
    created = f'CREATE TABLE "t" ("c" {sql_type})'
    assert sqls(AddProperty(T(), P("c", field_type))) == [added]
    assert sqls(table([P("c", field_type)])) == [created]
    run([added], setup=['CREATE TABLE "t" ("a")'])
    run([created])


INLINE_DEFAULTS = [
    # (default, literal, the value SQLite fills in)
    (V(1.5), "1.5", 1.5),
    (V(-3), "-3", -3),
    (V(False), "0", 0),
    (V(None), "NULL", None),
    (V(float("nan")), "NULL", None),
    (V(float("inf")), "9e999", float("inf")),
    (V(2**63), "'9223372036854775808'", "9223372036854775808"),
    (V("it's 50%"), "'it''s 50%'", "it's 50%"),
    (V(decimal.Decimal("1.50")), "'1.50'", "1.50"),
    (V(datetime.date(2024, 1, 2)), "'2024-01-02'", "2024-01-02"),
    (V(datetime.datetime(2024, 1, 2, 3, 4, 5)), "'2024-01-02T03:04:05+00:00'", "2024-01-02T03:04:05+00:00"),
    (V(uuid.UUID(int=1)), "'00000000-0000-0000-0000-000000000001'", "00000000-0000-0000-0000-000000000001"),
    (V(datetime.timedelta(days=1, seconds=5)), "'1 days 5 seconds'", "1 days 5 seconds"),
    (V(bytearray(b"\x00\xab")), "X'00ab'", b"\x00\xab"),
    (J({"a": "it's"}), "'{\"a\":\"it''s\"}'", '{"a":"it\'s"}'),
    # A list is one JSON text; bytes inside it are null.
    (V([1, "a", None, b"x", [2], 'q"\\\n']), '\'[1, "a", null, null, [2], "q\\"\\\\\\n"]\'',
     '[1, "a", null, null, [2], "q\\"\\\\\\n"]'),
]


@pytest.mark.parametrize(("default", "literal", "stored"), INLINE_DEFAULTS)
def test_defaults_are_inline_literals(default, literal, stored):
    # A BLOB column stores every value as it is given.
    statement = f'ALTER TABLE "t" ADD COLUMN "c" BLOB DEFAULT ({literal})'
    assert sqls(AddProperty(T(), P("c", ScalarType.BYTEA, default=default))) == [statement]
    db = run([statement, 'INSERT INTO "t" DEFAULT VALUES'], setup=['CREATE TABLE "t" ("a")'])
    assert db.execute('SELECT "c" FROM "t"').fetchall() == [(stored,)]


# --- ALTER and the other statements ------------------------------------------------------

EXISTING = ['CREATE TABLE "t" ("a", "b")', 'CREATE TABLE "app"."t" ("a", "b")',
            'CREATE INDEX "app"."ix" ON "t" ("a")', 'CREATE INDEX "ix" ON "t" ("b")']

STATEMENTS = [
    # Cascade, restart-identity, concurrency and column existence checks have
    # no SQLite form.
    (DeleteSchema(APP_T, if_exists=True, cascade=True), 'DROP TABLE IF EXISTS "app"."t"'),
    (DeleteSchema(T()), 'DROP TABLE "t"'),
    (RenameSchema(APP_T, 'u"v'), 'ALTER TABLE "app"."t" RENAME TO "u""v"'),
    (TruncateSchema(APP_T, cascade=True), 'DELETE FROM "app"."t"'),
    (AddProperty(APP_T, P("blob", ScalarType.BYTEA, required=True, default=V(b"\x01"))),
     'ALTER TABLE "app"."t" ADD COLUMN "blob" BLOB NOT NULL DEFAULT (X\'01\')'),
    (AddProperty(T(), P("g", INTEGER, generated=Combined(F("a"), "+", V(1)))),
     'ALTER TABLE "t" ADD COLUMN "g" integer GENERATED ALWAYS AS ("a" + 1) STORED'),
    (DeleteProperty(APP_T, "b"), 'ALTER TABLE "app"."t" DROP COLUMN "b"'),
    (RenameProperty(APP_T, "a", 'b"c'), 'ALTER TABLE "app"."t" RENAME COLUMN "a" TO "b""c"'),
    (AddIndex(APP_T, Index("i", [IndexColumn("a", OrderDirection.DESC)]), if_not_exists=True, concurrent=True),
     'CREATE INDEX IF NOT EXISTS "app"."i" ON "t" ("a" DESC)'),
    (AddIndex(T(), Index("i", [IndexColumn("a"), IndexColumn("b")], unique=True,
                         condition=where(C(F("b"), L.STARTSWITH, V("50%"))))),
     'CREATE UNIQUE INDEX "i" ON "t" ("a" ASC, "b" ASC) WHERE glob(\'50%*\', CAST("b" AS text)) = 1'),
    # An index lives in its table's schema.
    (DeleteIndex(APP_T, "ix", if_exists=True, concurrent=True), 'DROP INDEX IF EXISTS "app"."ix"'),
    (DeleteIndex(T(), "ix"), 'DROP INDEX "ix"'),
]


@pytest.mark.parametrize(("mutation", "statement"), STATEMENTS)
def test_other_statements(mutation, statement):
    assert sqls(mutation) == [statement]
    run([statement], setup=EXISTING)


# --- AUTOINCREMENT counters --------------------------------------------------------------

def keys_after(db, name, rows=2):
    """Inserts `rows` rows into table `name` and returns the keys they get."""
    for _ in range(rows):
        db.execute(f'INSERT INTO {name} DEFAULT VALUES')
    return [key for (key,) in db.execute(f'SELECT "id" FROM {name} ORDER BY "id"')]


@pytest.mark.parametrize("if_not_exists", [False, True])
@pytest.mark.parametrize("namespace", [None, "app"])
def test_identity_start_numbers_the_first_row(namespace, if_not_exists):
    create = table([P("id", INTEGER, identity=IdentityOptions(start=100))], [PK_ID], namespace=namespace,
                   if_not_exists=if_not_exists)
    name = '"app"."t"' if namespace else '"t"'
    db = run(sqls(create))
    assert keys_after(db, name) == [100, 101]
    if if_not_exists:
        # Run again on the table in use: its counter is not seeded twice.
        for sql in sqls(create):
            db.execute(sql)
        assert keys_after(db, name, 1) == [100, 101, 102]
        counters = db.execute(f'SELECT COUNT(*) FROM "{namespace or "main"}".sqlite_sequence').fetchall()
        assert counters == [(1,)]


@pytest.mark.parametrize("autoincrement", [True, False])
@pytest.mark.parametrize("namespace", [None, "app"])
def test_truncate_restarting_identity_restarts_the_keys(namespace, autoincrement):
    name = '"app"."t"' if namespace else '"t"'
    key = "INTEGER PRIMARY KEY AUTOINCREMENT" if autoincrement else "INTEGER PRIMARY KEY"
    # A schema without any AUTOINCREMENT table has no sqlite_sequence yet.
    db = run([f'CREATE TABLE {name} ("id" {key})'])
    assert keys_after(db, name) == [1, 2]
    statements = sqls(TruncateSchema(T("t", namespace=namespace), restart_identity=True))
    assert statements[0] == f"DELETE FROM {name}"
    for sql in statements:
        db.execute(sql)
    assert keys_after(db, name) == [1, 2]
    # Without restart_identity the counter goes on.
    for sql in sqls(TruncateSchema(T("t", namespace=namespace))):
        db.execute(sql)
    assert keys_after(db, name) == ([3, 4] if autoincrement else [1, 2])


def test_truncate_leaves_other_counters_and_tables_alone():
    db = run(['CREATE TABLE "t" ("id" INTEGER PRIMARY KEY AUTOINCREMENT)',
              'CREATE TABLE "u" ("id" INTEGER PRIMARY KEY AUTOINCREMENT)'])
    keys_after(db, '"t"')
    keys_after(db, '"u"')
    for sql in sqls(TruncateSchema(T("t"), restart_identity=True)):
        db.execute(sql)
    assert keys_after(db, '"t"', 1) == [1]
    assert keys_after(db, '"u"', 1) == [1, 2, 3]
    assert db.execute("SELECT name FROM sqlite_schema WHERE type = 'table' ORDER BY name").fetchall() == [
        ("sqlite_sequence",), ("t",), ("u",)]


# --- Refusals ----------------------------------------------------------------------------

REBUILD = "Use the 12-step table rebuild procedure."
NOT_PK = ("IdentityColumn: SQLite requires identity columns to be PRIMARY KEY. "
          "Add a PrimaryKey constraint for this column.")
IDENTITY = P("id", INTEGER, identity=True)
UNIQUE_A = UniqueConstraint("u", ["a"])

REFUSALS = [
    # Identity columns.
    (table([IDENTITY]), NOT_PK),
    (table([IDENTITY, P("k")], [PrimaryKeyConstraint("pk", ["k"])]), NOT_PK),
    (table([IDENTITY, P("id2", INTEGER, identity=True)], [PK_ID]), NOT_PK),
    (table([IDENTITY, P("k")], [PrimaryKeyConstraint("pk", ["id", "k"])]),
     "IdentityColumn: SQLite supports AUTOINCREMENT only on a single-column PRIMARY KEY. "
     "Make the identity column the only PrimaryKey column."),
    (table([P("id", TEXT, identity=True)], [PK_ID]),
     "IdentityColumn: SQLite supports AUTOINCREMENT only on an integer column."),
    (table([P("id", INTEGER, identity=True, generated=V(1))], [PK_ID]),
     "IdentityColumn: SQLite does not allow a generated column as PRIMARY KEY."),
    (table([P("id", INTEGER, identity=IdentityOptions(start=100, increment=10))], [PK_ID]),
     "IdentityColumn: SQLite's AUTOINCREMENT always counts up by 1; an identity increment of 10 "
     "cannot be written."),
    (table([P("id", INTEGER, identity=IdentityOptions(start=0))], [PK_ID]),
     "IdentityColumn: SQLite's AUTOINCREMENT numbers rows from 1 upward; an identity start of 0 "
     "cannot be written."),
    # Types and constraints SQLite lacks; an array of bytea is still an array.
    (table([P("a", DecimalType(scale=2))]), "Decimal: decimal scale requires precision"),
    (table([P("a", ArrayType(TEXT))]), "ArrayType: SQLite does not support array types."),
    (table([P("a", ArrayType(ArrayType(ScalarType.BYTEA)))]), "ArrayType: SQLite does not support array types."),
    (AddProperty(T(), P("a", ArrayType(ScalarType.BYTEA))), "ArrayType: SQLite does not support array types."),
    (table([P("a", VectorType(3))]), "VectorType: SQLite does not support vector types."),
    (AddProperty(T(), P("a", VectorType(3))), "VectorType: SQLite does not support vector types."),
    (table([P("a")], [ExclusionConstraint("ex", [ExclusionElement("a", "=")])]),
     "ExclusionConstraint: SQLite does not support EXCLUDE constraints."),
    # Alterations SQLite cannot make in place. UpdateProperty gives three
    # statements; the first is refused.
    (UpdateProperty(T(), P("a", INTEGER)),
     f"AlterColumnType: SQLite does not support ALTER COLUMN TYPE. {REBUILD}"),
    (UpdateProperty(T(), P("a", ScalarType.BYTEA, required=True)),
     f"AlterColumnType: SQLite does not support ALTER COLUMN TYPE. {REBUILD}"),
    (AddConstraint(T(), UNIQUE_A), f"AddConstraint: SQLite does not support ADD CONSTRAINT. {REBUILD}"),
    (AddConstraint(T(), ExclusionConstraint("ex", [ExclusionElement("a", "=")])),
     f"AddConstraint: SQLite does not support ADD CONSTRAINT. {REBUILD}"),
    (DeleteConstraint(T(), "u"), f"DropConstraint: SQLite does not support DROP CONSTRAINT. {REBUILD}"),
    (ValidateConstraint(T(), "u"), "ValidateConstraint: SQLite does not support VALIDATE CONSTRAINT."),
    (CreateExtension("vector", if_not_exists=True), "CreateExtension: SQLite does not support extensions."),
    (DropExtension("vector"), "DropExtension: SQLite does not support extensions."),
    (CreateCollation("c", "en"),
     "CreateCollation: SQLite does not support CREATE COLLATION. Use sqlite3_create_collation() C API instead."),
    (RemoveCollation("c", if_exists=True), "DropCollation: SQLite does not support DROP COLLATION."),
]


@pytest.mark.parametrize(("mutation", "message"), REFUSALS)
def test_refusals(mutation, message):
    expect_feature(message, LITE.compile_schema_mutation, mutation)


def include_refusal(index, include):
    return (f"SQLite has no INCLUDE (covering index) support; index '{index}' declares include={include}, "
            "which would be silently dropped instead of rendered")


INCLUDES = [
    (table([P("a"), P("b")], indexes=[Index("ix_a", [IndexColumn("a")], include=["a", "b"])]),
     include_refusal("ix_a", 'Some(["a", "b"])')),
    (AddIndex(T(), Index("ix", [IndexColumn("a")], include=("x",))), include_refusal("ix", 'Some(["x"])')),
    (AddIndex(T(), Index("ix", [IndexColumn("a")], include=['b"c', "d\\e", "f\ng"])),
     include_refusal("ix", 'Some(["b\\"c", "d\\\\e", "f\\ng"])')),
    # Every statement is lowered before any is rendered: the INCLUDE is
    # reported, not the array column the renderer would refuse.
    (table([P("a", ArrayType(TEXT))], indexes=[Index("ix", [IndexColumn("a")], include=["a"])]),
     include_refusal("ix", 'Some(["a"])')),
]


@pytest.mark.parametrize(("mutation", "message"), INCLUDES)
def test_include_lists_are_refused(mutation, message):
    expect_feature(message, LITE.compile_schema_mutation, mutation)


def test_extraction_errors_come_before_refusals():
    with pytest.raises(_sql_core.InvalidValueError) as caught:
        LITE.compile_schema_mutation(CreateCollation("c", "en", "glibc"))
    assert caught.value.args == ("Invalid value: Invalid collation provider: 'glibc'",)
