"""Expression objects through compile_query on PostgreSQL: every expression
class and operator, field references and JSON paths, windows and frames,
sub-queries, raw SQL, and the errors of malformed expressions."""

from enum import Enum

import pytest

from expr_helpers import (
    PG,
    F,
    V,
    assert_raises,
    compile_expr,
    eq,
    nested,
    recorder,
    subquery,
    where,
)
from orvane_core.common.conditions import Condition, FieldLookup
from orvane_core.common.data_models import JsonValue
from orvane_core.common.enums import ScalarType
from orvane_core.common.expressions import (
    Aggregation,
    ArraySubquery,
    Avg,
    Case,
    Cast,
    Collate,
    Combined,
    CosineDistance,
    Count,
    CurrentDate,
    CurrentTime,
    CurrentTimestamp,
    Exists,
    FieldDefinition,
    FieldReference,
    FieldReferenceAliased,
    FieldReferenceExpression,
    Func,
    InnerProduct,
    JsonbArray,
    JsonbObject,
    JsonPathText,
    L1Distance,
    L2Distance,
    LazyTupleValue,
    LazyValue,
    Max,
    Min,
    Now,
    RawExpression,
    SearchHeadline,
    SearchQuery,
    SearchRank,
    SearchVector,
    SelectExpression,
    Sum,
    TupleExpression,
    Value,
    VectorExpression,
    When,
    Window,
    WindowFrame,
    WindowFrameType,
)
from orvane_core.common.queries import (
    OrderBy,
    OrderDirection,
    QueryStatement,
    SchemaReference,
)
from orvane_core.common.schema import CustomType


def check(expr, sql, params):
    assert compile_expr(expr) == (sql, params)


# ---- constants -----------------------------------------------------------------


@pytest.mark.parametrize(
    "expr, sql, params",
    [
        (V(5), "$1", [5]),
        (V("a"), "$1", ["a"]),
        (V(None), "$1", [None]),
        (V([1, 2]), "$1", [[1, 2]]),
        # Only JSON output types change the value; others add no cast.
        (V(5, ScalarType.INTEGER), "$1", [5]),
        (V("x", CustomType("citext")), "$1", ["x"]),
        (V({"a": [1]}, ScalarType.JSONB), "$1", [JsonValue({"a": [1]}, ScalarType.JSONB)]),
        (V([1, "b"], ScalarType.JSON), "$1", [JsonValue([1, "b"], ScalarType.JSON)]),
        (V("s", ScalarType.JSONB), "$1", [JsonValue("s", ScalarType.JSONB)]),
        # A tuple is a row of constants; nested tuples nest.
        (V((1, (2, 3))), "($1, ($2, $3))", [1, 2, 3]),
        (V(()), "()", []),
        (LazyValue(lambda: 7), "$1", [7]),
        (LazyValue(lambda: {"k": 1}, ScalarType.JSON), "$1", [JsonValue({"k": 1}, ScalarType.JSON)]),
        (LazyTupleValue(lambda: ("a", "b")), "($1, $2)", ["a", "b"]),
    ],
)
def test_constants(expr, sql, params):
    check(expr, sql, params)


def test_tuple_value_does_not_read_output_type():
    # The output type of a row is never looked at, so even one that could
    # not be read as a type is accepted.
    check(Value((1,), output_type="not a type"), "($1)", [1])


def test_lazy_value_failure_propagates_unchanged():
    raised = LookupError("no value yet")

    def fail():
        raise raised

    with pytest.raises(LookupError) as info:
        compile_expr(LazyValue(fail))
    # The host's own exception object comes through, with only a location note.
    assert info.value is raised
    assert str(info.value) == "no value yet"
    assert info.value.__notes__ == ["while reading query.expressions[0].expression.value"]


# ---- fields ----------------------------------------------------------------------


@pytest.mark.parametrize(
    "expr, sql",
    [
        (F("a"), '"a"'),
        (F("id", "u", namespace="public"), '"public"."u"."id"'),
        (F("data.a.b"), "\"data\"->'a'->'b'"),
        # A type on a plain column is a cast; on a JSON path the last key is
        # read as text and cast from there, except for text itself.
        (F("age", output_type=ScalarType.INTEGER), '"age"::integer'),
        (F("age", "u", output_type=CustomType("int8")), '"u"."age"::int8'),
        (F("data.a.b", output_type=ScalarType.TEXT), "(\"data\"->'a')->>'b'"),
        (F("data.a.b", output_type=ScalarType.INTEGER), "((\"data\"->'a')->>'b')::integer"),
        (F("data.a", "t", output_type=ScalarType.NUMERIC), "(\"t\".\"data\"->>'a')::numeric"),
        # JSON types keep the JSON form: no cast, no ->>.
        (F("data.a", output_type=ScalarType.JSONB), "\"data\"->'a'"),
        (F("doc", output_type=ScalarType.JSON), '"doc"'),
    ],
)
def test_field_references(expr, sql):
    check(expr, sql, [])


@pytest.mark.parametrize(
    "only, sql",
    [
        ([FieldReference("id", "u"), FieldReferenceAliased("name", alias="n")], '"u"."id", "name" AS "n"'),
        ([FieldReference("*")], "*"),
        ([FieldReference("*", "u")], '"u".*'),
        ([FieldReferenceAliased("data.city", alias="city")], "\"data\"->'city' AS \"city\""),
    ],
)
def test_field_selections(only, sql):
    query = QueryStatement(SchemaReference("t"), only=only)
    assert PG.compile_query(query) == (f'SELECT {sql} FROM "t"', [])


@pytest.mark.parametrize(
    "path, sql",
    [
        ("data.address.city", "(\"data\"->'address')->>'city'"),
        ("data.city", "\"data\"->>'city'"),
        # Without a path the column's own name is the key.
        ("data", "\"data\"->>'data'"),
    ],
)
def test_json_path_text(path, sql):
    check(JsonPathText(F(path, output_type=ScalarType.INTEGER)), sql, [])


# ---- operators -----------------------------------------------------------------------


@pytest.mark.parametrize(
    "operator, sql_operator",
    [
        ("+", "+"),
        ("-", "-"),
        ("*", "*"),
        ("/", "/"),
        ("%", "%"),
        ("**", "^"),
        ("&", "&"),
        ("|", "|"),
        ("^", "#"),
        ("<<", "<<"),
        (">>", ">>"),
        ("||", "||"),
    ],
)
def test_combined_operators(operator, sql_operator):
    check(Combined(F("a"), operator, V(2)), f'"a" {sql_operator} $1', [2])


def test_combined_nesting_is_parenthesised():
    left = Combined(F("a"), "+", F("b"))
    right = Combined(F("c"), "-", V(1))
    check(Combined(left, "*", right), '("a" + "b") * ("c" - $1)', [1])


@pytest.mark.parametrize(
    "expr, sql_operator",
    [
        (L2Distance(F("e"), V([1.0])), "<->"),
        (InnerProduct(F("e"), V([1.0])), "<#>"),
        (CosineDistance(F("e"), V([1.0])), "<=>"),
        (L1Distance(F("e"), V([1.0])), "<+>"),
        # The operator attribute decides, not the class.
        (L2Distance(F("e"), V([1.0]), operator="<=>"), "<=>"),
        (VectorExpression(F("e"), V([1.0]), "<#>"), "<#>"),
    ],
)
def test_vector_operators(expr, sql_operator):
    check(expr, f'"e" {sql_operator} $1', [[1.0]])


# ---- functions, aggregates, casts, CASE --------------------------------------------


@pytest.mark.parametrize(
    "expr, sql, params",
    [
        (Func("lower", [F("email")]), 'lower("email")', []),
        (Func("random"), "random()", []),
        (Func("coalesce", [F("a"), V(0)]), 'coalesce("a", $1)', [0]),
        (SearchVector(V("english"), F("body")), 'to_tsvector($1, "body")', ["english"]),
        (SearchQuery(V("cat")), "to_tsquery($1)", ["cat"]),
        (SearchRank(F("v"), F("q")), 'ts_rank("v", "q")', []),
        (SearchHeadline(F("body"), F("q")), 'ts_headline("body", "q")', []),
    ],
)
def test_functions(expr, sql, params):
    check(expr, sql, params)


@pytest.mark.parametrize(
    "expr, sql, params",
    [
        (Count(), "COUNT(*)", []),
        (Count(F("user_id"), distinct=True), 'COUNT(DISTINCT "user_id")', []),
        (Sum(F("amount")), 'SUM("amount")', []),
        (Avg(F("amount")), 'AVG("amount")', []),
        (Min(F("amount")), 'MIN("amount")', []),
        (Max(F("amount")), 'MAX("amount")', []),
        (
            Sum(F("amount"), filter=where(eq(F("status"), V("paid")))),
            'SUM("amount") FILTER (WHERE "status" = $1)',
            ["paid"],
        ),
        (
            Aggregation("string_agg", F("tag"), args=[V(", ")], order_by=[OrderBy(F("tag"))]),
            'string_agg("tag", $1 ORDER BY "tag" ASC)',
            [", "],
        ),
        (
            Aggregation("array_agg", F("id"), order_by=[OrderBy(F("id"), OrderDirection.DESC)]),
            'array_agg("id" ORDER BY "id" DESC)',
            [],
        ),
        # The SQL name comes from the object, whatever its class.
        (Aggregation("percentile_cont", None, args=[V(0.5)]), "percentile_cont(*, $1)", [0.5]),
    ],
)
def test_aggregates(expr, sql, params):
    check(expr, sql, params)


@pytest.mark.parametrize(
    "expr, sql",
    [
        (Cast(F("age"), ScalarType.TEXT), '"age"::text'),
        (Cast(F("price"), ScalarType.DOUBLE), '"price"::double precision'),
        (Cast(Combined(F("a"), "+", F("b")), ScalarType.NUMERIC), '("a" + "b")::numeric'),
        (Cast(F("name"), CustomType("citext")), '"name"::citext'),
        (Collate(F("name"), "C"), '"name" COLLATE "C"'),
        (Collate(F("name"), 'de"DE'), '"name" COLLATE "de""DE"'),
    ],
)
def test_cast_and_collate(expr, sql):
    check(expr, sql, [])


@pytest.mark.parametrize(
    "default, sql_tail, params",
    [
        (V("small"), " ELSE $3 END", [1, "big", "small"]),
        (None, " END", [1, "big"]),
    ],
)
def test_case(default, sql_tail, params):
    case = Case([When(where(Condition(F("a"), FieldLookup.GT, V(1))), V("big"))], default)
    check(case, 'CASE WHEN "a" > $1 THEN $2' + sql_tail, params)


# ---- windows --------------------------------------------------------------------------


def test_window_with_partition_order_and_frame():
    window = Window(
        Func("ROW_NUMBER"),
        partition_by=[F("dept")],
        order_by=[OrderBy(F("salary"), OrderDirection.DESC)],
        frame=WindowFrame(),
    )
    check(
        window,
        'ROW_NUMBER() OVER (PARTITION BY "dept" ORDER BY "salary" DESC '
        "ROWS BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW)",
        [],
    )


def test_window_without_clauses():
    check(Window(Sum(F("x"))), 'SUM("x") OVER ()', [])


@pytest.mark.parametrize(
    "frame, sql",
    [
        (WindowFrame(WindowFrameType.ROWS), "ROWS BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW"),
        (WindowFrame(WindowFrameType.RANGE, -3, 2), "RANGE BETWEEN 3 PRECEDING AND 2 FOLLOWING"),
        (WindowFrame(WindowFrameType.GROUPS, 0, 0), "GROUPS BETWEEN CURRENT ROW AND CURRENT ROW"),
        (WindowFrame(WindowFrameType.ROWS, 1, 4), "ROWS BETWEEN 1 FOLLOWING AND 4 FOLLOWING"),
        (WindowFrame(WindowFrameType.ROWS, None, -1), "ROWS BETWEEN UNBOUNDED PRECEDING AND 1 PRECEDING"),
        (
            WindowFrame(WindowFrameType.ROWS, -(2**63)),
            "ROWS BETWEEN 9223372036854775808 PRECEDING AND CURRENT ROW",
        ),
    ],
)
def test_window_frames(frame, sql):
    check(Window(Func("rank"), frame=frame), f"rank() OVER ({sql})", [])


# ---- sub-queries -----------------------------------------------------------------------


@pytest.mark.parametrize(
    "expr, sql",
    [
        (Exists(subquery()), 'EXISTS(SELECT * FROM "o")'),
        (Exists(subquery(), negated=True), 'NOT EXISTS(SELECT * FROM "o")'),
        (subquery(only=[FieldReference("id")]), '(SELECT "id" FROM "o")'),
        (ArraySubquery(subquery(only=[FieldReference("id")])), 'ARRAY (SELECT "id" FROM "o")'),
    ],
)
def test_subqueries(expr, sql):
    check(expr, sql, [])


def test_subquery_parameters_are_numbered_in_order():
    inner = subquery(where=where(eq(F("k"), V("b"))))
    check(Combined(V("a"), "||", inner), '$1 || (SELECT * FROM "o" WHERE "k" = $2)', ["a", "b"])


# ---- JSON builders, keywords, rows, raw SQL -------------------------------------------


@pytest.mark.parametrize(
    "expr, sql, params",
    [
        # Bound values in the JSON builders carry a cast: their arguments are
        # of type "any", from which PostgreSQL infers nothing.
        (JsonbArray([F("a"), V(1)]), 'jsonb_build_array("a", $1::bigint)', [1]),
        (JsonbArray([]), "jsonb_build_array()", []),
        (
            JsonbObject([("id", F("id")), ("n", V("x")), ("id", V(2))]),
            "jsonb_build_object('id', \"id\", 'n', $1::text, 'id', $2::bigint)",
            ["x", 2],
        ),
        (Now(), "now()", []),
        (CurrentTimestamp(), "CURRENT_TIMESTAMP", []),
        (CurrentDate(), "CURRENT_DATE", []),
        (CurrentTime(), "CURRENT_TIME", []),
        (TupleExpression([F("a"), V(1)]), '("a", $1)', [1]),
        (RawExpression("a = %s AND b LIKE 'x%%'", [5]), "a = $1 AND b LIKE 'x%'", [5]),
        (RawExpression("between %s and %s", (1, "z")), "between $1 and $2", [1, "z"]),
        # Without parameters the text is written as it stands.
        (RawExpression("count(*) filter (where x like '%s%%')"), "count(*) filter (where x like '%s%%')", []),
        (RawExpression("now()", []), "now()", []),
    ],
)
def test_json_keywords_rows_and_raw(expr, sql, params):
    check(expr, sql, params)


def test_deep_nesting_within_limit():
    expr = nested(100, lambda e: Combined(e, "+", V(1)), F("a"))
    sql, params = compile_expr(expr)
    assert sql == "(" * 99 + '"a" + $1' + "".join(f") + ${i}" for i in range(2, 101))
    assert params == [1] * 100


# ---- reading order ----------------------------------------------------------------------

COND = where(eq(F("a"), V(1)))


@pytest.mark.parametrize(
    "class_name, attrs",
    [
        ("Value", dict(value=1, output_type=None)),
        ("LazyTupleValue", dict(value=(1,))),
        ("FieldReferenceExpression", dict(field_reference=FieldReference("a"), output_type=None)),
        ("Combined", dict(left=V(1), operator="+", right=V(2))),
        ("CosineDistance", dict(left=V(1), right=V(2), operator="<=>")),
        ("SearchRank", dict(name="ts_rank", args=[])),
        ("Count", dict(name="COUNT", expression=None, distinct=False, filter=COND, args=None, order_by=None)),
        ("Cast", dict(expression=V(1), to_type=ScalarType.TEXT)),
        ("Case", dict(cases=[When(COND, V(1))], default=None)),
        ("Window", dict(expression=V(1), partition_by=None, order_by=None, frame=None)),
        ("Exists", dict(subquery=subquery(), negated=False)),
        ("ArraySubquery", dict(subquery=subquery())),
        ("Collate", dict(expression=F("a"), collation="C")),
        ("JsonbArray", dict(args=[])),
        ("JsonbObject", dict(pairs=[])),
        ("JsonPathText", dict(expression=F("data.a"))),
        ("Now", dict()),
        ("TupleExpression", dict(items=[])),
        ("RawExpression", dict(value="1", params=None)),
    ],
)
def test_attributes_are_read_in_order(class_name, attrs):
    obj, log = recorder(class_name, **attrs)
    compile_expr(obj)
    assert log == list(attrs)


def test_frame_attributes_are_read_in_order():
    frame, log = recorder("Frame", frame_type=WindowFrameType.RANGE, start=-1, end=1)
    check(Window(Func("rank"), frame=frame), "rank() OVER (RANGE BETWEEN 1 PRECEDING AND 1 FOLLOWING)", [])
    assert log == ["frame_type", "start", "end"]


@pytest.mark.parametrize(
    "make, attrs",
    [
        # A field reference: field, table_name, namespace; a field: name, child.
        (lambda ref: FieldReferenceExpression(ref), dict(field=FieldDefinition("a"), table_name="", namespace=None)),
        (lambda field: FieldReferenceExpression(FieldReference(field)), dict(name="a", child=None)),
        (lambda sub: Exists(sub), dict(query=subquery().query, alias="s")),
    ],
    ids=["reference", "definition", "subquery"],
)
def test_parts_are_read_in_order(make, attrs):
    part, log = recorder("Part", **attrs)
    compile_expr(make(part))
    assert log == list(attrs)


# ---- errors --------------------------------------------------------------------------------


class MyValue(Value):
    pass


class Unit(Enum):
    ROWS = "ROWS"


class NotAValue:
    """Named like nothing the generator knows."""


def value_without_output_type():
    obj = type("Value", (), {})()
    obj.value = 1
    return obj


def self_referencing_field():
    definition = FieldDefinition("data")
    definition.child = definition
    return FieldReferenceExpression(FieldReference(definition))


@pytest.mark.parametrize(
    "expr, error, message",
    [
        (NotAValue(), ValueError, "Unsupported expression type: NotAValue"),
        (MyValue(1), ValueError, "Unsupported expression type: MyValue"),
        (42, ValueError, "Unsupported expression type: int"),
        (Combined(F("a"), "=", V(1)), ValueError, "Unknown combined expression operator: '='"),
        (Combined(F("a"), "^^", V(1)), ValueError, "Unknown combined expression operator: '^^'"),
        (VectorExpression(F("e"), V([1.0]), "<~>"), ValueError, "Unknown vector operator: <~>"),
        # Both vector operands are read before the operator is checked.
        (VectorExpression(F("e"), NotAValue(), "<~>"), ValueError, "Unsupported expression type: NotAValue"),
        (RawExpression("x", {"a": 1}), TypeError, "RawExpression.params must be a tuple or list, got 'dict'"),
        (RawExpression("x", "ab"), TypeError, "RawExpression.params must be a tuple or list, got 'str'"),
        (Cast(F("a"), "text"), ValueError, "Unsupported FieldType for CAST: str"),
        (V(1, output_type="jsonb"), ValueError, "Unsupported FieldType for CAST: str"),
        (F("a", output_type=int), ValueError, "Unsupported FieldType for CAST: type"),
        (Window(F("a"), frame=WindowFrame(Unit.ROWS)), ValueError, "Unknown WindowFrameType: ROWS"),
        (Func("f", (1,)), TypeError, "'tuple' object cannot be converted to 'PyList'"),
        (Func(7, []), TypeError, "'int' object cannot be converted to 'PyString'"),
        (Count(distinct=1), TypeError, "'int' object cannot be converted to 'PyBool'"),
        (Exists(subquery(), negated="yes"), TypeError, "'str' object cannot be converted to 'PyBool'"),
        (Case((), None), TypeError, "'tuple' object cannot be converted to 'PyList'"),
        (JsonbObject([["k", V(1)]]), TypeError, "'list' object cannot be converted to 'PyTuple'"),
        (JsonbObject([(1, V(1))]), TypeError, "'int' object cannot be converted to 'PyString'"),
        (JsonbObject([("k", V(1), V(2))]), ValueError, "expected tuple of length 2, but got tuple of length 3"),
        (ArraySubquery(subquery().query), AttributeError, "'QueryStatement' object has no attribute 'query'"),
        (Exists(type(subquery())(subquery().query, None)), TypeError, "'NoneType' object cannot be converted to 'PyString'"),
        (V(object()), ValueError, "Cannot convert Python value of type 'object' to SQL parameter"),
        (value_without_output_type(), AttributeError, "object has no attribute 'output_type'"),
        (Case([When(None, V(1))]), AttributeError, "'NoneType' object has no attribute 'children'"),
        (Window(F("a"), frame=WindowFrame(start=1.5)), TypeError, "'float' object cannot be interpreted as an integer"),
    ],
)
def test_errors(expr, error, message):
    assert_raises(error, message, compile_expr, expr)


def test_select_expression_needs_alias():
    query = QueryStatement(SchemaReference("t"), expressions=[SelectExpression(F("a"), None)])
    with pytest.raises(TypeError) as info:
        PG.compile_query(query)
    assert str(info.value) == "'NoneType' object cannot be converted to 'PyString'"
    assert info.value.__notes__ == ["while reading query.expressions[0].alias"]


@pytest.mark.parametrize(
    "expr",
    [
        nested(100_000, lambda e: Combined(e, "+", V(1)), F("a")),
        nested(100_000, lambda e: Cast(e, ScalarType.TEXT), F("a")),
        V(nested(100_000, lambda t: (t,), ())),
        self_referencing_field(),
    ],
    ids=["combined", "cast", "tuple", "field-cycle"],
)
def test_too_deep_nesting_raises_recursion_error(expr):
    with pytest.raises(RecursionError):
        compile_expr(expr)
