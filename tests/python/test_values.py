"""Python values bound as parameters: how each Python type is read, how JSON
documents are written, and what the caller gets back in the parameter list.

Every value goes through a real compile: SELECT * FROM t WHERE c = <value>
on PostgreSQL with "$n" placeholders, so the value is one bound parameter.
"""

import collections
import datetime
import decimal
import enum
import math
import sys
import uuid

import pytest

import _sql_core
from orvane_core.common.conditions import Condition, Conditions, FieldLookup
from orvane_core.common.data_models import JsonValue, Vector
from orvane_core.common.enums import ScalarType
from orvane_core.common.expressions import FieldReference, FieldReferenceExpression, LazyValue, Value
from orvane_core.common.expressions import _coerce
from orvane_core.common.queries import QueryStatement, SchemaReference

PG = _sql_core.SqlGenerator("postgresql", param_style="dollar")

UTC = datetime.timezone.utc
PLUS_TWO = datetime.timezone(datetime.timedelta(hours=2))


def compile_where(*conditions):
    return PG.compile_query(QueryStatement(SchemaReference("t"), where=Conditions(list(conditions))))


def column(lookup, value, output_type=None):
    return Condition(FieldReferenceExpression(FieldReference("c")), lookup, Value(value, output_type))


def text_conversion(value):
    """What follows a "$n" placeholder bound to `value`: dates and times are
    bound as text and converted by the server."""
    if isinstance(value, datetime.datetime):
        return "::text::timestamptz"
    if isinstance(value, datetime.date):
        return "::text::date"
    if isinstance(value, datetime.time):
        return "::text::time" if value.utcoffset() is None else "::text::timetz"
    return ""


def bind(value, output_type=None):
    """The one parameter bound for `value`."""
    sql, params = compile_where(column(FieldLookup.EQ, value, output_type))
    assert sql == 'SELECT * FROM "t" WHERE "c" = $1' + text_conversion(value)
    assert len(params) == 1
    return params[0]


def jsonb(value):
    """The data of `value` sent as a JSONB document and handed back."""
    got = bind(value, ScalarType.JSONB)
    assert type(got) is JsonValue and got.scalar_type is ScalarType.JSONB
    return got.value


def same(got, expected):
    """Equal, of the same type, and for lists and dicts element by element
    (so True never passes for 1, nor 1 for 1.0)."""
    assert type(got) is type(expected), (got, expected)
    if isinstance(expected, dict):
        assert list(got) == list(expected)  # order kept
        for key in expected:
            same(got[key], expected[key])
    elif isinstance(expected, list):
        assert len(got) == len(expected)
        for g, e in zip(got, expected):
            same(g, e)
    elif isinstance(expected, float) and math.isnan(expected):
        assert math.isnan(got)
    elif isinstance(expected, decimal.Decimal):
        assert str(got) == str(expected)  # the exact text, not just the number
    else:
        assert got == expected


class Level(enum.IntEnum):
    HIGH = 3


class Colour(str, enum.Enum):
    RED = "red"


class DigitsInt(int):
    """An int that prints itself as something other than digits."""

    def __str__(self):
        return "abc"


# ---- Python values -----------------------------------------------------------------


@pytest.mark.parametrize(
    "value, expected",
    [
        (None, None),
        (True, True),
        (False, False),
        (0, 0),
        (-(2**63), -(2**63)),
        (2**63 - 1, 2**63 - 1),
        # one beyond the signed 64-bit range: the exact digits as a decimal
        (2**63, decimal.Decimal("9223372036854775808")),
        (-(2**63) - 1, decimal.Decimal("-9223372036854775809")),
        (10**40, decimal.Decimal("1" + "0" * 40)),
        # enumerations are not unwrapped: an int member is an int, a str member a str
        (Level.HIGH, 3),
        (Colour.RED, "red"),
        (1.5, 1.5),
        (-0.0, -0.0),
        (float("inf"), float("inf")),
        (float("nan"), float("nan")),
        ("héllo ☃", "héllo ☃"),
        ("", ""),
        ("a\x00b", "a\x00b"),
        (b"\x00\xff", b"\x00\xff"),
        (b"", b""),
        (bytearray(b"ab"), b"ab"),
        (memoryview(b"cd"), b"cd"),
        (memoryview(b"abcdef")[::2], b"ace"),
        (datetime.date(2024, 1, 2), "2024-01-02"),
        (datetime.time(3, 4, 5, 6), "03:04:05.000006"),
        (datetime.time(3, 4, tzinfo=UTC), "03:04:00+00:00"),
        # datetimes through the host's canonical UTC text; naive ones are UTC
        (datetime.datetime(2024, 1, 2, 3, 4, 5), "2024-01-02T03:04:05+00:00"),
        (datetime.datetime(2024, 1, 2, 3, 4, 5, 6, tzinfo=PLUS_TWO), "2024-01-02T01:04:05.000006+00:00"),
        (uuid.UUID(int=1), uuid.UUID("00000000-0000-0000-0000-000000000001")),
        (decimal.Decimal("1.50"), decimal.Decimal("1.50")),
        (decimal.Decimal("-1E+5"), decimal.Decimal("-1E+5")),
        (datetime.timedelta(days=-1, seconds=5, microseconds=7), datetime.timedelta(days=-1, seconds=5, microseconds=7)),
        (datetime.timedelta(0), datetime.timedelta(0)),
        (datetime.timedelta.max, datetime.timedelta.max),
        # vectors are sent as their text, floats without exponent
        (Vector([1.0, 2.5]), "[1,2.5]"),
        (Vector([3, -0.125, 1e-7, 1e20, True]), "[3,-0.125,0.0000001,100000000000000000000,1]"),
        (Vector([decimal.Decimal("0.5")]), "[0.5]"),
        (Vector([]), "[]"),
    ],
    ids=repr,
)
def test_scalar_values(value, expected):
    same(bind(value), expected)


@pytest.mark.parametrize(
    "value, expected",
    [
        ([], []),
        ([1, "a", None, 2**63], [1, "a", None, decimal.Decimal(2**63)]),
        ([[1, [b"x"]], []], [[1, [b"x"]], []]),
        ([datetime.timedelta(seconds=1), uuid.UUID(int=2)], [datetime.timedelta(seconds=1), uuid.UUID(int=2)]),
        # JSON inside an array comes back as plain data, not as JsonValue
        ([{"a": 1}, {"b": [True]}], [{"a": 1}, {"b": [True]}]),
    ],
    ids=repr,
)
def test_lists_become_arrays(value, expected):
    same(bind(value), expected)


def test_dict_is_a_jsonb_document():
    got = bind({"b": 1, "a": [2]})
    assert type(got) is JsonValue
    assert got == JsonValue({"b": 1, "a": [2]}, ScalarType.JSONB)
    assert list(got.value) == ["b", "a"]


@pytest.mark.parametrize(
    "value, type_name",
    [
        ((1, 2), "tuple"),
        ({1}, "set"),
        (frozenset(), "frozenset"),
        (1j, "complex"),
        (object(), "object"),
        (Level, "EnumType"),
        (ScalarType.TEXT, "ScalarType"),
    ],
    ids=repr,
)
def test_unsupported_types(value, type_name):
    # A tuple as the whole value is a row, so the values sit in a list here.
    with pytest.raises(ValueError) as err:
        bind([value])
    assert str(err.value) == f"Cannot convert Python value of type '{type_name}' to SQL parameter"


@pytest.mark.parametrize(
    "vector, error, message",
    [
        (Vector([1.0, "2"]), TypeError, "Vector values must be numeric, got 'str' at index 1"),
        (Vector([None]), TypeError, "Vector values must be numeric, got 'NoneType' at index 0"),
        (Vector([1, 2, 10**400]), TypeError, "Vector values must be numeric, got 'int' at index 2"),
        (Vector((1.0,)), TypeError, "'tuple' object cannot be converted to 'PyList'"),
    ],
    ids=repr,
)
def test_vector_errors(vector, error, message):
    with pytest.raises(error) as err:
        bind(vector)
    assert str(err.value) == message


def _self_containing_list():
    items = []
    items.append(items)
    return items


def _self_containing_dict():
    mapping = {}
    mapping["me"] = mapping
    return mapping


@pytest.mark.parametrize(
    "value, error",
    [
        ("\ud800", UnicodeEncodeError),  # a lone surrogate has no UTF-8 form
        ({"k": "\udc00"}, UnicodeEncodeError),
        ({"\udc00": 1}, UnicodeEncodeError),
        (_self_containing_list(), RecursionError),
        (_self_containing_dict(), RecursionError),
    ],
    ids=repr,
)
def test_interpreter_errors_reach_the_caller(value, error):
    with pytest.raises(error):
        bind(value)


def test_datetime_text_must_be_str(monkeypatch):
    # The host function is looked up at each call, so a replacement counts.
    monkeypatch.setattr(_coerce, "canonical_utc_datetime_text", lambda dt: 5)
    with pytest.raises(TypeError) as info:
        bind(datetime.datetime(2024, 1, 2))
    assert str(info.value) == "'int' object cannot be converted to 'PyString'"
    assert info.value.__notes__ == ["while reading query.where.children[0].right.value"]


@pytest.mark.parametrize(
    "module, value",
    [
        ("orvane_core.common.expressions._coerce", datetime.datetime(2024, 1, 2)),
        ("orvane_core.common.data_models.json_value", {"a": 1}),
        ("orvane_core.common.enums", {"a": 1}),
    ],
)
def test_missing_host_module_raises_import_error(monkeypatch, module, value):
    monkeypatch.setitem(sys.modules, module, None)
    with pytest.raises(ImportError):
        bind(value)


def test_big_int_that_prints_non_digits_fails_in_decimal():
    # Its str() is sent as the decimal text, which Decimal refuses on the way back.
    with pytest.raises(decimal.InvalidOperation):
        bind(DigitsInt(2**70))


# ---- JSON documents -----------------------------------------------------------------


@pytest.mark.parametrize(
    "value, expected",
    [
        (None, None),
        (1, 1),
        ("word", "word"),
        ({"b": 1, "a": 2, "c": 3}, {"b": 1, "a": 2, "c": 3}),
        ({1: "a", None: "b", 2.5: "c", (1, 2): "d"}, {"1": "a", "None": "b", "2.5": "c", "(1, 2)": "d"}),
        ({"a": [1, {"b": None, "c": True}], "d": {}}, {"a": [1, {"b": None, "c": True}], "d": {}}),
        # integers keep every digit, floats stay floats
        ([2**63, 2**64, -(2**63) - 1, 2**200, -(10**400)], [2**63, 2**64, -(2**63) - 1, 2**200, -(10**400)]),
        ([1500.0, 0.1, -2.5e-8, 1e16, 1.7976931348623157e308], [1500.0, 0.1, -2.5e-8, 1e16, 1.7976931348623157e308]),
        ([Level.HIGH, DigitsInt(5), False], [3, 5, False]),
        # JSON has no NaN or infinity: they are written as null
        ({"x": float("nan"), "y": float("inf"), "z": [float("-inf")]}, {"x": None, "y": None, "z": [None]}),
        (["q\"\\/\n\t\x01\x00é☃\u2028😀"], ["q\"\\/\n\t\x01\x00é☃\u2028😀"]),
        ({"b": b"\x0a\xff", "e": b""}, {"b": "0aff", "e": ""}),
        # anything else is written as its str()
        (
            [(1, 2), decimal.Decimal("1.50"), datetime.date(2024, 1, 2), uuid.UUID(int=3), bytearray(b"x"), Colour.RED],
            ["(1, 2)", "1.50", "2024-01-02", "00000000-0000-0000-0000-000000000003", "bytearray(b'x')", "red"],
        ),
    ],
    ids=repr,
)
def test_json_documents(value, expected):
    same(jsonb(value), expected)


def test_json_follows_the_mappings_iteration_order():
    ordered = collections.OrderedDict([("a", 1), ("b", 2), ("c", 3)])
    ordered.move_to_end("a")
    same(jsonb(ordered), {"b": 2, "c": 3, "a": 1})


def test_json_int_that_is_no_json_number():
    with pytest.raises(ValueError) as err:
        jsonb([DigitsInt(2**70)])
    assert str(err.value) == "Cannot convert Python int 'abc' to a JSON number"


@pytest.mark.parametrize(
    "output_type, scalar_type",
    [(ScalarType.JSON, ScalarType.JSON), (ScalarType.JSONB, ScalarType.JSONB)],
)
def test_json_type_is_kept(output_type, scalar_type):
    got = bind([1, {"a": None}], output_type)
    assert got == JsonValue([1, {"a": None}], scalar_type)
    assert got.scalar_type is scalar_type


def test_json_in_list_binds_one_document_per_item():
    sql, params = compile_where(column(FieldLookup.IN, [{"a": 1}, 2, "x"], ScalarType.JSON))
    assert sql == 'SELECT * FROM "t" WHERE "c" IN ($1, $2, $3)'
    assert params == [JsonValue(v, ScalarType.JSON) for v in ({"a": 1}, 2, "x")]


# ---- the parameter list -------------------------------------------------------------


def test_no_values_give_an_empty_list():
    assert PG.compile_query(QueryStatement(SchemaReference("t"))) == ('SELECT * FROM "t"', [])


def test_parameters_keep_their_order():
    _, params = compile_where(
        column(FieldLookup.EQ, True),
        column(FieldLookup.GT, 2**64),
        column(FieldLookup.LT, {"k": 1}),
        column(FieldLookup.NEQ, [{"k": 2}]),
    )
    same(params, [True, decimal.Decimal(2**64), JsonValue({"k": 1}, ScalarType.JSONB), [{"k": 2}]])


# ---- the objects handed back -------------------------------------------------------


class TextSubclass(str):
    pass


# Recognised by its class name, but not decimal.Decimal itself.
DecimalSubclass = type("Decimal", (decimal.Decimal,), {})


@pytest.mark.parametrize(
    "value",
    ["text", "héllo ☃", 7, -(2**63), 2.5, b"raw", decimal.Decimal("1.50"), uuid.UUID(int=5)],
    ids=repr,
)
def test_a_parameter_bound_as_given_is_the_object_given(value):
    assert bind(value) is value


@pytest.mark.parametrize(
    "value, expected",
    [
        # subclasses come back as the plain type, as their tree form reads
        (TextSubclass("a"), "a"),
        (DecimalSubclass("1.50"), decimal.Decimal("1.50")),
        (Level.HIGH, 3),
        (DigitsInt(5), 5),
        # a value the module turns into another kind is not the object given
        (2**64, decimal.Decimal(2**64)),
    ],
    ids=repr,
)
def test_other_parameters_come_back_as_their_tree_form(value, expected):
    got = bind(value)
    assert got is not value
    same(got, expected)


def test_values_made_afresh_while_reading_stay_alive_until_handed_back():
    # LazyValue makes its value on each read: nothing but the compile call
    # holds the new objects, which must still be whole in the result.
    made = lambda: "".join(["fre", "sh"])  # noqa: E731
    value = lambda: decimal.Decimal("12.50") + decimal.Decimal("0.00")  # noqa: E731
    _, params = compile_where(
        Condition(FieldReferenceExpression(FieldReference("a")), FieldLookup.EQ, LazyValue(made)),
        Condition(FieldReferenceExpression(FieldReference("b")), FieldLookup.EQ, LazyValue(value)),
    )
    same(params, ["fresh", decimal.Decimal("12.50")])


def test_sqlite_hands_back_what_it_rewrote_and_the_rest_as_given():
    sqlite = _sql_core.SqlGenerator("sqlite")
    text, pattern = "as is", "50%"
    _, params = sqlite.compile_query(
        QueryStatement(
            SchemaReference("t"),
            where=Conditions([column(FieldLookup.EQ, text), column(FieldLookup.CONTAINS, pattern)]),
        )
    )
    assert params[0] is text
    assert params[1] != pattern and "50" in params[1]
