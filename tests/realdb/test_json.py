"""JSON columns on both dialects: paths read as text and as JSON, paths
compared with JSON-typed values (numbers as numbers, strings as text, a JSON
null at the path), JSON builders, and JSON filters anywhere in a query or a
mutation. On PostgreSQL also containment and key operators. On SQLite these
run through the rewrite into SQLite's JSON functions, so the same rows must
come back."""

import datetime
import decimal
import uuid

import pytest

from orvane_core.common.conditions import Conditions
from orvane_core.common.expressions import (
    Cast,
    Combined,
    Count,
    Exists,
    FieldReference,
    Func,
    JsonbArray,
    JsonbObject,
    Sum,
    Value,
)
from orvane_core.common.mutations import DeleteData, RowData, UpdateData
from orvane_core.common.queries import (
    CTE,
    FromValues,
    GroupBy,
    JoinQuery,
    JoinType,
    SetOperation,
    SetOperationType,
    SubQueryStatement,
)
from orvane_core.common.schema import DictType, PrimaryKeyConstraint, ScalarType
from realdb_support import (
    PG_TARGETS,
    C,
    F,
    J,
    L,
    Q,
    T,
    V,
    as_json,
    asc,
    eq,
    fields,
    ids,
    insert,
    prop,
    sel,
    table,
    targets,
    where,
)

TEXT = ScalarType.TEXT

DOCS = {
    1: {"name": "alpha", "n": 5, "tags": ["a", "b"], "flag": True, "meta": {"k": 1}, "opt": None,
        "s": "10"},
    2: {"name": "beta", "n": 10, "tags": ["b", "7"], "flag": False, "meta": {"k": 2}, "opt": "x",
        "s": "9"},
    3: {"name": "gamma", "n": 5.0, "tags": [], "meta": {"k": 1, "j": 2}},
    4: {"name": "delta", "n": -1, "opt": 3, "s": "b"},
    5: {"name": "eps", "n": None},
}


@pytest.fixture
def docs(db):
    db.schema(table("docs", [prop("id", ScalarType.INTEGER, required=True), prop("data", DictType())],
                    constraints=[PrimaryKeyConstraint("pk_docs", ["id"])]))
    db.mutate(insert("docs", *[{"id": i, "data": J(d)} for i, d in DOCS.items()]))
    return db


def matching(db, condition):
    return ids(db.query(Q("docs", only=fields("id"), where=condition)))


def read(db, expression):
    """`expression` for every document, in id order."""
    return [row[0] for row in db.query(Q("docs", only=[], expressions=[sel(expression, "v")],
                                         order_by=[asc(F("id"))]))]


def test_documents_read_back_whole(docs):
    assert [as_json(v) for v in read(docs, F("data"))] == list(DOCS.values())


@pytest.mark.parametrize("key, expected", [
    ("name", ["alpha", "beta", "gamma", "delta", "eps"]),
    ("n", ["5", "10", "5.0", "-1", None]),
    ("flag", ["true", "false", None, None, None]),
    ("opt", [None, "x", None, "3", None]),
    ("s", ["10", "9", None, "b", None]),
])
def test_path_read_as_text(docs, key, expected):
    """Strings unquoted, JSON null and a missing key as NULL, anything else
    as its JSON text."""
    assert read(docs, F(f"data.{key}", output_type=TEXT)) == expected


@pytest.mark.parametrize("key, expected", [
    ("meta", [{"k": 1}, {"k": 2}, {"k": 1, "j": 2}, None, None]),
    ("tags", [["a", "b"], ["b", "7"], [], None, None]),
])
def test_path_read_as_text_of_objects_and_arrays(docs, key, expected):
    assert [as_json(v) for v in read(docs, F(f"data.{key}", output_type=TEXT))] == expected


@pytest.mark.parametrize("path, expected", [
    ("name", ["alpha", "beta", "gamma", "delta", "eps"]),
    ("n", [5, 10, 5.0, -1, None]),
    ("flag", [True, False, None, None, None]),
    ("opt", [None, "x", None, 3, None]),
    ("meta", [{"k": 1}, {"k": 2}, {"k": 1, "j": 2}, None, None]),
    ("tags", [["a", "b"], ["b", "7"], [], None, None]),
    ("meta.k", [1, 2, 1, None, None]),
])
def test_path_selected_as_a_column(docs, path, expected):
    found = docs.query(Q("docs", only=[FieldReference(f"data.{path}")], order_by=[asc(F("id"))]))
    assert [as_json(v) for v, in found] == expected


def test_path_cast_to_a_number(docs):
    n = F("data.n", output_type=ScalarType.DOUBLE)
    assert matching(docs, where(C(n, L.GT, V(4.5)))) == [1, 2, 3]
    assert docs.query(Q("docs", only=[], expressions=[sel(Sum(n), "total")])) == [(19.0,)]


COMPARISONS = [
    # numbers compare as numbers (5.0 equals 5, 10 is above 4)
    ("n", L.EQ, 5, [1, 3]),
    ("n", L.GT, 4, [1, 2, 3]),
    ("n", L.GTE, 10, [2]),
    # a JSON null at the path sorts below every value; a missing key matches nothing
    ("n", L.LT, 6, [1, 3, 4, 5]),
    ("n", L.LTE, -1, [4, 5]),
    ("n", L.NEQ, 5, [2, 4, 5]),
    ("n", L.IN, [5, 10], [1, 2, 3]),
    # strings compare as text ("10" < "9" < "b")
    ("name", L.EQ, "beta", [2]),
    ("name", L.GT, "beta", [3, 4, 5]),
    ("s", L.GT, "9", [4]),
    ("s", L.LT, "9", [1]),
    # a JSON null, not a missing key
    ("opt", L.EQ, None, [1]),
    ("opt", L.NEQ, None, [2, 4]),
    ("flag", L.EQ, True, [1]),
    ("flag", L.EQ, False, [2]),
    ("meta", L.EQ, {"k": 1}, [1]),
    ("meta", L.IN, [{"k": 1}, {"k": 2}], [1, 2]),
    ("tags", L.EQ, ["b", "7"], [2]),
    ("meta.k", L.EQ, 1, [1, 3]),
    ("meta.k", L.GT, 1, [2]),
]


@pytest.mark.parametrize("path, lookup, value, expected", COMPARISONS,
                         ids=[f"{p}-{lk.value}-{v}" for p, lk, v, _ in COMPARISONS])
def test_path_compared_with_a_json_value(docs, path, lookup, value, expected):
    assert matching(docs, where(C(F(f"data.{path}"), lookup, J(value)))) == expected


@pytest.mark.parametrize("lookup, expected", [
    (L.GT, [4, 5]),   # 5 > n
    (L.GTE, [1, 3, 4, 5]),
    (L.LT, [2]),      # 5 < n
    (L.NEQ, [2, 4, 5]),
    (L.EQ, [1, 3]),
])
def test_json_value_on_the_left_of_a_path(docs, lookup, expected):
    assert matching(docs, where(C(J(5), lookup, F("data.n")))) == expected


def test_negated_group_of_path_comparisons(docs):
    # Row 3 has no "opt": NOT (NULL OR false) is NULL, so it drops out.
    assert matching(docs, where(C(F("data.opt"), L.EQ, J(None)), C(F("data.n"), L.LT, J(0)),
                                any_of=True, negated=True)) == [2]


def test_negated_comparison_keeps_a_json_null_at_the_path(docs):
    assert matching(docs, where(C(F("data.n"), L.EQ, J(5), negate=True))) == [2, 4, 5]
    assert matching(docs, where(C(F("data.n"), L.GT, J(4), negate=True))) == [4, 5]


NEGATED_AND_LISTS = [
    # NOT keeps a JSON null at the path wherever the plain test fails for it
    (C(F("data.n"), L.GTE, J(5), negate=True), [4, 5]),
    (C(F("data.opt"), L.IN, J(["x", 3]), negate=True), [1]),
    (where(C(F("data.n"), L.EQ, J(5)), C(F("data.name"), L.EQ, J("beta")), any_of=True, negated=True), [4, 5]),
    # a JSON null in an IN list matches a JSON null at the path
    (C(F("data.opt"), L.IN, J(["x", None])), [1, 2]),
    (C(F("data.opt"), L.IN, J(["x", None]), negate=True), [4]),
    # objects in a list or negated equality, in another member order
    (C(F("data.meta"), L.IN, J([{"j": 2, "k": 1}, {"k": 2}])), [2, 3]),
    (C(F("data.meta"), L.EQ, J({"k": 1}), negate=True), [2, 3]),
]


@pytest.mark.parametrize("condition, expected", NEGATED_AND_LISTS)
def test_negated_tests_and_lists_on_paths(docs, condition, expected):
    assert matching(docs, where(condition)) == expected


def test_whole_document_compared_with_a_json_value(docs):
    assert matching(docs, where(eq(F("data"), J(DOCS[4])))) == [4]
    assert matching(docs, where(C(F("data"), L.NEQ, J(DOCS[4])))) == [1, 2, 3, 5]


def test_json_equality_ignores_member_order(docs):
    reordered = dict(reversed(list(DOCS[4].items())))
    assert matching(docs, where(eq(F("data"), J(reordered)))) == [4]
    assert matching(docs, where(eq(F("data.meta"), J({"j": 2, "k": 1})))) == [3]


def test_path_compared_with_a_json_array_of_values(docs):
    assert matching(docs, where(eq(F("data.tags"), JsonbArray([V("a"), V("b")])))) == [1]


def test_path_compared_with_a_json_array_of_typed_values(docs):
    built = JsonbArray([Cast(V("a"), TEXT), Cast(V("b"), TEXT)])
    assert matching(docs, where(eq(F("data.tags"), built))) == [1]
    assert matching(docs, where(eq(built, F("data.tags")))) == [1]
    assert matching(docs, where(C(F("data.tags"), L.NEQ, built))) == [2, 3]


def test_json_array_of_texts_that_look_like_json(docs):
    built = JsonbArray([Cast(V("b"), TEXT), Cast(V("7"), TEXT)])
    assert matching(docs, where(eq(F("data.tags"), built))) == [2]


def test_json_builders_in_a_select_list(docs):
    assert as_json(read(docs, JsonbArray([F("id"), F("data.name", output_type=TEXT)]))[0]) \
        == [1, "alpha"]


def test_json_object_builder_in_a_select_list(docs):
    built = read(docs, JsonbObject([("id", F("id")), ("name", F("data.name", output_type=TEXT))]))
    assert [as_json(v) for v in built][:2] == [{"id": 1, "name": "alpha"}, {"id": 2, "name": "beta"}]


# Bound values of every kind as arguments of the JSON builders, and the JSON
# each becomes on PostgreSQL: numbers, booleans and JSON stay what they are;
# dates and times are the text they were bound as.
BUILDER_ARGUMENTS = [
    (None, None),
    (True, True),
    (7, 7),
    (2**40, 2**40),
    (-1.5, -1.5),
    ("it's \"quoted\" \\ %s $1 ü", "it's \"quoted\" \\ %s $1 ü"),
    (b"\x01\xff", "\\x01ff"),
    (datetime.date(2024, 2, 29), "2024-02-29"),
    (datetime.datetime(2024, 2, 29, 12, 30, tzinfo=datetime.timezone.utc), "2024-02-29T12:30:00+00:00"),
    (datetime.time(10, 30, 5), "10:30:05"),
    (decimal.Decimal("1.25"), 1.25),
    (uuid.UUID(int=1), "00000000-0000-0000-0000-000000000001"),
    (J({"a": [1, None]}), {"a": [1, None]}),
    (datetime.timedelta(days=1, seconds=5), "1 day 00:00:05"),
    ([1, 2], [1, 2]),
    (["a", None], ["a", None]),
    ([], []),
]


@targets(names=PG_TARGETS)
def test_json_builders_take_bound_values_of_every_kind(docs):
    values = [value if isinstance(value, Value) else V(value) for value, _ in BUILDER_ARGUMENTS]
    expected = [json_value for _, json_value in BUILDER_ARGUMENTS]
    assert as_json(read(docs, JsonbArray(values))[0]) == expected
    pairs = [(f"k{i}", value) for i, value in enumerate(values)]
    assert as_json(read(docs, JsonbObject(pairs))[0]) == {f"k{i}": v for i, v in enumerate(expected)}
    # Nested builders, and a built document compared with a stored one.
    nested = JsonbObject([("tags", JsonbArray([V("b"), V("7")])), ("n", V(10))])
    assert as_json(read(docs, nested)[0]) == {"tags": ["b", "7"], "n": 10}
    assert matching(docs, where(eq(JsonbArray([F("data.tags"), F("data.n")]),
                                   JsonbArray([JsonbArray([V("b"), V("7")]), V(10)])))) == [2]
    assert matching(docs, where(eq(F("data.meta"), JsonbObject([("k", V(1)), ("j", V(2))])))) == [3]


def test_json_filters_reach_every_part_of_a_query(docs):
    five = where(eq(F("data.n"), J(5)))
    # GROUP BY, HAVING and the select list on a path
    grouped = docs.query(Q("docs", only=[FieldReference("data.meta.k")],
                           expressions=[sel(Count(), "n")], group_by=[GroupBy(F("data.meta.k"))],
                           having=where(C(Count(), L.GT, V(1)))))
    assert sorted((as_json(k), n) for k, n in grouped if k is not None) == [(1, 2)]
    assert sorted(n for k, n in grouped) == [2, 2]
    one = docs.query(Q("docs", only=[FieldReference("data.meta.k")], expressions=[sel(Count(), "n")],
                       group_by=[GroupBy(F("data.meta.k"))],
                       having=where(eq(F("data.meta.k"), J(1)))))
    assert [(as_json(k), n) for k, n in one] == [(1, 2)]
    # ORDER BY a path: text order of the names
    assert [i for i, in docs.query(Q("docs", only=fields("id"), order_by=[asc(F("data.name"))]))] \
        == [1, 2, 4, 5, 3]
    # a CTE, a FROM sub-query, a set operation
    cte = CTE("five", Q("docs", where=five))
    assert ids(docs.query(Q("five", only=fields("id"), ctes=[cte]))) == [1, 3]
    assert ids(docs.query(Q(SubQueryStatement(Q("docs", where=five), "f"), only=fields("id")))) \
        == [1, 3]
    both = SetOperation(Q("docs", only=fields("id"), where=five),
                        Q("docs", only=fields("id"), where=where(eq(F("data.opt"), J("x")))),
                        SetOperationType.UNION)
    assert ids(docs.query(Q(both))) == [1, 2, 3]
    # EXISTS and a scalar sub-query, correlated through a path
    same_k = where(eq(F("data.meta.k", "o"), J(2)), eq(F("id", "o"), F("id", "docs")))
    exists = Exists(SubQueryStatement(Q(T("docs", "o"), where=same_k)))
    assert matching(docs, where(exists)) == [2]
    assert matching(docs, Conditions([exists], negated=True)) == [1, 3, 4, 5]
    # a scalar sub-query selecting a path, and a joined sub-query filtering on one
    beta = SubQueryStatement(Q("docs", only=[FieldReference("data.name")],
                               where=where(eq(F("data.opt"), J("x")))))
    assert [as_json(v) for v in read(docs, beta)] == ["beta"] * 5
    flagged = SubQueryStatement(Q("docs", only=fields("id"), where=where(eq(F("data.flag"), J(True)))),
                                "f")
    assert ids(docs.query(Q(T("docs", "d"), only=fields("id", table="d"),
                            joins=[JoinQuery(flagged, JoinType.INNER,
                                             where(eq(F("id", "d"), F("id", "f"))))]))) == [1]
    # a join whose ON compares paths of both sides as text
    names = FromValues([[V("beta")], [V("eps")]], "v", ["name"])
    joined = docs.query(Q(T("docs", "d"), only=fields("id", table="d"),
                          joins=[JoinQuery(names, JoinType.INNER,
                                           where(eq(F("data.name", "d", output_type=TEXT),
                                                    F("name", "v"))))]))
    assert ids(joined) == [2, 5]


def test_paths_inside_functions_and_arithmetic(docs):
    assert read(docs, Func("upper", [F("data.name", output_type=TEXT)])) \
        == ["ALPHA", "BETA", "GAMMA", "DELTA", "EPS"]
    assert read(docs, Combined(F("data.n", output_type=ScalarType.DOUBLE), "*", V(2.0))) \
        == [10.0, 20.0, 10.0, -2.0, None]
    assert read(docs, Func("coalesce", [F("data.opt", output_type=TEXT), V("-")])) \
        == ["-", "x", "-", "3", "-"]


def test_json_filters_in_update_and_delete(docs):
    changed = docs.mutate(UpdateData(T("docs"), RowData({"data": J({"n": 0})}),
                                     where(C(F("data.n"), L.LT, J(0))), returning=fields("id")))
    assert ids(changed) == [4, 5]
    gone = docs.mutate(DeleteData(T("docs"), where(eq(F("data.opt"), J(None))),
                                  returning=fields("id")))
    assert gone == [(1,)]
    assert matching(docs, where(eq(F("data.n"), J(0)))) == [4, 5]


CONTAINMENT = [
    (F("data"), L.JSONB_CONTAINS, J({"tags": ["a"]}), [1]),
    (F("data"), L.JSONB_CONTAINS, J({"meta": {"k": 1}}), [1, 3]),
    (F("data.meta"), L.JSONB_CONTAINED_BY, J({"k": 1, "j": 2, "x": 0}), [1, 3]),
    (F("data"), L.JSONB_HAS_KEY, V("opt"), [1, 2, 4]),
    (F("data.tags"), L.JSONB_HAS_KEY, V("b"), [1, 2]),
    (F("data"), L.JSONB_HAS_ANY_KEY, V(["opt", "flag"]), [1, 2, 4]),
    (F("data"), L.JSONB_HAS_ALL_KEYS, V(["opt", "flag"]), [1, 2]),
]


@pytest.mark.parametrize("left, lookup, right, expected", CONTAINMENT,
                         ids=[f"{lk.value}-{i}" for i, (_, lk, _, _) in enumerate(CONTAINMENT)])
def test_containment_and_key_operators_on_postgresql(pg, left, lookup, right, expected):
    pg.schema(table("docs", [prop("id", ScalarType.INTEGER), prop("data", DictType())]))
    pg.mutate(insert("docs", *[{"id": i, "data": J(d)} for i, d in DOCS.items()]))
    assert matching(pg, where(C(left, lookup, right))) == expected


def test_bytea_columns_become_blobs_on_sqlite(lite):
    lite.schema(table("files", [prop("body", ScalarType.BYTEA)]))
    assert lite.run("SELECT type FROM pragma_table_info('files')") == [("BLOB",)]
    lite.mutate(insert("files", {"body": b"\x00\x01\xfe"}))
    assert lite.run("SELECT typeof(body), body FROM files") == [("blob", b"\x00\x01\xfe")]
