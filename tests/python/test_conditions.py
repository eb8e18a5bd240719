"""Filter objects through compile_query on PostgreSQL: every field lookup,
connectors and negation, IN with lists, JSON lists, rows and sub-queries,
the text casts of text-matching lookups, EXISTS, and the errors of malformed
filters."""

from enum import Enum

import pytest

from expr_helpers import (
    PG,
    F,
    V,
    assert_raises,
    compile_where,
    eq,
    nested,
    recorder,
    subquery,
    where,
)
from orvane_core.common.conditions import Condition, Conditions, FieldLookup, FilterConnector
from orvane_core.common.data_models import JsonValue
from orvane_core.common.enums import ScalarType
from orvane_core.common.expressions import (
    Exists,
    FieldReference,
    Func,
    LazyValue,
    TupleExpression,
)
from orvane_core.common.mutations import DeleteData, RowData, UpdateData
from orvane_core.common.queries import SchemaReference

L = FieldLookup


def compare(lookup, right, left=None):
    return compile_where(where(Condition(left or F("f"), lookup, right)))


# ---- lookups -------------------------------------------------------------------


@pytest.mark.parametrize(
    "lookup, right, sql, params",
    [
        (L.EQ, V(1), '"f" = $1', [1]),
        (L.EXACT, V(1), '"f" = $1', [1]),
        (L.NEQ, V(1), '"f" <> $1', [1]),
        (L.GT, V(1), '"f" > $1', [1]),
        (L.GTE, V(1), '"f" >= $1', [1]),
        (L.LT, V(1), '"f" < $1', [1]),
        (L.LTE, V(1), '"f" <= $1', [1]),
        (L.IN, V([1, 2, 3]), '"f" IN ($1, $2, $3)', [1, 2, 3]),
        # Text matching reads a plain column as text.
        (L.CONTAINS, V("a_b"), '"f"::text LIKE $1', ["%a\\_b%"]),
        (L.STARTSWITH, V("a"), '"f"::text LIKE $1', ["a%"]),
        (L.ENDSWITH, V("a"), '"f"::text LIKE $1', ["%a"]),
        (L.ICONTAINS, V("a"), '"f"::text ILIKE $1', ["%a%"]),
        (L.ISTARTSWITH, V("a"), '"f"::text ILIKE $1', ["a%"]),
        (L.IENDSWITH, V("a"), '"f"::text ILIKE $1', ["%a"]),
        (L.REGEX, V("^a"), '"f"::text ~ $1', ["^a"]),
        (L.IREGEX, V("^a"), '"f"::text ~* $1', ["^a"]),
        (L.BETWEEN, V([1, 5]), '"f" BETWEEN $1 AND $2', [1, 5]),
        (L.ISNULL, V(True), '"f" IS NULL', []),
        (L.ISNULL, V(False), '"f" IS NOT NULL', []),
        (
            L.JSONB_CONTAINS,
            V({"a": 1}, ScalarType.JSONB),
            '"f" @> $1',
            [JsonValue({"a": 1}, ScalarType.JSONB)],
        ),
        (
            L.JSONB_CONTAINED_BY,
            V({"a": 1}, ScalarType.JSONB),
            '"f" <@ $1',
            [JsonValue({"a": 1}, ScalarType.JSONB)],
        ),
        (L.JSONB_HAS_KEY, V("k"), '"f" ? $1', ["k"]),
        (L.JSONB_HAS_ANY_KEY, V(["a", "b"]), '"f" ?| $1::text[]', [["a", "b"]]),
        (L.JSONB_HAS_ALL_KEYS, V(["a", "b"]), '"f" ?& $1::text[]', [["a", "b"]]),
        (L.FTS_MATCH, Func("to_tsquery", [V("cat")]), '"f" @@ to_tsquery($1)', ["cat"]),
        (L.TRIGRAM_SIMILAR, V("ab"), '"f" % $1', ["ab"]),
        (L.TRIGRAM_WORD_SIMILAR, V("ab"), '"f" <% $1', ["ab"]),
        (L.TRIGRAM_STRICT_WORD_SIMILAR, V("ab"), '"f" <<% $1', ["ab"]),
        (L.RANGE_CONTAINS, V(3), '"f" @> $1', [3]),
        (L.RANGE_CONTAINED_BY, F("r"), '"f" <@ "r"', []),
        (L.RANGE_OVERLAP, F("r"), '"f" && "r"', []),
        (L.RANGE_STRICTLY_LEFT, F("r"), '"f" << "r"', []),
        (L.RANGE_STRICTLY_RIGHT, F("r"), '"f" >> "r"', []),
        (L.RANGE_NOT_LEFT, F("r"), '"f" &> "r"', []),
        (L.RANGE_NOT_RIGHT, F("r"), '"f" &< "r"', []),
        (L.RANGE_ADJACENT, F("r"), '"f" -|- "r"', []),
    ],
)
def test_lookups(lookup, right, sql, params):
    assert compare(lookup, right) == (sql, params)


def test_every_lookup_is_covered():
    covered = {row[0] for row in test_lookups.pytestmark[0].args[1]}
    assert covered == set(FieldLookup)


# ---- text-matching operands ---------------------------------------------------------


@pytest.mark.parametrize(
    "left, lookup, sql",
    [
        (F("data.a.b"), L.ICONTAINS, "((\"data\"->'a')->>'b') ILIKE $1"),
        (F("data.a"), L.STARTSWITH, "(\"data\"->>'a') LIKE $1"),
        (F("data.a", "t", namespace="s"), L.REGEX, "(\"s\".\"t\".\"data\"->>'a') ~ $1"),
        (F("name", "u"), L.IENDSWITH, '"u"."name"::text ILIKE $1'),
        # Anything but a bare field is left as it is.
        (Func("lower", [F("f")]), L.CONTAINS, 'lower("f") LIKE $1'),
        (F("f", output_type=ScalarType.TEXT), L.CONTAINS, '"f"::text LIKE $1'),
        (F("data.a", output_type=ScalarType.TEXT), L.IREGEX, "(\"data\"->>'a') ~* $1"),
        # Other lookups keep the JSON form of a path.
        (F("data.a"), L.EQ, "(\"data\"->'a') = $1"),
        (F("f"), L.GT, '"f" > $1'),
    ],
)
def test_text_match_left_operand(left, lookup, sql):
    assert compare(lookup, V("x"), left=left)[0] == sql


# ---- IN --------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "right, sql, params",
    [
        (V([]), '"f" = ANY(\'{}\')', []),
        (V(["a", "b"]), '"f" IN ($1, $2)', ["a", "b"]),
        # A list for a JSON column binds one JSON document per item.
        (
            V([{"a": 1}, "b"], ScalarType.JSONB),
            '"f" IN ($1, $2)',
            [JsonValue({"a": 1}, ScalarType.JSONB), JsonValue("b", ScalarType.JSONB)],
        ),
        (V([1], ScalarType.JSON), '"f" IN ($1)', [JsonValue(1, ScalarType.JSON)]),
        # Non-JSON output types leave the list as it is.
        (V([1, 2], ScalarType.INTEGER), '"f" IN ($1, $2)', [1, 2]),
        # A JSON value that is not a list is one document.
        (V({"a": 1}, ScalarType.JSONB), '"f" IN $1', [JsonValue({"a": 1}, ScalarType.JSONB)]),
        # Only Value itself gets the per-item treatment.
        (LazyValue(lambda: [1, 2], ScalarType.JSONB), '"f" IN $1', [JsonValue([1, 2], ScalarType.JSONB)]),
        (V((1, 2)), '"f" IN ($1, $2)', [1, 2]),
        (TupleExpression([V(1), F("g")]), '"f" IN ($1, "g")', [1]),
        (
            subquery(only=[FieldReference("id")], where=where(eq(F("k"), V(9)))),
            '"f" IN (SELECT "id" FROM "o" WHERE "k" = $1)',
            [9],
        ),
    ],
)
def test_in(right, sql, params):
    assert compare(L.IN, right) == (sql, params)


# ---- groups, connectors, negation, EXISTS ----------------------------------------------


def cond(column, value=1, negate=False):
    return Condition(F(column), L.EQ, V(value), negate)


@pytest.mark.parametrize(
    "conditions, sql",
    [
        (where(cond("a"), cond("b")), '"a" = $1 AND "b" = $2'),
        (where(cond("a"), cond("b"), connector=FilterConnector.OR), '"a" = $1 OR "b" = $2'),
        (where(cond("a"), negated=True), 'NOT ("a" = $1)'),
        (where(cond("a"), cond("b", negate=True)), '"a" = $1 AND NOT ("b" = $2)'),
        (
            where(cond("a"), where(cond("b"), cond("c"), connector=FilterConnector.OR)),
            '"a" = $1 AND ("b" = $2 OR "c" = $3)',
        ),
        (
            where(where(cond("a"), negated=True), connector=FilterConnector.OR),
            '(NOT ("a" = $1))',
        ),
        (where(Exists(subquery())), 'EXISTS(SELECT * FROM "o")'),
        # A negated EXISTS is a negated one-child group of its own.
        (where(Exists(subquery(), negated=True)), '(NOT EXISTS(SELECT * FROM "o"))'),
        (where(Exists(subquery()), negated=True), 'NOT EXISTS(SELECT * FROM "o")'),
        (
            where(cond("a"), Exists(subquery(where=where(eq(F("u", "o"), F("id", "t")))), True)),
            '"a" = $1 AND (NOT EXISTS(SELECT * FROM "o" WHERE "o"."u" = "t"."id"))',
        ),
        (where(Condition(F("a"), L.ISNULL, V(True), negate=True)), 'NOT ("a" IS NULL)'),
    ],
)
def test_groups(conditions, sql):
    assert compile_where(conditions)[0] == sql


# ---- empty filters ---------------------------------------------------------------------

EMPTY_FILTERS = [
    where(),
    where(where()),
    where(where(where(), where(negated=True)), connector=FilterConnector.OR),
]


@pytest.mark.parametrize("conditions", EMPTY_FILTERS)
@pytest.mark.parametrize(
    "make, verb",
    [
        (lambda c: DeleteData(SchemaReference("t"), c), "DELETE"),
        (lambda c: UpdateData(SchemaReference("t"), RowData({"a": V(1)}), c), "UPDATE"),
    ],
)
def test_effectively_empty_filters_are_refused(conditions, make, verb):
    message = (
        f"{verb} with empty WHERE conditions; pass query=None to affect all rows, "
        "or provide at least one condition"
    )
    with pytest.raises(ValueError) as info:
        PG.compile_mutation(make(conditions))
    assert str(info.value) == message


@pytest.mark.parametrize(
    "conditions, sql_end",
    [
        (where(where(), cond("a")), '"a" = $1'),
        (where(where(where(Exists(subquery())))), 'EXISTS(SELECT * FROM "o")))'),
    ],
)
def test_filters_with_a_leaf_are_not_empty(conditions, sql_end):
    sql, _ = PG.compile_mutation(DeleteData(SchemaReference("t"), conditions))
    assert sql.startswith('DELETE FROM "t" WHERE ') and sql.endswith(sql_end)


# ---- reading order ------------------------------------------------------------------


@pytest.mark.parametrize(
    "class_name, attrs",
    [
        ("Conditions", dict(children=[cond("a")], connector=FilterConnector.OR, negated=False)),
        ("Condition", dict(left=F("a"), lookup=L.EQ, right=V(1), negate=False)),
        ("Exists", dict(subquery=subquery(), negated=True)),
    ],
)
def test_attributes_are_read_in_order(class_name, attrs):
    node, log = recorder(class_name, **attrs)
    compile_where(where(node))
    assert log == list(attrs)


def test_in_reads_output_type_before_value():
    right, log = recorder("Value", output_type=ScalarType.JSONB, value=[1])
    assert compare(L.IN, right) == ('"f" IN ($1)', [JsonValue(1, ScalarType.JSONB)])
    assert log == ["output_type", "value"]


# ---- errors ---------------------------------------------------------------------------


class Lookup(Enum):
    LOWER = "eq"
    LIKE = "LIKE"
    NUMBER = 1


class Connector(Enum):
    XOR = "XOR"
    LOWER = "and"


class Conditions2(Conditions):
    pass


@pytest.mark.parametrize(
    "conditions, error, message",
    [
        (where(Condition(F("a"), Lookup.LOWER, V(1))), ValueError, "Unknown FieldLookup: eq"),
        (where(Condition(F("a"), Lookup.LIKE, V(1))), ValueError, "Unknown FieldLookup: LIKE"),
        (where(Condition(F("a"), Lookup.NUMBER, V(1))), TypeError, "'int' object cannot be converted to 'PyString'"),
        (where(Condition(F("a"), "EQ", V(1))), AttributeError, "'str' object has no attribute 'value'"),
        (where(cond("a"), connector=Connector.XOR), ValueError, "Unknown FilterConnector: XOR"),
        (where(cond("a"), connector=Connector.LOWER), ValueError, "Unknown FilterConnector: and"),
        (where(V(1)), ValueError, "Unsupported condition node type: Value"),
        (where(Conditions2([])), ValueError, "Unsupported condition node type: Conditions2"),
        (where(None), ValueError, "Unsupported condition node type: NoneType"),
        (Conditions((cond("a"),)), TypeError, "'tuple' object cannot be converted to 'PyList'"),
        (where(cond("a"), negated=0), TypeError, "'int' object cannot be converted to 'PyBool'"),
        (where(cond("a", negate="no")), TypeError, "'str' object cannot be converted to 'PyBool'"),
        (where(Exists(subquery(), negated=None)), TypeError, "'NoneType' object cannot be converted to 'PyBool'"),
        (where(Condition(object(), L.EQ, V(1))), ValueError, "Unsupported expression type: object"),
        (where(Condition(F("a"), L.IN, [1, 2])), ValueError, "Unsupported expression type: list"),
        (where(Condition(F("a"), L.IN, V([object()], ScalarType.INTEGER))), ValueError,
         "Cannot convert Python value of type 'object' to SQL parameter"),
    ],
)
def test_errors(conditions, error, message):
    assert_raises(error, message, compile_where, conditions)


def test_left_operand_is_read_before_the_lookup():
    # The first failure wins: a bad operand is reported even when the lookup
    # is bad too.
    with pytest.raises(ValueError) as info:
        compile_where(where(Condition(object(), Lookup.LOWER, V(1))))
    assert str(info.value) == "Unsupported expression type: object"
    assert info.value.__notes__ == ["while reading query.where.children[0].left"]


@pytest.mark.parametrize(
    "conditions",
    [
        nested(100_000, lambda c: where(c), where()),
        nested(100_000, lambda c: where(Exists(subquery(where=c))), where()),
    ],
    ids=["groups", "exists"],
)
def test_too_deep_nesting_raises_recursion_error(conditions):
    with pytest.raises(RecursionError):
        compile_where(conditions)
