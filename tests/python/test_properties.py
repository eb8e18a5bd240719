"""Property-based tests: random host statement trees, well-formed and not,
through every compile method in both dialects.

Whatever the tree, a compile call either returns its documented shape
((sql, params), or a list of them for a schema mutation) or raises one of
the documented exception types; it never crashes, hangs, or raises anything
else. A returned SQL text never holds a NUL character, and compiling the
same tree again gives the same result.

The number of examples per test is KESTRO_PROPERTY_EXAMPLES (default 300),
so that slow builds (the sanitizer pass) can run fewer.
"""

import datetime as dt
import decimal
import math
import os
import re
from types import SimpleNamespace

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import _sql_core
from orvane_core.common.conditions import Condition, Conditions, FieldLookup, FilterConnector
from orvane_core.common.data_models import Vector
from orvane_core.common.enums import ScalarType
from orvane_core.common.expressions import (
    ArraySubquery,
    Avg,
    Case,
    Cast,
    Collate,
    Combined,
    Count,
    CurrentDate,
    Exists,
    FieldDefinition,
    FieldReference,
    FieldReferenceAliased,
    FieldReferenceExpression,
    Func,
    JsonbArray,
    JsonbObject,
    JsonPathText,
    L2Distance,
    LazyValue,
    Max,
    Now,
    RawExpression,
    SelectExpression,
    Sum,
    TupleExpression,
    Value,
    When,
    Window,
    WindowFrame,
    WindowFrameType,
)
from orvane_core.common.locks import (
    LockAction,
    LockCommand,
    LockIdentifier,
    LockMode,
    LockParameter,
    LockReference,
    LockScope,
)
from orvane_core.common.mutations import (
    ConflictAction,
    DeleteData,
    InsertData,
    InsertFromSelect,
    OnConflict,
    RowData,
    UpdateData,
)
from orvane_core.common.queries import (
    CTE,
    Distinct,
    FromValues,
    GroupBy,
    JoinQuery,
    JoinType,
    Limit,
    Lock,
    LockStrength,
    OrderBy,
    OrderDirection,
    QueryStatement,
    SchemaReference,
    SetOperation,
    SetOperationType,
    SubQueryStatement,
)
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
    Schema,
    TruncateSchema,
    UniqueConstraint,
    UpdateProperty,
    ValidateConstraint,
    VectorType,
)

EXAMPLES = int(os.environ.get("KESTRO_PROPERTY_EXAMPLES", "300"))
SETTINGS = settings(
    max_examples=EXAMPLES,
    deadline=None,
    suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large],
)

GENERATORS = [
    _sql_core.SqlGenerator("postgresql", param_style="dollar"),
    _sql_core.SqlGenerator("postgresql", param_style="format"),
    _sql_core.SqlGenerator("postgresql", param_style="qmark"),
    _sql_core.SqlGenerator("sqlite"),
]


class Boom(Exception):
    """Raised by hostile objects in the generated trees."""


# The documented outcomes of a compile call that does not return. A hostile
# object's own exception passes through unchanged.
ALLOWED_ERRORS = (
    ValueError,  # UnicodeEncodeError included
    TypeError,
    AttributeError,
    RecursionError,
    OverflowError,
    _sql_core.SqlGenError,
    Boom,
)


# ---- leaves ---------------------------------------------------------------------------------

# Mostly plain names; sometimes quotes, blanks, non-ASCII, NUL or a lone
# surrogate.
names = st.one_of(
    st.sampled_from(["id", "name", "t", "a", "b", "data", "*", "", "order", "select"]),
    st.text(alphabet=st.characters(codec="utf-8", exclude_characters="\0"), max_size=8),
    st.text(max_size=6),  # any code point: NUL and lone surrogates too
)
optional_names = st.one_of(st.none(), names)


class BadStr:
    def __str__(self):
        raise Boom("__str__")


def raising(class_name, attr):
    """An object named like a host class whose `attr` read raises."""

    def __getattr__(self, name):
        if name == attr:
            raise Boom(name)
        raise AttributeError(name)

    return type(class_name, (), {"__getattr__": __getattr__})()


junk = st.one_of(
    st.sampled_from([None, 0, -1, 2**64, 1.5, "x", b"x", (), [], {}, True]),
    st.builds(object),
    st.builds(BadStr),
    st.builds(raising, st.sampled_from(["Value", "Conditions", "QueryStatement", "SchemaReference",
                                        "FieldReference", "Property", "Index"]),
              st.sampled_from(["value", "children", "table", "name", "field", "type", "fields"])),
)


def enum_or_junk(enum_class):
    """A member of `enum_class`, now and then a look-alike with a value of
    the wrong kind or an unknown text."""
    return st.one_of(
        st.sampled_from(list(enum_class)),
        st.sampled_from(list(enum_class)),
        st.sampled_from(list(enum_class)),
        st.builds(SimpleNamespace, value=st.one_of(st.text(max_size=5), st.integers(), st.none())),
    )


def sometimes(strategy, other=junk):
    """`strategy`, or rarely `other` (junk by default)."""
    return st.one_of(strategy, strategy, strategy, strategy, strategy, strategy, other)


# Dictionary keys: names, now and then a hashable key of another kind.
keys = sometimes(names, st.one_of(st.integers(), st.none(), st.builds(BadStr), st.tuples(st.integers())))


integers = st.one_of(st.integers(-3, 3), st.integers(-(2**70), 2**70))
python_values = st.recursive(
    st.one_of(
        st.none(),
        st.booleans(),
        integers,
        st.floats(allow_nan=True, allow_infinity=True),
        st.text(max_size=8),
        st.binary(max_size=8),
        st.decimals(allow_nan=True),
        st.dates(),
        st.datetimes(timezones=st.one_of(st.none(), st.just(dt.timezone.utc))),
        st.times(),
        st.timedeltas(),
        st.uuids(),
        st.builds(Vector, st.lists(st.one_of(integers, st.floats(), st.text(max_size=1)), max_size=3)),
        st.builds(BadStr),
        st.builds(object),
    ),
    lambda children: st.one_of(
        st.lists(children, max_size=3),
        st.dictionaries(st.one_of(st.text(max_size=3), st.integers(), st.builds(BadStr)), children, max_size=3),
        st.lists(children, max_size=3).map(tuple),
    ),
    max_leaves=8,
)
types = st.one_of(
    st.sampled_from(list(ScalarType)),
    st.builds(CustomType, names, st.one_of(st.none(), st.dictionaries(names, python_values, max_size=2))),
    junk,
)
output_types = st.one_of(st.none(), st.none(), st.sampled_from([ScalarType.JSON, ScalarType.JSONB, ScalarType.TEXT]), types)

field_definitions = st.recursive(
    st.builds(FieldDefinition, names),
    lambda inner: st.builds(FieldDefinition, names, inner),
    max_leaves=4,
)
field_references = st.builds(FieldReference, sometimes(field_definitions), sometimes(names, st.none()),
                             optional_names)
tables = st.builds(SchemaReference, sometimes(names), optional_names, optional_names)

# ---- recursive parts -----------------------------------------------------------------------

expressions = st.deferred(lambda: sometimes(expression_nodes))
conditions = st.deferred(lambda: sometimes(condition_groups, st.one_of(junk, expression_nodes)))
queries = st.deferred(lambda: sometimes(query_statements))
subqueries = st.builds(SubQueryStatement, queries, names)
small_lists = lambda strategy: st.lists(strategy, max_size=3)  # noqa: E731
optional_lists = lambda strategy: st.one_of(st.none(), small_lists(strategy), junk)  # noqa: E731

order_by = st.builds(OrderBy, expressions, enum_or_junk(OrderDirection))
frames = st.builds(WindowFrame, enum_or_junk(WindowFrameType), st.one_of(st.none(), integers),
                   st.one_of(st.none(), integers, st.floats()))

expression_nodes = st.one_of(
    st.builds(Value, python_values, output_types),
    st.builds(FieldReferenceExpression, field_references, output_types),
    st.builds(Combined, expressions, st.sampled_from(["+", "-", "*", "/", "%", "**", "&", "|", "^", "<<", ">>",
                                                      "||", "??", ""]), expressions),
    st.builds(L2Distance, expressions, expressions),
    st.builds(Func, names, small_lists(expressions)),
    st.builds(Cast, expressions, types),
    st.builds(Collate, expressions, names),
    st.builds(Case, small_lists(st.builds(When, conditions, expressions)), st.one_of(st.none(), expressions)),
    st.builds(Count, st.one_of(st.none(), expressions), distinct=st.booleans(),
              filter=st.one_of(st.none(), conditions), order_by=optional_lists(order_by)),
    st.builds(Sum, expressions),
    st.builds(Avg, expressions, args=optional_lists(expressions)),
    st.builds(Max, expressions),
    st.builds(Window, expressions, optional_lists(expressions), optional_lists(order_by),
              st.one_of(st.none(), frames)),
    st.builds(Exists, subqueries, st.booleans()),
    st.builds(ArraySubquery, subqueries),
    subqueries,
    st.builds(JsonbArray, small_lists(expressions)),
    st.builds(JsonbObject, small_lists(st.tuples(sometimes(names), expressions))),
    st.builds(JsonPathText, st.builds(FieldReferenceExpression, field_references)),
    st.builds(TupleExpression, small_lists(expressions)),
    st.builds(RawExpression, names, st.one_of(st.none(), st.lists(python_values, max_size=2),
                                              st.lists(python_values, max_size=2).map(tuple), junk)),
    st.builds(LazyValue, st.sampled_from([lambda: 1, lambda: "x", lambda: (1, 2), lambda: [None]])),
    st.builds(Now),
    st.builds(CurrentDate),
)

comparisons = st.builds(
    Condition,
    expressions,
    enum_or_junk(FieldLookup),
    st.one_of(expressions, st.builds(Value, st.lists(python_values, max_size=3), output_types)),
    st.booleans(),
)
condition_groups = st.builds(
    Conditions,
    small_lists(st.one_of(comparisons, comparisons, st.builds(Exists, subqueries, st.booleans()), conditions)),
    enum_or_junk(FilterConnector),
    st.booleans(),
)

table_sources = st.one_of(
    tables,
    tables,
    subqueries,
    st.builds(SetOperation, queries, queries, enum_or_junk(SetOperationType)),
    st.builds(FromValues, small_lists(small_lists(expressions)), names, small_lists(sometimes(names))),
    junk,
)
selections = st.one_of(
    field_references,
    st.builds(FieldReferenceAliased, sometimes(field_definitions), names, alias=sometimes(names)),
)
select_expressions = st.builds(SelectExpression, expressions, sometimes(names))
limits = st.builds(Limit, sometimes(integers), sometimes(integers), st.booleans())

query_statements = st.builds(
    QueryStatement,
    table_sources,
    only=optional_lists(selections),
    distinct=st.one_of(st.none(), st.builds(Distinct, optional_lists(field_references))),
    expressions=optional_lists(select_expressions),
    joins=optional_lists(st.builds(JoinQuery, table_sources, enum_or_junk(JoinType),
                                   st.one_of(st.none(), conditions))),
    where=st.one_of(st.none(), conditions),
    group_by=optional_lists(st.builds(GroupBy, expressions)),
    having=st.one_of(st.none(), conditions),
    order_by=optional_lists(order_by),
    limit=st.one_of(st.none(), limits),
    ctes=optional_lists(st.builds(CTE, names, queries, st.booleans())),
    lock=st.one_of(st.none(), st.builds(Lock, enum_or_junk(LockStrength), optional_lists(tables),
                                        st.booleans(), st.booleans())),
)

# ---- statements of each compile method ---------------------------------------------------

returning = optional_lists(st.one_of(field_references, select_expressions))
column_dicts = st.dictionaries(keys, expressions, max_size=3)

mutations = st.one_of(
    st.builds(InsertData, tables, small_lists(st.builds(RowData, column_dicts)),
              st.one_of(st.none(), st.builds(OnConflict, small_lists(field_references), enum_or_junk(ConflictAction),
                                             optional_lists(field_references), st.one_of(st.none(), conditions))),
              returning, optional_lists(st.builds(CTE, names, queries))),
    st.builds(InsertFromSelect, tables, queries, optional_lists(field_references), returning),
    st.builds(UpdateData, tables, st.builds(RowData, column_dicts), st.one_of(st.none(), conditions),
              optional_lists(table_sources), returning),
    st.builds(DeleteData, tables, st.one_of(st.none(), conditions), returning),
    junk,
)

unsigned = st.one_of(st.none(), st.integers(0, 100), st.integers(-5, 2**40), st.floats(0, 10))
field_types = st.recursive(
    st.one_of(
        st.sampled_from(list(ScalarType)),
        st.builds(CustomType, names, st.one_of(st.none(), st.dictionaries(keys, python_values, max_size=2))),
        st.builds(DecimalType, unsigned, unsigned),
        st.builds(VectorType, sometimes(st.integers(0, 2000), integers)),
        st.builds(NestedType),
        st.builds(DictType),
        junk,
    ),
    lambda inner: st.builds(ArrayType, inner),
    max_leaves=3,
)
identities = st.one_of(
    st.none(), st.booleans(),
    st.builds(IdentityOptions, st.booleans(), st.one_of(st.none(), integers), st.one_of(st.none(), integers),
              cycle=st.booleans(), cache=st.one_of(st.none(), integers, st.floats())),
)
properties = st.builds(Property, names, field_types, st.booleans(), st.one_of(st.none(), expressions),
                       st.one_of(st.none(), expressions), optional_names, identities)
name_sequences = st.one_of(small_lists(sometimes(names)), small_lists(names).map(tuple), names, junk)
constraints = st.one_of(
    st.builds(PrimaryKeyConstraint, names, name_sequences),
    st.builds(ForeignKeyConstraint, names, name_sequences, tables, name_sequences,
              enum_or_junk(ReferentialAction), enum_or_junk(ReferentialAction)),
    st.builds(UniqueConstraint, names, name_sequences, st.one_of(st.none(), conditions)),
    st.builds(CheckConstraint, names, conditions),
    st.builds(ExclusionConstraint, names,
              small_lists(st.builds(ExclusionElement, names, st.sampled_from(["&&", "=", "WITH =", "bad", ""]))),
              st.sampled_from(["gist", "GiST", "btree", "nope"]), st.one_of(st.none(), conditions)),
    junk,
)
indexes = st.builds(
    Index, names, small_lists(st.builds(IndexColumn, names, enum_or_junk(OrderDirection), optional_names)),
    st.booleans(),
    st.one_of(st.none(), st.sampled_from(list(BuiltinIndexType)), st.builds(CustomIndexType, names), junk),
    st.one_of(st.none(), name_sequences), st.one_of(st.none(), conditions),
    st.one_of(st.none(), st.dictionaries(keys, sometimes(names), max_size=2)),
)
schema_mutations = st.one_of(
    st.builds(RegisterSchema, st.builds(Schema, names, small_lists(properties), optional_names,
                                        optional_lists(constraints), optional_lists(indexes)), st.booleans()),
    st.builds(DeleteSchema, tables, st.booleans(), st.booleans()),
    st.builds(RenameSchema, tables, names),
    st.builds(TruncateSchema, tables, st.booleans(), st.booleans()),
    st.builds(AddProperty, tables, properties),
    st.builds(DeleteProperty, tables, names),
    st.builds(RenameProperty, tables, names, names),
    st.builds(UpdateProperty, tables, properties),
    st.builds(AddConstraint, tables, constraints, st.booleans()),
    st.builds(DeleteConstraint, tables, names),
    st.builds(ValidateConstraint, tables, names),
    st.builds(AddIndex, tables, indexes, st.booleans(), st.booleans()),
    st.builds(DeleteIndex, tables, names, st.booleans(), st.booleans()),
    st.builds(CreateExtension, names, st.booleans(), optional_names, optional_names, st.booleans()),
    st.builds(DropExtension, names, st.booleans(), st.booleans()),
    st.builds(CreateCollation, names, names, st.sampled_from(["icu", "libc", "builtin", "ICU", "other"]),
              st.booleans()),
    st.builds(RemoveCollation, names, st.booleans()),
    junk,
)

lock_commands = st.builds(
    LockCommand,
    small_lists(sometimes(st.builds(LockReference, st.one_of(tables, st.builds(LockIdentifier, names), junk)))),
    enum_or_junk(LockAction),
    enum_or_junk(LockMode),
    enum_or_junk(LockParameter),
    enum_or_junk(LockScope),
    st.one_of(st.none(), st.floats(0, 10), junk),
)

# ---- the property ------------------------------------------------------------------------------


def same(a, b):
    """Equal results, NaNs (which are never equal to themselves) included."""
    if isinstance(a, float) and isinstance(b, float):
        return a == b or (math.isnan(a) and math.isnan(b))
    if isinstance(a, decimal.Decimal) and isinstance(b, decimal.Decimal):
        return str(a) == str(b)  # == raises for a signalling NaN
    if isinstance(a, (list, tuple)) and type(a) is type(b):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, dict) and isinstance(b, dict):
        return a.keys() == b.keys() and all(same(a[k], b[k]) for k in a)
    if type(a).__name__ == "JsonValue" and type(b).__name__ == "JsonValue":
        return a.scalar_type == b.scalar_type and same(a.value, b.value)
    return a == b


def check_pair(result):
    assert type(result) is tuple and len(result) == 2
    sql, params = result
    assert type(sql) is str and type(params) is list
    assert "\0" not in sql


def compile_checked(method, statement, schema=False):
    """Runs `method` on `statement`: a result of the documented shape, or a
    documented exception. Returns the result, or None when it raised."""
    try:
        result = method(statement)
    except ALLOWED_ERRORS:
        return None
    if schema:
        assert type(result) is list
        for pair in result:
            check_pair(pair)
    else:
        check_pair(result)
    # Deterministic: the same tree compiles to the same result.
    assert same(method(statement), result)
    return result


@pytest.mark.parametrize("generator", GENERATORS, ids=lambda g: f"{g.dialect}-{g.param_style}")
@SETTINGS
@given(statement=st.one_of(queries, junk))
def test_compile_query(generator, statement):
    compile_checked(generator.compile_query, statement)


@pytest.mark.parametrize("generator", GENERATORS, ids=lambda g: f"{g.dialect}-{g.param_style}")
@SETTINGS
@given(statement=mutations)
def test_compile_mutation(generator, statement):
    compile_checked(generator.compile_mutation, statement)


@pytest.mark.parametrize("generator", GENERATORS, ids=lambda g: f"{g.dialect}-{g.param_style}")
@SETTINGS
@given(statement=schema_mutations)
def test_compile_schema_mutation(generator, statement):
    compile_checked(generator.compile_schema_mutation, statement, schema=True)


@pytest.mark.parametrize("generator", GENERATORS, ids=lambda g: f"{g.dialect}-{g.param_style}")
@SETTINGS
@given(statement=st.one_of(lock_commands, junk))
def test_compile_lock_command(generator, statement):
    compile_checked(generator.compile_lock_command, statement)


@SETTINGS
@given(statement=st.one_of(queries, mutations, schema_mutations, lock_commands))
def test_any_statement_through_any_method(statement):
    """A statement given to the wrong compile method is refused cleanly."""
    for generator in (GENERATORS[0], GENERATORS[3]):
        compile_checked(generator.compile_query, statement)
        compile_checked(generator.compile_mutation, statement)
        compile_checked(generator.compile_schema_mutation, statement, schema=True)
        compile_checked(generator.compile_lock_command, statement)


@pytest.mark.parametrize("generator", GENERATORS, ids=lambda g: f"{g.dialect}-{g.param_style}")
@SETTINGS
@given(where=condition_groups, values=st.lists(python_values, max_size=4))
def test_well_formed_filters_with_any_values(generator, where, values):
    """Filters whose values are any Python data: the placeholders written
    match the parameters returned, one for one."""
    statement = QueryStatement(SchemaReference("t"), only=[], where=where,
                               expressions=[SelectExpression(Value(v), f"v{i}") for i, v in enumerate(values)])
    result = compile_checked(generator.compile_query, statement)
    if result is None or contains_raw(statement):
        return
    sql, params = result
    style = generator.param_style
    if style == "dollar":
        numbers = [int(n) for n in re.findall(r"\$(\d+)", sql)]
        assert sorted(set(numbers)) == list(range(1, len(params) + 1))
    elif style == "format":
        assert sql.count("%s") == len(params)


def contains_raw(obj, seen=None):
    """True when a RawExpression (whose text may hold placeholder-like
    characters of its own) or any string constant with them is in `obj`."""
    seen = set() if seen is None else seen
    if id(obj) in seen:
        return False
    seen.add(id(obj))
    if isinstance(obj, RawExpression):
        return True
    if isinstance(obj, str):
        return "$" in obj or "%" in obj or "?" in obj
    if isinstance(obj, (list, tuple)):
        return any(contains_raw(x, seen) for x in obj)
    if isinstance(obj, dict):
        return any(contains_raw(k, seen) or contains_raw(v, seen) for k, v in obj.items())
    if hasattr(obj, "__dict__"):
        return any(contains_raw(v, seen) for v in vars(obj).values())
    return False
