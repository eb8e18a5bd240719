"""Schema mutations on PostgreSQL: every mutation class, column types and
options, constraints, indexes, and the validations of names and options
that DDL writes as bare words."""

from enum import Enum

import pytest

import _sql_core
from _sql_core import SqlGenerator
from expr_helpers import F, V, recorder, where
from orvane_core.common.conditions import Condition, FieldLookup
from orvane_core.common.expressions import Combined, Func, Now
from orvane_core.common.queries import OrderDirection, SchemaReference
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

INVALID = _sql_core.InvalidValueError
FEATURE = _sql_core.UnsupportedFeatureError

PG = SqlGenerator("postgresql", param_style="dollar")
T = SchemaReference("t")
APP_T = SchemaReference("t", alias="x", namespace="app")  # aliases are never written

# ScalarType values the host enumeration does not carry (letter case,
# aliases); only the class name and `value` are read.
OddScalar = Enum("ScalarType", {n: n for n in
                                ["BIGINT", "Integer", "int", "float", "decimal", "DOUBLE PRECISION",
                                 "Numeric", "SmallInt", "REAL", "serial", "TEXT"]})


def sqls(mutation):
    """The SQL texts of a schema mutation; schema statements bind nothing."""
    result = PG.compile_schema_mutation(mutation)
    assert type(result) is list
    assert all(type(pair) is tuple and pair[1] == [] for pair in result)
    return [sql for sql, _ in result]


def expect_error(error, message, mutation):
    with pytest.raises(error) as caught:
        PG.compile_schema_mutation(mutation)
    assert type(caught.value) is error
    assert caught.value.args == (message,)


def invalid(message):
    return "Invalid value: " + message


def bad_identifier(what, text):
    return invalid(f"Invalid {what}: '{text}' "
                   "(expected a bare identifier matching ^[A-Za-z_][A-Za-z0-9_]*$)")


def bad_parameter(text):
    return invalid(f"Invalid index parameter value: '{text}' "
                   "(expected letters, digits, '_', '.', or '-' only)")


# --- One statement per mutation ------------------------------------------------------

SINGLE = [
    (DeleteSchema(T), 'DROP TABLE "t"'),
    (DeleteSchema(APP_T, if_exists=True, cascade=True), 'DROP TABLE IF EXISTS "app"."t" CASCADE'),
    (RenameSchema(APP_T, "t2"), 'ALTER TABLE "app"."t" RENAME TO "t2"'),
    (TruncateSchema(T), 'TRUNCATE TABLE "t"'),
    (TruncateSchema(T, restart_identity=True, cascade=True),
     'TRUNCATE TABLE "t" RESTART IDENTITY CASCADE'),
    (AddProperty(APP_T, Property("age", ScalarType.INTEGER)),
     'ALTER TABLE "app"."t" ADD COLUMN "age" integer'),
    # Never IF EXISTS or CASCADE.
    (DeleteProperty(T, "age"), 'ALTER TABLE "t" DROP COLUMN "age"'),
    (RenameProperty(T, "a", 'b"c'), 'ALTER TABLE "t" RENAME COLUMN "a" TO "b""c"'),
    (DeleteConstraint(T, "uq"), 'ALTER TABLE "t" DROP CONSTRAINT "uq"'),
    (ValidateConstraint(APP_T, "fk"), 'ALTER TABLE "app"."t" VALIDATE CONSTRAINT "fk"'),
    (DeleteIndex(APP_T, "ix"), 'DROP INDEX "app"."ix"'),
    (DeleteIndex(T, "ix", if_exists=True, concurrent=True), 'DROP INDEX CONCURRENTLY IF EXISTS "ix"'),
    (CreateExtension("vector"), 'CREATE EXTENSION "vector"'),
    (CreateExtension("vector", if_not_exists=True, schema_name="ext", version="0.7.0", cascade=True),
     'CREATE EXTENSION IF NOT EXISTS "vector" SCHEMA "ext" VERSION \'0.7.0\' CASCADE'),
    (DropExtension("vector"), 'DROP EXTENSION "vector"'),
    (DropExtension("vector", if_exists=True, cascade=True), 'DROP EXTENSION IF EXISTS "vector" CASCADE'),
    # IF NOT EXISTS is always written; the provider is kept as given.
    (CreateCollation("german_ci", "de-DE-u-ks-level2", "icu", False),
     'CREATE COLLATION IF NOT EXISTS "german_ci" '
     "(LOCALE = 'de-DE-u-ks-level2', PROVIDER = icu, DETERMINISTIC = FALSE)"),
    (CreateCollation("c", "C", "ICU", True),
     'CREATE COLLATION IF NOT EXISTS "c" (LOCALE = \'C\', PROVIDER = ICU, DETERMINISTIC = TRUE)'),
    (CreateCollation("c", "C", "LibC", True),
     'CREATE COLLATION IF NOT EXISTS "c" (LOCALE = \'C\', PROVIDER = LibC, DETERMINISTIC = TRUE)'),
    (CreateCollation("c", "C.UTF-8", "builtin", True),
     'CREATE COLLATION IF NOT EXISTS "c" (LOCALE = \'C.UTF-8\', PROVIDER = builtin, '
     "DETERMINISTIC = TRUE)"),
    (RemoveCollation("german_ci"), 'DROP COLLATION "german_ci"'),
    (RemoveCollation("german_ci", if_exists=True), 'DROP COLLATION IF EXISTS "german_ci"'),
]


@pytest.mark.parametrize(("mutation", "sql"), SINGLE)
def test_single_statement_mutations(mutation, sql):
    assert sqls(mutation) == [sql]


def test_every_generator_style_gives_the_same_ddl():
    for style in ("dollar", "format", "qmark"):
        result = SqlGenerator("postgresql", param_style=style).compile_schema_mutation(
            DeleteSchema(T, if_exists=True))
        assert result == [('DROP TABLE IF EXISTS "t"', [])]


# --- Column types ----------------------------------------------------------------------

COLUMN_TYPES = [
    (ScalarType.TIMESTAMPTZ, "timestamptz"),
    (ScalarType.DOUBLE, "double precision"),
    (OddScalar.TEXT, "TEXT"),  # written as given
    (ArrayType(ScalarType.TEXT), "text[]"),
    (ArrayType(ArrayType(ScalarType.INTEGER)), "integer[][]"),
    (VectorType(1536), "VECTOR(1536)"),
    (DecimalType(), "NUMERIC"),
    (DecimalType(12), "NUMERIC(12)"),
    (DecimalType(12, 4), "NUMERIC(12, 4)"),
    (CustomType("varchar", {"length": 255}), "varchar(255)"),
    (CustomType("numeric", {"precision": 10, "scale": 2}), "numeric(10, 2)"),
    (CustomType("varchar", {}), "varchar"),
    (CustomType("citext"), "citext"),
    (ArrayType(CustomType("varchar", {"n": 3})), "varchar(3)[]"),
    (NestedType(), "jsonb"),
    (DictType(), "jsonb"),
]


@pytest.mark.parametrize(("field_type", "sql_type"), COLUMN_TYPES)
def test_column_types(field_type, sql_type):
    assert sqls(AddProperty(T, Property("c", field_type))) == [
        f'ALTER TABLE "t" ADD COLUMN "c" {sql_type}']


class Obj:
    """An object with just the given attributes."""

    def __init__(self, **attrs):
        self.__dict__.update(attrs)


COLUMN_TYPE_ERRORS = [
    ("text", ValueError, "Unsupported FieldType: str"),
    (None, ValueError, "Unsupported FieldType: NoneType"),
    (ArrayType(OrderDirection.ASC), ValueError, "Unsupported FieldType: OrderDirection"),
    (CustomType("varchar", [("length", 3)]), TypeError, "'list' object cannot be converted to 'PyDict'"),
    (CustomType("varchar", {1: 3}), TypeError, "'int' object cannot be converted to 'PyString'"),
    (CustomType(None), TypeError, "'NoneType' object cannot be converted to 'PyString'"),
    (VectorType("3"), TypeError, "'str' object cannot be interpreted as an integer"),
]


@pytest.mark.parametrize(("field_type", "error", "message"), COLUMN_TYPE_ERRORS)
def test_column_type_errors(field_type, error, message):
    expect_error(error, message, AddProperty(T, Property("c", field_type)))


@pytest.mark.parametrize("decimal", [DecimalType(-1), DecimalType(2, 2**32)])
def test_decimal_bounds_are_unsigned_32_bit(decimal):
    with pytest.raises(OverflowError):
        PG.compile_schema_mutation(AddProperty(T, Property("c", decimal)))


def test_decimal_scale_without_precision_is_refused_by_the_renderer():
    expect_error(FEATURE, "Unsupported feature: Decimal: decimal scale requires precision",
                 AddProperty(T, Property("c", DecimalType(scale=2))))


def test_deeply_nested_array_type_is_a_recursion_error_not_a_crash():
    field_type = ScalarType.TEXT
    for _ in range(100_000):
        field_type = ArrayType(field_type)
    with pytest.raises(RecursionError):
        PG.compile_schema_mutation(AddProperty(T, Property("c", field_type)))


# --- Column options ------------------------------------------------------------------

COLUMN_OPTIONS = [
    (Property("c", ScalarType.TEXT, required=True), '"c" text NOT NULL'),
    (Property("c", ScalarType.TEXT, db_collation="de-x-icu"), '"c" text COLLATE "de-x-icu"'),
    (Property("id", ScalarType.BIGINT, required=True, identity=True),
     '"id" bigint NOT NULL GENERATED BY DEFAULT AS IDENTITY'),
    (Property("id", ScalarType.BIGINT, identity=False), '"id" bigint'),
    # Defaults are written as literals, never bound.
    (Property("c", ScalarType.TEXT, default=V("it's")), '"c" text DEFAULT \'it\'\'s\''),
    (Property("c", ScalarType.BOOLEAN, required=True, default=V(True)),
     '"c" boolean NOT NULL DEFAULT TRUE'),
    (Property("c", ScalarType.TEXT, default=V(None)), '"c" text DEFAULT NULL'),
    (Property("c", ScalarType.TIMESTAMPTZ, default=Now()), '"c" timestamptz DEFAULT now()'),
    (Property("c", ScalarType.UUID, default=Func("gen_random_uuid")),
     '"c" uuid DEFAULT gen_random_uuid()'),
    (Property("total", ScalarType.NUMERIC, generated=Combined(F("price"), "*", V(2))),
     '"total" numeric GENERATED ALWAYS AS ("price" * 2) STORED'),
    (Property("id", ScalarType.BIGINT, identity=IdentityOptions(always=True, start=10)),
     '"id" bigint GENERATED ALWAYS AS IDENTITY (START WITH 10)'),
    (Property("id", ScalarType.BIGINT, identity=IdentityOptions(
        start=-5, increment=2, min_value=-10, max_value=2**63 - 1, cycle=True, cache=20)),
     '"id" bigint GENERATED BY DEFAULT AS IDENTITY (START WITH -5 INCREMENT BY 2 MINVALUE -10 '
     "MAXVALUE 9223372036854775807 CYCLE CACHE 20)"),
    (Property("id", ScalarType.BIGINT, identity=IdentityOptions(cycle=True)),
     '"id" bigint GENERATED BY DEFAULT AS IDENTITY (CYCLE)'),
    (Property("id", ScalarType.BIGINT, identity=IdentityOptions()),
     '"id" bigint GENERATED BY DEFAULT AS IDENTITY'),
    # Identity options are read leniently: missing attributes (no `cache`
    # here) and values of the wrong type count as not given.
    (Property("id", ScalarType.BIGINT, identity=Obj(always=True, start=1000, increment=None,
                                                    min_value=None, max_value=None, cycle=False)),
     '"id" bigint GENERATED ALWAYS AS IDENTITY (START WITH 1000)'),
    (Property("id", ScalarType.BIGINT, identity=Obj(always=1, start="1", increment=2.0,
                                                    min_value=2**64, cycle="yes", cache=5)),
     '"id" bigint GENERATED BY DEFAULT AS IDENTITY (CACHE 5)'),
    (Property("id", ScalarType.BIGINT, identity=Obj()),
     '"id" bigint GENERATED BY DEFAULT AS IDENTITY'),
]


@pytest.mark.parametrize(("prop", "column_sql"), COLUMN_OPTIONS)
def test_column_options(prop, column_sql):
    assert sqls(AddProperty(T, prop)) == [f'ALTER TABLE "t" ADD COLUMN {column_sql}']


class NoIdentity:
    """A property whose identity attribute cannot be read."""

    name = "c"
    type = ScalarType.TEXT
    required = False
    default = None
    generated = None
    db_collation = None

    @property
    def identity(self):
        raise RuntimeError("not available")


def test_unreadable_identity_means_no_identity():
    assert sqls(AddProperty(T, NoIdentity())) == ['ALTER TABLE "t" ADD COLUMN "c" text']


PROPERTY_ERRORS = [
    (Property("c", ScalarType.TEXT, default="x"), ValueError, "Unsupported expression type: str"),
    (Property("c", ScalarType.TEXT, generated=F), ValueError,
     "Unsupported expression type: function"),
    (Property(1, ScalarType.TEXT), TypeError, "'int' object cannot be converted to 'PyString'"),
    (Property("c", ScalarType.TEXT, required=1), TypeError,
     "'int' object cannot be converted to 'PyBool'"),
    (Property("c", ScalarType.TEXT, db_collation=b"C"), TypeError,
     "'bytes' object cannot be converted to 'PyString'"),
    (Obj(name="c"), AttributeError, "'Obj' object has no attribute 'type'"),
]


@pytest.mark.parametrize(("prop", "error", "message"), PROPERTY_ERRORS)
def test_property_errors(prop, error, message):
    expect_error(error, message, AddProperty(T, prop))


# --- Constraints ---------------------------------------------------------------------

REF = SchemaReference("users", alias="u", namespace="public")

CONSTRAINTS = [
    (PrimaryKeyConstraint("pk_t", ["id"]), 'CONSTRAINT "pk_t" PRIMARY KEY ("id")'),
    (PrimaryKeyConstraint("pk_t", ("a", "b")), 'CONSTRAINT "pk_t" PRIMARY KEY ("a", "b")'),
    (UniqueConstraint("uq_t", ["email"]), 'CONSTRAINT "uq_t" UNIQUE ("email")'),
    (ForeignKeyConstraint("fk_t", ["user_id"], REF, ["id"]),
     'CONSTRAINT "fk_t" FOREIGN KEY ("user_id") REFERENCES "public"."users" ("id") '
     "ON DELETE NO ACTION ON UPDATE NO ACTION"),
    (ExclusionConstraint("ex_t", [ExclusionElement("room", "="), ExclusionElement("during", "&&")]),
     'CONSTRAINT "ex_t" EXCLUDE USING gist ("room" WITH =, "during" WITH &&)'),
    # The method is checked ignoring case and kept as given.
    (ExclusionConstraint("ex_t", [ExclusionElement("during", "-|-")], "GiST"),
     'CONSTRAINT "ex_t" EXCLUDE USING GiST ("during" WITH -|-)'),
    # The renderer writes WITH itself, so a prefixed operator loses its prefix.
    (ExclusionConstraint("ex_t", [ExclusionElement("during", "WITH &&")], "spgist"),
     'CONSTRAINT "ex_t" EXCLUDE USING spgist ("during" WITH &&)'),
]


ADULT = where(Condition(F("age"), FieldLookup.GTE, V(18)))
LIVE = where(Condition(F("deleted_at"), FieldLookup.ISNULL, V(True)))

CONSTRAINTS += [
    (CheckConstraint("ck_adult", ADULT), 'CONSTRAINT "ck_adult" CHECK ("age" >= 18)'),
    (ExclusionConstraint("ex_t", [ExclusionElement("during", "&&")], condition=LIVE),
     'CONSTRAINT "ex_t" EXCLUDE USING gist ("during" WITH &&) WHERE ("deleted_at" IS NULL)'),
]


@pytest.mark.parametrize(("constraint", "sql"), CONSTRAINTS)
def test_constraints(constraint, sql):
    assert sqls(AddConstraint(T, constraint)) == [f'ALTER TABLE "t" ADD {sql}']
    assert sqls(AddConstraint(T, constraint, not_valid=True)) == [
        f'ALTER TABLE "t" ADD {sql} NOT VALID']


@pytest.mark.parametrize(("action", "sql"), [
    (ReferentialAction.NO_ACTION, "NO ACTION"),
    (ReferentialAction.RESTRICT, "RESTRICT"),
    (ReferentialAction.CASCADE, "CASCADE"),
    (ReferentialAction.SET_NULL, "SET NULL"),
    (ReferentialAction.SET_DEFAULT, "SET DEFAULT"),
])
def test_referential_actions(action, sql):
    on_delete = ForeignKeyConstraint("fk", ["a"], SchemaReference("p"), ["id"], on_delete=action)
    on_update = ForeignKeyConstraint("fk", ["a"], SchemaReference("p"), ["id"], on_update=action)
    head = 'ALTER TABLE "t" ADD CONSTRAINT "fk" FOREIGN KEY ("a") REFERENCES "p" ("id")'
    assert sqls(AddConstraint(T, on_delete)) == [f"{head} ON DELETE {sql} ON UPDATE NO ACTION"]
    assert sqls(AddConstraint(T, on_update)) == [f"{head} ON DELETE NO ACTION ON UPDATE {sql}"]


@pytest.mark.parametrize("not_valid", [False, True])
def test_partial_unique_constraint_becomes_a_unique_index(not_valid):
    constraint = UniqueConstraint("uq_users_email_live", ["email", "org"], condition=LIVE)
    assert sqls(AddConstraint(APP_T, constraint, not_valid=not_valid)) == [
        'CREATE UNIQUE INDEX "uq_users_email_live" ON "app"."t" ("email", "org") '
        'WHERE "deleted_at" IS NULL']


Referential = Enum("Referential", {"CASCADE": "CASCADE", "SET_NULL": "set null"})

EXCLUSION_OPERATORS = ["=", "<", ">", "<>", "!=", "<=", ">=", "&&", "&<", "&>", "<<", ">>", "~=",
                       "@>", "<@", "-|-"]
PREFIXED_OPERATORS = ["=", "<>", "&&", "@>", "<@", "<<", ">>", "&<", "&>", "-|-"]


@pytest.mark.parametrize("op", EXCLUSION_OPERATORS + [f"WITH {op}" for op in PREFIXED_OPERATORS])
def test_every_listed_exclusion_operator_is_accepted(op):
    constraint = ExclusionConstraint("ex", [ExclusionElement("c", op)])
    bare = op.removeprefix("WITH ")
    assert sqls(AddConstraint(T, constraint)) == [
        f'ALTER TABLE "t" ADD CONSTRAINT "ex" EXCLUDE USING gist ("c" WITH {bare})']


CONSTRAINT_ERRORS = [
    (Obj(name="x"), ValueError, "Unsupported constraint type: Obj"),
    (ReferentialAction.CASCADE, ValueError, "Unsupported constraint type: ReferentialAction"),
    (PrimaryKeyConstraint(None, ["id"]), TypeError,
     "'NoneType' object cannot be converted to 'PyString'"),
    # A str is not taken apart into one column per letter.
    (PrimaryKeyConstraint("pk", "id"), TypeError, "'str' object cannot be converted to 'PySequence'"),
    (UniqueConstraint("uq", None), TypeError,
     "'NoneType' object cannot be converted to 'PySequence'"),
    (UniqueConstraint("uq", ["a", 1]), TypeError, "'int' object cannot be converted to 'PyString'"),
    (ForeignKeyConstraint("fk", ["a"], SchemaReference("p"), ["id"], on_delete=Referential.CASCADE),
     ValueError, "Unknown ReferentialAction: CASCADE"),
    (ForeignKeyConstraint("fk", ["a"], SchemaReference("p"), ["id"], on_update=Referential.SET_NULL),
     ValueError, "Unknown ReferentialAction: set null"),
    (ForeignKeyConstraint("fk", ["a"], Obj(name="p"), ["id"]), AttributeError,
     "'Obj' object has no attribute 'namespace'"),
    (ExclusionConstraint("ex", [ExclusionElement("c", " &&")]), INVALID,
     invalid("Invalid exclusion operator: ' &&'")),
    (ExclusionConstraint("ex", [ExclusionElement("c", "WITH  =")]), INVALID,
     invalid("Invalid exclusion operator: 'WITH  ='")),
    (ExclusionConstraint("ex", [ExclusionElement("c", "with &&")]), INVALID,
     invalid("Invalid exclusion operator: 'with &&'")),
    (ExclusionConstraint("ex", [ExclusionElement("c", "=); DROP TABLE t; --")]), INVALID,
     invalid("Invalid exclusion operator: '=); DROP TABLE t; --'")),
    (ExclusionConstraint("ex", [ExclusionElement("c", "&&")], "ivfflat"), INVALID,
     invalid("Invalid index method: 'ivfflat'")),
    (ExclusionConstraint("ex", [ExclusionElement("c", "&&")], "GIST "), INVALID,
     invalid("Invalid index method: 'GIST '")),
    # Elements are read before the method.
    (ExclusionConstraint("ex", [ExclusionElement("c", "??")], "nope"), INVALID,
     invalid("Invalid exclusion operator: '??'")),
    (ExclusionConstraint("ex", ("c", "&&")), TypeError,
     "'tuple' object cannot be converted to 'PyList'"),
    (CheckConstraint("ck", None), AttributeError, "'NoneType' object has no attribute 'children'"),
    (UniqueConstraint("uq", ["a"], condition=Condition(F("a"), FieldLookup.EQ, V(1))),
     AttributeError, "'Condition' object has no attribute 'children'"),
]


@pytest.mark.parametrize(("constraint", "error", "message"), CONSTRAINT_ERRORS)
def test_constraint_errors(constraint, error, message):
    expect_error(error, message, AddConstraint(T, constraint))


# --- Indexes --------------------------------------------------------------------------

ASC, DESC = OrderDirection.ASC, OrderDirection.DESC

INDEXES = [
    (AddIndex(T, Index("ix", [IndexColumn("a")])), 'CREATE INDEX "ix" ON "t" ("a" ASC)'),
    (AddIndex(APP_T, Index("ix", [IndexColumn("a", DESC), IndexColumn("b")], unique=True),
              if_not_exists=True, concurrent=True),
     'CREATE UNIQUE INDEX CONCURRENTLY IF NOT EXISTS "ix" ON "app"."t" ("a" DESC, "b" ASC)'),
    (AddIndex(T, Index("ix", [IndexColumn("a", DESC, "text_pattern_ops")],
                       index_type=BuiltinIndexType.BTREE, include=["b", "c"])),
     'CREATE INDEX "ix" ON "t" USING btree ("a" text_pattern_ops DESC) INCLUDE ("b", "c")'),
    # Direction only means something to btree.
    (AddIndex(T, Index("ix", [IndexColumn("doc", DESC, "jsonb_path_ops")],
                       index_type=BuiltinIndexType.GIN)),
     'CREATE INDEX "ix" ON "t" USING gin ("doc" jsonb_path_ops)'),
    (AddIndex(T, Index("ix", [IndexColumn("emb", op_class="vector_cosine_ops")],
                       index_type=CustomIndexType("hnsw"), parameters={"m": "16", "ef_construction": "64"})),
     'CREATE INDEX "ix" ON "t" USING hnsw ("emb" vector_cosine_ops) '
     "WITH (m = 16, ef_construction = 64)"),
    (AddIndex(T, Index("ix", [IndexColumn("a")], include=("b",),
                       parameters={"fillfactor": "0.5", "fastupdate": "on", "x": "gin_trgm_ops",
                                   "_k1": "fast-update"})),
     'CREATE INDEX "ix" ON "t" ("a" ASC) INCLUDE ("b") '
     "WITH (fillfactor = 0.5, fastupdate = on, x = gin_trgm_ops, _k1 = fast-update)"),
    (AddIndex(T, Index("ix_live", [IndexColumn("email")], unique=True, condition=LIVE)),
     'CREATE UNIQUE INDEX "ix_live" ON "t" ("email" ASC) WHERE "deleted_at" IS NULL'),
    # Empty lists would be syntax errors ("INCLUDE ()", "WITH ()").
    (AddIndex(T, Index("ix", [IndexColumn("a")], include=[], parameters={})),
     'CREATE INDEX "ix" ON "t" ("a" ASC)'),
]


@pytest.mark.parametrize(("mutation", "sql"), INDEXES)
def test_indexes(mutation, sql):
    assert sqls(mutation) == [sql]


def index_with(**changes):
    fields = {"name": "ix", "fields": [IndexColumn("a")], **changes}
    return AddIndex(T, Index(**fields))


INDEX_ERRORS = [
    (index_with(parameters={"fill factor": "70"}), INVALID,
     bad_identifier("index parameter key", "fill factor")),
    (index_with(parameters={"1x": "70"}), INVALID, bad_identifier("index parameter key", "1x")),
    (index_with(parameters={"": "70"}), INVALID, bad_identifier("index parameter key", "")),
    (index_with(parameters={"k": ""}), INVALID, bad_parameter("")),
    (index_with(parameters={"k": "50%"}), INVALID, bad_parameter("50%")),
    (index_with(parameters={"k": "a b"}), INVALID, bad_parameter("a b")),
    (index_with(parameters={"k": "1); DROP TABLE t; --"}), INVALID,
     bad_parameter("1); DROP TABLE t; --")),
    (index_with(parameters={"k": 70}), TypeError, "'int' object cannot be converted to 'PyString'"),
    (index_with(parameters=[("k", "v")]), TypeError, "'list' object cannot be converted to 'PyDict'"),
    (index_with(fields=[IndexColumn("a", op_class="text ops")]), INVALID,
     bad_identifier("op_class", "text ops")),
    (index_with(fields=[IndexColumn("a", op_class="")]), INVALID, bad_identifier("op_class", "")),
    (index_with(index_type=CustomIndexType("my-method")), INVALID,
     bad_identifier("custom index type name", "my-method")),
    (index_with(index_type="btree"), ValueError, "Unknown index type: 'str'"),
    (index_with(index_type=OrderDirection.ASC), ValueError, "Unknown index type: 'OrderDirection'"),
    (index_with(fields=[IndexColumn("a", Enum("OrderDirection", {"asc": "asc"}).asc)]), ValueError,
     "Unknown OrderDirection: asc"),
    (index_with(fields=[IndexColumn("a", None)]), AttributeError,
     "'NoneType' object has no attribute 'value'"),
    (index_with(fields=(IndexColumn("a"),)), TypeError,
     "'tuple' object cannot be converted to 'PyList'"),
    (index_with(unique=None), TypeError, "'NoneType' object cannot be converted to 'PyBool'"),
    (index_with(include="b"), TypeError, "'str' object cannot be converted to 'PySequence'"),
]


@pytest.mark.parametrize(("mutation", "error", "message"), INDEX_ERRORS)
def test_index_errors(mutation, error, message):
    expect_error(error, message, mutation)


# --- RegisterSchema --------------------------------------------------------------------

USERS = Schema(
    "users",
    [Property("id", ScalarType.BIGINT, required=True, identity=True),
     Property("email", CustomType("varchar", {"length": 320}), required=True),
     Property("tags", ArrayType(ScalarType.TEXT))],
    namespace="app",
    constraints=[PrimaryKeyConstraint("pk_users", ["id"]), UniqueConstraint("uq_users_email", ["email"])],
    indexes=[Index("ix_users_email", [IndexColumn("email")], unique=True),
             Index("ix_users_tags", [IndexColumn("tags")], index_type=BuiltinIndexType.GIN)],
)

USERS_TABLE = (
    '"app"."users" ("id" bigint NOT NULL GENERATED BY DEFAULT AS IDENTITY, '
    '"email" varchar(320) NOT NULL, "tags" text[], CONSTRAINT "pk_users" PRIMARY KEY ("id"), '
    'CONSTRAINT "uq_users_email" UNIQUE ("email"))'
)


@pytest.mark.parametrize(("if_not_exists", "ine"), [(False, ""), (True, " IF NOT EXISTS")])
def test_register_schema_creates_table_then_each_index(if_not_exists, ine):
    assert sqls(RegisterSchema(USERS, if_not_exists=if_not_exists)) == [
        f"CREATE TABLE{ine} {USERS_TABLE}",
        f'CREATE UNIQUE INDEX{ine} "ix_users_email" ON "app"."users" ("email" ASC)',
        f'CREATE INDEX{ine} "ix_users_tags" ON "app"."users" USING gin ("tags")',
    ]


def test_register_schema_partial_unique_constraint_follows_the_table():
    schema = Schema(
        "users",
        [Property("email", ScalarType.TEXT), Property("deleted_at", ScalarType.TIMESTAMPTZ)],
        namespace="public",
        constraints=[UniqueConstraint("uq_live", ["email"], condition=LIVE),
                     UniqueConstraint("uq_email", ["email"])],
        indexes=[Index("ix_deleted", [IndexColumn("deleted_at", DESC)])],
    )
    assert sqls(RegisterSchema(schema)) == [
        'CREATE TABLE "public"."users" ("email" text, "deleted_at" timestamptz, '
        'CONSTRAINT "uq_email" UNIQUE ("email"))',
        'CREATE UNIQUE INDEX "uq_live" ON "public"."users" ("email") WHERE "deleted_at" IS NULL',
        'CREATE INDEX "ix_deleted" ON "public"."users" ("deleted_at" DESC)',
    ]


@pytest.mark.parametrize("indexes", [None, []])
def test_register_schema_without_indexes_is_one_statement(indexes):
    schema = Schema("t", [Property("a", ScalarType.TEXT)], indexes=indexes)
    assert sqls(RegisterSchema(schema)) == ['CREATE TABLE "t" ("a" text)']


def test_register_schema_with_constraints_only():
    schema = Schema("t", [], constraints=[PrimaryKeyConstraint("pk", ["a"])])
    assert sqls(RegisterSchema(schema)) == ['CREATE TABLE "t" (CONSTRAINT "pk" PRIMARY KEY ("a"))']


REGISTER_ERRORS = [
    # Reading stops at the first failure, in attribute order.
    (RegisterSchema(Schema(None, "oops")), TypeError,
     "'NoneType' object cannot be converted to 'PyString'"),
    (RegisterSchema(Schema("t", (Property("a", ScalarType.TEXT),))), TypeError,
     "'tuple' object cannot be converted to 'PyList'"),
    (RegisterSchema(Schema("t", [Property("a", "text")], constraints="pk")), ValueError,
     "Unsupported FieldType: str"),
    (RegisterSchema(Schema("t", [], constraints=[Obj()], indexes=[Obj()])), ValueError,
     "Unsupported constraint type: Obj"),
    (RegisterSchema(Schema("t", [], indexes=[Index("ix", [IndexColumn("a", op_class="a b")])])),
     INVALID, bad_identifier("op_class", "a b")),
    (RegisterSchema(Schema("t", []), if_not_exists=None), TypeError,
     "'NoneType' object cannot be converted to 'PyBool'"),
]


@pytest.mark.parametrize(("mutation", "error", "message"), REGISTER_ERRORS)
def test_register_schema_errors(mutation, error, message):
    expect_error(error, message, mutation)


# --- UpdateProperty ------------------------------------------------------------------

def update_sqls(prop, table=T):
    return sqls(UpdateProperty(table, prop))


@pytest.mark.parametrize(("field_type", "sql_type", "using"), [
    (OddScalar.BIGINT, "BIGINT", ' USING "c"::BIGINT'),
    (ScalarType.INTEGER, "integer", ' USING "c"::integer'),
    (OddScalar.Integer, "Integer", ' USING "c"::Integer'),
    (OddScalar.int, "int", ' USING "c"::int'),
    (ScalarType.SMALLINT, "smallint", ' USING "c"::smallint'),
    (OddScalar.SmallInt, "SmallInt", ' USING "c"::SmallInt'),
    (OddScalar.REAL, "REAL", ' USING "c"::REAL'),
    (OddScalar.float, "float", ' USING "c"::float'),
    (ScalarType.DOUBLE, "double precision", ' USING "c"::double precision'),
    (OddScalar["DOUBLE PRECISION"], "DOUBLE PRECISION", ' USING "c"::DOUBLE PRECISION'),
    (ScalarType.NUMERIC, "numeric", ' USING "c"::numeric'),
    (OddScalar.Numeric, "Numeric", ' USING "c"::Numeric'),
    (OddScalar.decimal, "decimal", ' USING "c"::decimal'),
    (DecimalType(10, 2), "NUMERIC(10, 2)", ' USING "c"::NUMERIC(10, 2)'),
    (DecimalType(10), "NUMERIC(10)", ' USING "c"::NUMERIC(10)'),
    (DecimalType(), "NUMERIC", ' USING "c"::NUMERIC'),
    # A custom type without parameters is a plain type name.
    (CustomType("BigInt"), "BigInt", ' USING "c"::BigInt'),
    # Everything else changes type without a USING clause.
    (ScalarType.TEXT, "text", ""),
    (OddScalar.serial, "serial", ""),
    (CustomType("numeric", {"p": 10}), "numeric(10)", ""),
    (ArrayType(ScalarType.INTEGER), "integer[]", ""),
    (VectorType(3), "VECTOR(3)", ""),
    (DictType(), "jsonb", ""),
])
def test_update_property_type_and_numeric_cast(field_type, sql_type, using):
    assert update_sqls(Property("c", field_type)) == [
        f'ALTER TABLE "t" ALTER COLUMN "c" SET DATA TYPE {sql_type}{using}',
        'ALTER TABLE "t" ALTER COLUMN "c" DROP NOT NULL',
        'ALTER TABLE "t" ALTER COLUMN "c" DROP DEFAULT',
    ]


def test_update_property_always_gives_three_statements():
    prop = Property("c", ScalarType.TEXT, required=True, db_collation="C", identity=True)
    assert update_sqls(prop, APP_T) == [
        'ALTER TABLE "app"."t" ALTER COLUMN "c" SET DATA TYPE text',
        'ALTER TABLE "app"."t" ALTER COLUMN "c" SET NOT NULL',
        'ALTER TABLE "app"."t" ALTER COLUMN "c" DROP DEFAULT',
    ]


def test_update_property_sets_nullability_and_default():
    prop = Property("c", ScalarType.INTEGER, required=True, default=V(0))
    assert update_sqls(prop) == [
        'ALTER TABLE "t" ALTER COLUMN "c" SET DATA TYPE integer USING "c"::integer',
        'ALTER TABLE "t" ALTER COLUMN "c" SET NOT NULL',
        'ALTER TABLE "t" ALTER COLUMN "c" SET DEFAULT 0',
    ]


def test_update_property_decimal_scale_without_precision_fails_in_rendering():
    expect_error(FEATURE, "Unsupported feature: Decimal: decimal scale requires precision",
                 UpdateProperty(T, Property("c", DecimalType(scale=2))))


# --- Dispatch and attribute errors ------------------------------------------------------

class RegisterSchemaV2(RegisterSchema):
    """Subclasses are not recognised under their parent's name."""


MUTATION_ERRORS = [
    (Obj(), ValueError, "Unsupported schema mutation type: Obj"),
    (RegisterSchemaV2(USERS), ValueError, "Unsupported schema mutation type: RegisterSchemaV2"),
    (None, ValueError, "Unsupported schema mutation type: NoneType"),
    (DeleteSchema(T, if_exists=1), TypeError, "'int' object cannot be converted to 'PyBool'"),
    (RenameSchema(T, None), TypeError, "'NoneType' object cannot be converted to 'PyString'"),
    (DeleteSchema(Obj(name="t")), AttributeError, "'Obj' object has no attribute 'alias'"),
    (CreateExtension("vector", version=1), TypeError, "'int' object cannot be converted to 'PyString'"),
    (CreateCollation("c", "C", "glibc"), INVALID, invalid("Invalid collation provider: 'glibc'")),
    (CreateCollation("c", "C", ""), INVALID, invalid("Invalid collation provider: ''")),
    (CreateCollation("c", "C", "icu; DROP"), INVALID, invalid("Invalid collation provider: 'icu; DROP'")),
    # The provider is checked before the locale is read.
    (CreateCollation("c", None, "glibc"), INVALID, invalid("Invalid collation provider: 'glibc'")),
    (CreateCollation("c", None, "icu"), TypeError, "'NoneType' object cannot be converted to 'PyString'"),
    (CreateCollation("c", "C", "icu", deterministic=None), TypeError,
     "'NoneType' object cannot be converted to 'PyBool'"),
]


@pytest.mark.parametrize(("mutation", "error", "message"), MUTATION_ERRORS)
def test_mutation_errors(mutation, error, message):
    expect_error(error, message, mutation)


# --- Reading order ----------------------------------------------------------------------

EMPTY_SCHEMA = Schema("t", [])

READ_ORDER = [
    # (class name, attributes served, statement around the object, names read in order)
    ("Schema", dict(name="t", namespace=None, properties=[], constraints=None, indexes=None),
     RegisterSchema, ["name", "namespace", "properties", "constraints", "indexes"]),
    ("Property", dict(name="c", type=ScalarType.TEXT, required=False, default=None, generated=None,
                      db_collation=None, identity=None),
     lambda p: AddProperty(T, p),
     ["name", "type", "required", "default", "generated", "db_collation", "identity"]),
    ("IdentityOptions", dict(always=False, start=None, increment=None, min_value=None,
                             max_value=None, cycle=False, cache=None),
     lambda i: AddProperty(T, Property("c", ScalarType.BIGINT, identity=i)),
     ["always", "start", "increment", "min_value", "max_value", "cycle", "cache"]),
    ("ForeignKeyConstraint", dict(name="fk", fields=["a"], reference_schema=SchemaReference("p"),
                                  reference_fields=["id"], on_delete=ReferentialAction.CASCADE,
                                  on_update=ReferentialAction.CASCADE),
     lambda c: AddConstraint(T, c),
     ["name", "fields", "reference_schema", "reference_fields", "on_delete", "on_update"]),
    ("ExclusionConstraint", dict(name="ex", elements=[], index_method="gist", condition=None),
     lambda c: AddConstraint(T, c), ["name", "elements", "index_method", "condition"]),
    ("Index", dict(name="ix", fields=[], unique=False, index_type=None, include=None,
                   condition=None, parameters=None),
     lambda i: AddIndex(T, i),
     ["name", "fields", "unique", "index_type", "include", "condition", "parameters"]),
    ("IndexColumn", dict(name="a", direction=ASC, op_class=None),
     lambda c: AddIndex(T, Index("ix", [c])), ["name", "direction", "op_class"]),
    ("RegisterSchema", dict(schema=EMPTY_SCHEMA, if_not_exists=False), lambda m: m,
     ["schema", "if_not_exists"]),
    ("AddIndex", dict(schema_ref=T, index=Index("ix", [IndexColumn("a")]), if_not_exists=False,
                      concurrent=False), lambda m: m,
     ["schema_ref", "index", "if_not_exists", "concurrent"]),
    ("CreateExtension", dict(extension_name="x", if_not_exists=False, schema_name=None,
                             version=None, cascade=False), lambda m: m,
     ["extension_name", "if_not_exists", "schema_name", "version", "cascade"]),
    ("CreateCollation", dict(collation_name="c", provider="icu", locale="C", deterministic=True),
     lambda m: m, ["collation_name", "provider", "locale", "deterministic"]),
]


@pytest.mark.parametrize(("class_name", "attrs", "statement", "order"), READ_ORDER,
                         ids=[row[0] for row in READ_ORDER])
def test_attributes_are_read_in_order(class_name, attrs, statement, order):
    obj, log = recorder(class_name, **attrs)
    PG.compile_schema_mutation(statement(obj))
    assert log == order
