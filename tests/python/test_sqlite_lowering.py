"""The rewrites the SQLite generator applies before writing SQL: paths into
JSON columns read as native values, JSON constants compared with them bound
as native parameters, the JSON-null guards, the json_type tests for a JSON
null, jsonb() normalisation of whole documents, canonical forms for equality
with JSON objects, JSON arrays built in SQL, and case-sensitive substring
lookups as GLOB. Where
the text alone cannot show that the rewrite selects the right rows, the
statements run on a real SQLite."""

import json

import apsw
import pytest

from orvane_core.common.data_models import JsonValue
from orvane_core.common.enums import ScalarType
from orvane_core.common.expressions import (
    Case,
    Cast,
    Combined,
    Count,
    Exists,
    FieldReference,
    FieldReferenceAliased,
    Func,
    JsonbArray,
    JsonbObject,
    JsonPathText,
    Sum,
    TupleExpression,
    When,
    Window,
)
from orvane_core.common.mutations import (
    DeleteData,
    InsertData,
    InsertFromSelect,
    OnConflict,
    RowData,
    UpdateData,
)
from orvane_core.common.queries import (
    CTE,
    GroupBy,
    JoinQuery,
    OrderBy,
    OrderDirection,
    SetOperation,
    SubQueryStatement,
)
from orvane_core.common.schema import (
    CheckConstraint,
    DictType,
    PrimaryKeyConstraint,
    Property,
    RegisterSchema,
    Schema,
)
from sqlite_helpers import (
    LITE,
    C,
    F,
    J,
    L,
    Lite,
    Q,
    T,
    V,
    assert_sqlite_accepts,
    expect_feature,
    sel,
    select_sql,
    where,
    where_sql,
)

TEXT = ScalarType.TEXT
INTEGER = ScalarType.INTEGER

# The member a of the JSON column data: as a native value (->>), and as JSON
# text (->).
A = "\"data\"->>'a'"
A_JSON = "\"data\"->'a'"
A_COLUMN = '"a"'
DATA = '"data"'
# A path read without a cast: a JSON string unquoted, a JSON null as NULL,
# anything else as its JSON text.
A_READ = (f"CASE WHEN json_type({A_JSON}) = 'null' THEN NULL WHEN json_type({A_JSON}) = 'text' "
          f"THEN {A} ELSE {A_JSON} END")


def guarded(test, member=A_JSON):
    """`test`, or else a JSON null stored at `member`."""
    return f"({test} OR json_type({member}) = 'null')"


def failing(test, member=A_JSON):
    """`test`, and no JSON null stored at `member`."""
    return f"({test} AND json_type({member}) <> 'null')"


def item(x):
    """A column as an element of a JSON array built in SQL: embedded as JSON
    when it is valid JSON text."""
    return f"CASE WHEN json_valid({x}) = 1 THEN jsonb({x}) ELSE {x} END"


def canonical(doc):
    """The canonical text of the JSON document `doc`, which equality with a
    JSON object compares."""
    return ("(WITH RECURSIVE \"w\"(\"k\", \"j\", \"t\", \"a\") AS (SELECT '$', \"d\", json_type(\"d\"), "
            f"\"d\" ->> '$' FROM (SELECT {doc} AS \"d\") WHERE \"d\" IS NOT NULL UNION ALL "
            "SELECT \"w\".\"k\" || ',' || json_quote(\"e\".\"key\"), \"e\".\"value\", \"e\".\"type\", "
            "\"e\".\"atom\" FROM \"w\", json_each(\"w\".\"j\") AS \"e\" WHERE \"w\".\"t\" IN ('object', 'array')) "
            "SELECT group_concat(json_array(\"k\", CASE WHEN \"t\" IN ('integer', 'real') THEN 'number' "
            "ELSE \"t\" END, CASE WHEN \"t\" IN ('object', 'array') THEN NULL WHEN \"t\" = 'real' AND "
            "\"a\" = CAST(\"a\" AS integer) THEN CAST(\"a\" AS integer) ELSE \"a\" END), ',' "
            "ORDER BY \"k\") FROM \"w\")")


# --- Comparisons with paths and JSON constants -----------------------------------------

COMPARISONS = [
    # A JSON constant compared with a path is bound as its native value.
    ("number", C(F("data.a.b"), L.EQ, J(5)), "((\"data\"->'a')->>'b') = ?", [5]),
    ("true", C(F("data.a"), L.EQ, J(True)), f"({A}) = ?", [True]),
    ("float", C(F("data.a"), L.EQ, J(1.5)), f"({A}) = ?", [1.5]),
    ("int64 min", C(F("data.a"), L.EQ, J(-2**63)), f"({A}) = ?", [-2**63]),
    ("above int64", C(F("data.a"), L.EQ, J(2**63)), f"({A}) = ?", [float(2**63)]),
    ("beyond double", C(F("data.a"), L.EQ, J(10**400)), f"({A}) = ?", [JsonValue(10**400)]),
    ("string 'null'", C(F("data.a"), L.EQ, J("null")), f"({A}) = ?", ["null"]),
    ("json type", C(F("data.a"), L.EQ, V(5, ScalarType.JSON)), f"({A}) = ?", [5]),
    # Arrays are compared as normalised JSON text; objects, whose member
    # order does not count, as canonical forms of the JSON at the path.
    ("object", C(F("data.a"), L.EQ, J({"k": [1]})), f"{canonical(A_JSON)} = {canonical('?')}",
     [JsonValue({"k": [1]})]),
    ("object neq", C(F("data.a"), L.NEQ, J([{"k": 1}])), f"{canonical(A_JSON)} <> {canonical('?')}",
     [JsonValue([{"k": 1}])]),
    ("object negated", C(F("data.a"), L.EQ, J({"k": 1}), negate=True),
     f"NOT ({canonical(A_JSON)} = {canonical('?')})", [JsonValue({"k": 1})]),
    ("object lt", C(F("data.a"), L.LT, J({"k": 1})), guarded(f"({A}) < json(?)"), [JsonValue({"k": 1})]),
    ("array", C(F("data.a"), L.EQ, J([1, "a"])), f"({A}) = json(?)", [JsonValue([1, "a"])]),
    # <>, < and <= also hold for a JSON null stored at the path, as jsonb
    # orders null below everything; > and >= do not.
    ("neq string", C(F("data.a"), L.NEQ, J("x")), guarded(f"({A}) <> ?"), ["x"]),
    ("neq json type", C(F("data.a"), L.NEQ, V("x", ScalarType.JSON)), guarded(f"({A}) <> ?"), ["x"]),
    ("lt", C(F("data.a"), L.LT, J(5)), guarded(f"({A}) < ?"), [5]),
    ("lte", C(F("data.a"), L.LTE, J(5)), guarded(f"({A}) <= ?"), [5]),
    ("gt", C(F("data.a"), L.GT, J(5)), f"({A}) > ?", [5]),
    ("gte", C(F("data.a"), L.GTE, J(5)), f"({A}) >= ?", [5]),
    # Negated, =, > and >= must fail outright for a stored JSON null (NOT
    # false holds, NOT NULL does not); <> keeps its guard.
    ("not eq", C(F("data.a"), L.EQ, J(5), negate=True), f"(NOT {failing(f'({A}) = ?')})", [5]),
    ("not gt", C(F("data.a"), L.GT, J(5), negate=True), f"(NOT {failing(f'({A}) > ?')})", [5]),
    ("not gte", C(F("data.a"), L.GTE, J("x"), negate=True), f"(NOT {failing(f'({A}) >= ?')})", ["x"]),
    ("not const lt", C(J(5), L.LT, F("data.a"), negate=True), f"(NOT {failing(f'? < ({A})')})", [5]),
    ("not lt", C(F("data.a"), L.LT, J(5), negate=True), f"(NOT {guarded(f'({A}) < ?')})", [5]),
    ("not eq null", C(F("data.a"), L.EQ, J(None), negate=True), f"NOT (json_type({A_JSON}) = 'null')", []),
    # The constant on the left: the operator is seen from the path's side.
    ("const gt", C(J(5), L.GT, F("data.a")), guarded(f"? > ({A})"), [5]),
    ("const gte", C(J(5), L.GTE, F("data.a")), guarded(f"? >= ({A})"), [5]),
    ("const neq", C(J(5), L.NEQ, F("data.a")), guarded(f"? <> ({A})"), [5]),
    ("const lt", C(J(5), L.LT, F("data.a")), f"? < ({A})", [5]),
    ("const lte", C(J(5), L.LTE, F("data.a")), f"? <= ({A})", [5]),
    # A JSON null constant: = and <> test the JSON type at the path.
    ("eq null", C(F("data.a"), L.EQ, J(None)), f"json_type({A_JSON}) = 'null'", []),
    ("neq null", C(F("data.a"), L.NEQ, J(None)), f"json_type({A_JSON}) <> 'null'", []),
    ("null neq", C(J(None), L.NEQ, F("data.a")), f"json_type({A_JSON}) <> 'null'", []),
    ("lt null", C(F("data.a"), L.LT, J(None)), f"({A}) < json(?)", [JsonValue(None)]),
    # No guard without a JSON constant.
    ("two paths", C(F("data.a"), L.NEQ, F("data.b")), f"({A}) <> (\"data\"->>'b')", []),
    ("plain text", C(F("data.a"), L.NEQ, V("x")), f"({A}) <> ?", ["x"]),
    ("column", C(F("data.a"), L.LT, F("b")), f"({A}) < \"b\"", []),
    # Only a constant beside a path itself is adapted; paths inside other
    # expressions are still read natively.
    ("function", C(Func("upper", [F("data.a")]), L.EQ, J(5)), f"upper({A}) = ?", [JsonValue(5)]),
    ("row", C(TupleExpression([F("data.a"), F("b")]), L.EQ, TupleExpression([V(1), V(2)])),
     f"({A}, \"b\") = (?, ?)", [1, 2]),
    ("between", C(F("data.a"), L.BETWEEN, V([1, 5])), f"({A}) BETWEEN ? AND ?", [1, 5]),
    # IS NULL tests the JSON member itself: a stored JSON null is not NULL.
    ("is null", C(F("data.a"), L.ISNULL, V(True)), f"({A_JSON}) IS NULL", []),
    ("is not null", C(F("data.a"), L.ISNULL, V(False)), f"({A_JSON}) IS NOT NULL", []),
    # Deeper, table-qualified and quoted paths.
    ("deep", C(F("data.a.b.c"), L.NEQ, J(1)),
     guarded("((\"data\"->'a'->'b')->>'c') <> ?", "\"data\"->'a'->'b'->'c'"), [1]),
    ("qualified", C(F("data.a", "t"), L.NEQ, J(1)),
     guarded("(\"t\".\"data\"->>'a') <> ?", "\"t\".\"data\"->'a'"), [1]),
    ("quoted key", C(F("data.it's"), L.NEQ, J(1)),
     guarded("(\"data\"->>'it''s') <> ?", "\"data\"->'it''s'"), [1]),
    # A whole JSON column compared with a JSON constant: both sides jsonb().
    ("document eq", C(F("data"), L.EQ, J({"a": 1})), f"{canonical(DATA)} = {canonical('?')}",
     [JsonValue({"a": 1})]),
    ("document on right", C(J({"a": 1}), L.EQ, F("data")), f"{canonical('?')} = {canonical(DATA)}",
     [JsonValue({"a": 1})]),
    ("document array", C(F("data"), L.EQ, J([1])), 'jsonb("data") = jsonb(?)', [JsonValue([1])]),
    ("document neq", C(F("data"), L.NEQ, J("x")), 'jsonb("data") <> jsonb(?)', [JsonValue("x")]),
    ("document null", C(F("data"), L.EQ, J(None)), 'jsonb("data") = jsonb(?)', [JsonValue(None)]),
    ("document lt", C(F("data"), L.LT, J(3)), 'jsonb("data") < jsonb(?)', [JsonValue(3)]),
    # IN: JSON elements become native values, or json() of their text.
    ("in natives", C(F("data.a"), L.IN, J([1, "x", True])), f"({A}) IN (?, ?, ?)", [1, "x", True]),
    ("in json type", C(F("data.a"), L.IN, V([1, "x"], ScalarType.JSON)), f"({A}) IN (?, ?)", [1, "x"]),
    ("in arrays", C(F("data.a"), L.IN, J([1, [2], [None]])), f"({A}) IN (?, json(?), json(?))",
     [1, JsonValue([2]), JsonValue([None])]),
    # A JSON null in the list is the json_type test beside the IN.
    ("in null", C(F("data.a"), L.IN, J(["x", None, 2])), guarded(f"({A}) IN (?, ?)"), ["x", 2]),
    ("not in null", C(F("data.a"), L.IN, J([None, "x"]), negate=True), f"(NOT {guarded(f'({A}) IN (?)')})",
     ["x"]),
    ("in only null", C(F("data.a"), L.IN, J([None, None])), f"json_type({A_JSON}) = 'null'", []),
    ("not in", C(F("data.a"), L.IN, J(["x"]), negate=True), f"(NOT {failing(f'({A}) IN (?)')})", ["x"]),
    # An object in the list: every element and the path as canonical forms.
    ("in objects", C(F("data.a"), L.IN, J([1, None, {"k": 1}])),
     f"{canonical(A_JSON)} IN ({canonical('?')}, {canonical('?')}, {canonical('?')})",
     [JsonValue(1), JsonValue(None), JsonValue({"k": 1})]),
    ("in plain list", C(F("data.a"), L.IN, V([1, 2])), f"({A}) IN (?, ?)", [1, 2]),
    ("in on document", C(F("data"), L.IN, J([{"a": 1}])), f"{canonical(DATA)} IN ({canonical('?')})",
     [JsonValue({"a": 1})]),
    # A JSON array built in SQL: json_array(), a column item embedded as JSON
    # when valid; a column compared with it for (in)equality is jsonb(), and
    # so is the array.
    ("array eq", C(F("data"), L.EQ, JsonbArray([F("a"), V("x")])),
     f'jsonb("data") = jsonb(json_array({item(A_COLUMN)}, ?))', ["x"]),
    ("array neq path", C(JsonbArray([F("a")]), L.NEQ, F("data.tags")),
     f"jsonb(json_array({item(A_COLUMN)})) <> jsonb(\"data\"->>'tags')", []),
    ("array lt", C(F("data"), L.LT, JsonbArray([F("a")])),
     f"\"data\" < json_array({item(A_COLUMN)})", []),
]


@pytest.mark.parametrize(("condition", "sql", "params"), [c[1:] for c in COMPARISONS],
                         ids=[c[0] for c in COMPARISONS])
def test_comparison_lowering(condition, sql, params):
    assert where_sql(where(condition)) == (sql, params)
    assert_sqlite_accepts(*LITE.compile_query(Q(where=where(condition))))


def test_guard_replaces_the_comparison_inside_groups():
    conditions = where(C(F("data.a"), L.LT, J(1)), C(F("b"), L.EQ, V(2)), any_of=True, negated=True)
    assert where_sql(where(conditions)) == (
        f"(NOT ({guarded(f'({A}) < ?')} OR \"b\" = ?))", [1, 2])


def test_negated_guarded_comparison_negates_the_guard_too():
    # NOT (path <> 'x'): a JSON null at the path equals nothing, so it must
    # fail the negated test as it fails the plain equality.
    assert where_sql(where(C(F("data.a"), L.NEQ, J("x"), negate=True))) == (
        f"(NOT {guarded(f'({A}) <> ?')})", ["x"])


# --- Case-sensitive substring lookups ------------------------------------------------

GLOB = 'glob(?, CAST("name" AS text)) = 1'

GLOB_PATTERNS = [
    # GLOB's own wildcards are made literal; LIKE's % and _ mean nothing to it.
    (L.CONTAINS, "50%_[x]*?", "*50%_[[]x][*][?]*"),
    (L.STARTSWITH, "a*", "a[*]*"),
    (L.ENDSWITH, "a?", "*a[?]"),
    (L.STARTSWITH, "[", "[[]*"),
    (L.ENDSWITH, "]^-!\\", "*]^-!\\"),
    (L.CONTAINS, "", "**"),
    (L.CONTAINS, "Ünï", "*Ünï*"),
]


@pytest.mark.parametrize(("lookup", "text", "pattern"), GLOB_PATTERNS)
def test_substring_lookups_become_glob(lookup, text, pattern):
    assert where_sql(where(C(F("name"), lookup, V(text)))) == (GLOB, [pattern])
    assert where_sql(where(C(F("name"), lookup, V(text), negate=True))) == (f"NOT ({GLOB})", [pattern])


GLOB_SUBJECTS = [
    (F("data.a"), f"glob(?, {A_READ}) = 1"),
    (Func("lower", [F("data.a")]), f"glob(?, lower({A})) = 1"),
    (Combined(F("a"), "||", F("b")), 'glob(?, "a" || "b") = 1'),
]


@pytest.mark.parametrize(("subject", "sql"), GLOB_SUBJECTS)
def test_glob_subject_is_lowered(subject, sql):
    assert where_sql(where(C(subject, L.STARTSWITH, V("a")))) == (sql, ["a*"])


@pytest.mark.parametrize("right", [F("other"), V(5), J("a")], ids=["column", "int", "jsonb"])
@pytest.mark.parametrize("lookup", [L.CONTAINS, L.STARTSWITH, L.ENDSWITH])
def test_substring_lookup_of_a_non_text_value_is_not_glob(lookup, right):
    # It stays a LIKE test, whose pattern must be a text constant.
    expect_feature("CompareOp: Contains/StartsWith/EndsWith require a string value on the right side",
                   LITE.compile_query, Q(where=where(C(F("name"), lookup, right))))


# --- Paths outside comparisons ---------------------------------------------------------

SELECTED = [
    (Q(only=[FieldReference("data.a.b")]), "SELECT (\"data\"->'a')->>'b' FROM \"t\"", []),
    (Q(only=[FieldReferenceAliased("data.a", alias="x")]), f'SELECT {A} AS "x" FROM "t"', []),
    (Q(only=[FieldReference("a"), FieldReference("*", "t")]), 'SELECT "a", "t".* FROM "t"', []),
    (Q(order_by=[OrderBy(F("data.a"))]), f'SELECT * FROM "t" ORDER BY {A} ASC', []),
    (Q(only=[], expressions=[sel(Count())], group_by=[GroupBy(F("data.a"))]),
     f'SELECT COUNT(*) AS "x" FROM "t" GROUP BY {A}', []),
]


@pytest.mark.parametrize(("query", "sql", "params"), SELECTED)
def test_paths_in_select_lists_and_ordering(query, sql, params):
    assert LITE.compile_query(query) == (sql, params)
    assert_sqlite_accepts(sql, params)


EXPRESSIONS = [
    (JsonPathText(F("data.a")), A_READ, []),
    (F("data.a", output_type=TEXT), A_READ, []),
    # A cast fixes the type: the path keeps ->>.
    (F("data.a", output_type=INTEGER), f"CAST({A} AS integer)", []),
    (Cast(F("data.a"), INTEGER), f"CAST({A} AS integer)", []),
    (Cast(JsonPathText(F("data.a")), INTEGER), f"CAST({A} AS integer)", []),
    (Cast(TupleExpression([JsonPathText(F("data.a"))]), TEXT), f"CAST(({A}) AS text)", []),
    (Func("upper", [F("data.a")]), f"upper({A})", []),
    (Combined(F("data.a"), "+", V(1)), f"({A}) + ?", [1]),
    (JsonbArray([F("a"), V("x"), J({"k": 1}), F("data.a"), Cast(V("7"), TEXT)]),
     f'json_array({item(A_COLUMN)}, ?, json(?), {A_JSON}, CAST(? AS text))', ["x", JsonValue({"k": 1}), "7"]),
    # Left as written: JSON objects, aggregates (their FILTER too), windows
    # and CASE.
    (JsonbObject([("k", F("data.a"))]), f"json_object('k', {A_JSON})", []),
    (Sum(F("data.a")), f"SUM({A_JSON})", []),
    (Count(filter=where(C(F("data.a"), L.NEQ, J(1)))), f"COUNT(*) FILTER (WHERE ({A_JSON}) <> ?)",
     [JsonValue(1)]),
    (Window(Sum(F("data.a")), [F("data.g")]), f"SUM({A_JSON}) OVER (PARTITION BY \"data\"->'g')", []),
    (Case([When(where(C(F("data.a"), L.NEQ, J(1))), V(1))], V(0)),
     f"CASE WHEN ({A_JSON}) <> ? THEN ? ELSE ? END", [JsonValue(1), 1, 0]),
]


@pytest.mark.parametrize(("expression", "sql", "params"), EXPRESSIONS)
def test_path_expressions(expression, sql, params):
    assert select_sql(expression) == (sql, params)


# --- Every part of a query is lowered ------------------------------------------------

MARK = C(F("data.k"), L.NEQ, J(2))
LOWERED = guarded("(\"data\"->>'k') <> ?", "\"data\"->'k'")
UNLOWERED = "(\"data\"->'k') <> ?"


def marked(table="o", **clauses):
    return Q(table, where=where(MARK), **clauses)


def ids_where(table, condition):
    return Q(table, only=[FieldReference("id")], where=where(condition))


REACHED = [
    (Q("c", ctes=[CTE("c", marked())]), f'WITH "c" AS (SELECT * FROM "o" WHERE {LOWERED}) SELECT * FROM "c"',
     [2]),
    (Q(SubQueryStatement(marked(), "s")), f'SELECT * FROM (SELECT * FROM "o" WHERE {LOWERED}) AS "s"', [2]),
    (Q(joins=[JoinQuery(SubQueryStatement(marked(), "s"), on=where(C(F("data.k", "s"), L.EQ, J(1))))]),
     f'SELECT "t".* FROM "t" INNER JOIN (SELECT * FROM "o" WHERE {LOWERED}) AS "s" '
     "ON (\"s\".\"data\"->>'k') = ?", [2, 1]),
    (Q(only=[], expressions=[sel(Count())], group_by=[GroupBy(F("data.k"))], having=where(MARK)),
     f"SELECT COUNT(*) AS \"x\" FROM \"t\" GROUP BY \"data\"->>'k' HAVING {LOWERED}", [2]),
    (Q(SetOperation(marked("a"), marked("b"))),
     f'SELECT * FROM "a" WHERE {LOWERED} UNION SELECT * FROM "b" WHERE {LOWERED}', [2, 2]),
    (Q(SetOperation(marked("a"), marked("b")), order_by=[OrderBy(F("id"))]),
     f'SELECT * FROM (SELECT * FROM "a" WHERE {LOWERED} UNION SELECT * FROM "b" WHERE {LOWERED}) '
     'AS "set_op" ORDER BY "id" ASC', [2, 2]),
    (Q(where=where(Exists(SubQueryStatement(marked())))),
     f'SELECT * FROM "t" WHERE EXISTS(SELECT * FROM "o" WHERE {LOWERED})', [2]),
    (Q(where=where(C(F("id"), L.IN, SubQueryStatement(ids_where("o", MARK))))),
     f'SELECT * FROM "t" WHERE "id" IN (SELECT "id" FROM "o" WHERE {LOWERED})', [2]),
    (Q(only=[], expressions=[sel(Exists(SubQueryStatement(marked()))),
                             sel(Exists(SubQueryStatement(marked()), negated=True), "n"),
                             sel(SubQueryStatement(ids_where("o", MARK)), "y")]),
     f'SELECT EXISTS(SELECT * FROM "o" WHERE {LOWERED}) AS "x", '
     f'NOT EXISTS(SELECT * FROM "o" WHERE {LOWERED}) AS "n", '
     f'(SELECT "id" FROM "o" WHERE {LOWERED}) AS "y" FROM "t"', [2, 2, 2]),
]


@pytest.mark.parametrize(("query", "sql", "params"), REACHED)
def test_lowering_reaches_every_part_of_a_query(query, sql, params):
    assert LITE.compile_query(query) == (sql, params)
    assert_sqlite_accepts(sql, params)


# --- Mutations: the WHERE of UPDATE and DELETE only --------------------------------------

MUTATIONS = [
    # The filter is lowered; SET and RETURNING are not.
    (UpdateData(T(), RowData({"b": F("data.a")}), where(MARK), returning=[FieldReference("data.a")]),
     f'UPDATE "t" SET "b" = {A_JSON} WHERE {LOWERED} RETURNING {A_JSON}', [2]),
    (DeleteData(T(), where(C(F("name"), L.STARTSWITH, V("a*")), MARK)),
     f"DELETE FROM \"t\" WHERE {GLOB} AND {LOWERED}", ["a[*]*", 2]),
    (DeleteData(T(), where(Exists(SubQueryStatement(marked())))),
     f'DELETE FROM "t" WHERE EXISTS(SELECT * FROM "o" WHERE {LOWERED})', [2]),
    (UpdateData(T(), RowData({"b": V(1)}), where(C(F("id"), L.IN, SubQueryStatement(ids_where("o", MARK))))),
     f'UPDATE "t" SET "b" = ? WHERE "id" IN (SELECT "id" FROM "o" WHERE {LOWERED})', [1, 2]),
    # The CTEs and FROM sources of an update are not.
    (UpdateData(T(), RowData({"b": V(1)}), where(C(F("id"), L.EQ, V(3))), ctes=[CTE("c", marked())]),
     f'WITH "c" AS (SELECT * FROM "o" WHERE {UNLOWERED}) UPDATE "t" SET "b" = ? WHERE "id" = ?',
     [JsonValue(2), 1, 3]),
    (UpdateData(T(), RowData({"b": V(1)}), None, from_tables=[SubQueryStatement(marked(), "s")]),
     f'UPDATE "t" SET "b" = ? FROM (SELECT * FROM "o" WHERE {UNLOWERED}) AS "s"', [1, JsonValue(2)]),
    # Inserts are written as extracted.
    (InsertData(T(), [RowData({"a": F("data.a"), "data": J({"k": 2})})]),
     f'INSERT INTO "t" ("a", "data") VALUES ({A_JSON}, ?)', [JsonValue({"k": 2})]),
    # The conflict target's WHERE is written inline, as its partial index is.
    (InsertData(T(), [RowData({"a": V(1)})], OnConflict([FieldReference("a")], where=where(MARK))),
     'INSERT INTO "t" ("a") VALUES (?) ON CONFLICT ("a") WHERE ("data"->\'k\') <> \'2\' DO NOTHING',
     [1]),
    (InsertFromSelect(T(), Q("o", only=[FieldReference("data.k")], where=where(MARK)), [FieldReference("a")]),
     f"INSERT INTO \"t\" (\"a\") SELECT \"data\"->'k' FROM \"o\" WHERE {UNLOWERED}", [JsonValue(2)]),
]


@pytest.mark.parametrize(("mutation", "sql", "params"), MUTATIONS)
def test_mutation_lowering(mutation, sql, params):
    assert LITE.compile_mutation(mutation) == (sql, params)
    assert_sqlite_accepts(sql, params)


# --- On a real SQLite ------------------------------------------------------------------

WORDS = ["a*c", "abc", "a?c", "a[b]c", "[x]", "50%_off", "50x_off", "ABC", "xa*", "a%c", "Ünïcode"]


@pytest.fixture(scope="module")
def words():
    db = Lite()
    db.schema(RegisterSchema(Schema("words", [Property("id", INTEGER, True), Property("name", TEXT)],
                                    constraints=[PrimaryKeyConstraint("pk_words", ["id"])])))
    db.mutate(InsertData(T("words"), [RowData({"id": V(i), "name": V(w)}) for i, w in enumerate(WORDS)]))
    return db


GLOB_MATCHES = [
    (L.CONTAINS, "*", ["a*c", "xa*"]),
    (L.STARTSWITH, "a*", ["a*c"]),
    (L.ENDSWITH, "a*", ["xa*"]),
    (L.CONTAINS, "?", ["a?c"]),
    (L.CONTAINS, "[b]", ["a[b]c"]),
    (L.STARTSWITH, "[", ["[x]"]),
    (L.CONTAINS, "]", ["a[b]c", "[x]"]),
    (L.CONTAINS, "%_", ["50%_off"]),
    (L.ENDSWITH, "%c", ["a%c"]),
    (L.STARTSWITH, "a", ["a*c", "abc", "a?c", "a[b]c", "a%c"]),  # case-sensitive
    (L.STARTSWITH, "Ün", ["Ünïcode"]),
    (L.CONTAINS, "", WORDS),
]


@pytest.mark.parametrize(("lookup", "text", "expected"), GLOB_MATCHES)
def test_glob_lookups_match_literally_and_case_sensitively(words, lookup, text, expected):
    def matched(negate):
        return [WORDS[i] for i in words.ids("words", where(C(F("name"), lookup, V(text), negate)))]

    assert sorted(matched(False)) == sorted(expected)
    assert sorted(matched(True)) == sorted(set(WORDS) - set(expected))


@pytest.mark.parametrize(("lookup", "text", "expected"), GLOB_MATCHES)
def test_lookups_outside_filters_match_as_filters_do(words, lookup, text, expected):
    # In a select list and in ORDER BY: the same literal, case-sensitive test.
    flag = Case([When(where(C(F("name"), lookup, V(text))), V(1))], V(0))
    rows = words.query(Q("words", only=[FieldReference("name")], expressions=[sel(flag, "hit")],
                         order_by=[OrderBy(flag, OrderDirection.DESC), OrderBy(F("id"))]))
    assert sorted(name for name, hit in rows if hit) == sorted(expected)
    # ORDER BY put the hits first.
    assert [hit for _, hit in rows] == [1] * len(expected) + [0] * (len(WORDS) - len(expected))


DOCS = {
    1: {"a": "x", "n": 5, "m": {"k": [1, 2]}},
    2: {"a": "y", "n": 10},
    3: {"a": None, "n": None},
    4: {},
    5: {"a": 5},
    6: {"a": 10},
}


@pytest.fixture(scope="module")
def docs():
    db = Lite()
    db.schema(RegisterSchema(Schema("docs", [Property("id", INTEGER, True), Property("data", DictType())],
                                    constraints=[PrimaryKeyConstraint("pk_docs", ["id"])])))
    # Stored compactly; the JSON constants of the queries are bound with blanks
    # (", ", ": "), so only normalised comparisons can match.
    db.mutate(InsertData(T("docs"), [RowData({"id": V(i), "data": V(json.dumps(d, separators=(",", ":")))})
                                      for i, d in DOCS.items()]))
    return db


# The rows PostgreSQL's jsonb comparisons select from DOCS.
JSON_MATCHES = [
    (C(F("data.a"), L.EQ, J("x")), [1]),
    (C(F("data.a"), L.EQ, J(5)), [5]),
    (C(F("data.a"), L.EQ, J(5.0)), [5]),
    (C(F("data.a"), L.EQ, J("5")), []),
    (C(F("data.a"), L.NEQ, J("x")), [2, 3, 5, 6]),
    (C(F("data.a"), L.NEQ, J(5)), [1, 2, 3, 6]),
    (C(F("data.n"), L.LT, J(10)), [1, 3]),
    (C(F("data.n"), L.LTE, J(10)), [1, 2, 3]),
    (C(F("data.n"), L.GT, J(5)), [2]),
    (C(J(7), L.GT, F("data.n")), [1, 3]),
    (C(J(5), L.GTE, F("data.n")), [1, 3]),
    (C(J(5), L.NEQ, F("data.n")), [2, 3]),
    (C(J(7), L.LT, F("data.n")), [2]),
    (C(F("data.n"), L.EQ, J(None)), [3]),
    (C(F("data.n"), L.NEQ, J(None)), [1, 2]),
    (C(J(None), L.NEQ, F("data.a")), [1, 2, 5, 6]),
    (C(F("data.n"), L.NEQ, J(10), negate=True), [2]),
    (C(F("data.n"), L.LT, J(10), negate=True), [2]),
    (C(F("data.a"), L.ISNULL, V(True)), [4]),
    (C(F("data.a"), L.IN, J(["x", 10])), [1, 6]),
    (C(F("data.a"), L.IN, J(["x", None])), [1, 3]),
    (C(F("data.a"), L.IN, J([None])), [3]),
    (C(F("data.m"), L.EQ, J({"k": [1, 2]})), [1]),
    (C(F("data.m"), L.IN, J([{"k": [1, 2]}, 3])), [1]),
    (C(F("data"), L.EQ, J({"a": "y", "n": 10})), [2]),
    (C(F("data"), L.NEQ, J({"a": "y", "n": 10})), [1, 3, 4, 5, 6]),
    # Negated: a stored JSON null fails =, >, >= and IN, so NOT keeps it; a
    # missing member stays unknown either way.
    (C(F("data.n"), L.EQ, J(5), negate=True), [2, 3]),
    (C(F("data.n"), L.GT, J(5), negate=True), [1, 3]),
    (C(F("data.n"), L.GTE, J(10), negate=True), [1, 3]),
    (C(J(5), L.LT, F("data.n"), negate=True), [1, 3]),
    (C(F("data.a"), L.IN, J(["x", 10]), negate=True), [2, 3, 5]),
    (C(F("data.a"), L.IN, J(["x", None]), negate=True), [2, 5, 6]),
    (C(F("data.a"), L.IN, J([None]), negate=True), [1, 2, 5, 6]),
    (where(C(F("data.n"), L.EQ, J(5)), C(F("data.a"), L.EQ, J("y")), any_of=True, negated=True), [3]),
    (where(C(F("data.n"), L.EQ, J(5), negate=True), negated=True), [1]),
    # Objects are equal whatever their member order; arrays keep theirs.
    (C(F("data"), L.EQ, J({"n": 10, "a": "y"})), [2]),
    (C(F("data"), L.IN, J([{}, {"n": 10, "a": "y"}])), [2, 4]),
    (C(F("data.m"), L.EQ, J({"k": [2, 1]})), []),
    (C(F("data.m"), L.EQ, J({"k": [1.0, 2]})), [1]),
    (C(F("data.a"), L.NEQ, J({"k": 1})), [1, 2, 3, 5, 6]),
    (C(F("data.a"), L.EQ, J({"k": 1}), negate=True), [1, 2, 3, 5, 6]),
    (C(F("data.a"), L.IN, J([{"k": 1}, None, 5.0])), [3, 5]),
    # A JSON array built in SQL keeps text items strings.
    (C(F("data.m.k"), L.EQ, JsonbArray([V(1), V(2)])), [1]),
    (C(F("data.m.k"), L.EQ, JsonbArray([Cast(V("1"), TEXT), V(2)])), []),
]


@pytest.mark.parametrize(("condition", "expected"), JSON_MATCHES)
def test_json_comparisons_select_the_rows_jsonb_would(docs, condition, expected):
    assert docs.ids("docs", where(condition)) == expected


# Stored JSON text, a JSON constant, and whether jsonb holds them equal.
DOCUMENT_EQUALITY = [
    ('{"b":1,"a":{"y":[1,{"q":null,"p":"s"}],"x":2}}',
     {"a": {"x": 2, "y": [1, {"p": "s", "q": None}]}, "b": 1}, True),
    ('{"a":[{"k":1,"j":2}]}', {"a": [{"j": 2, "k": 1}]}, True),
    ('{"\\u0061":"\\u00e9"}', {"a": "é"}, True),
    ('{"a":1.0,"b":1e2,"c":-0.0}', {"a": 1, "b": 100, "c": 0}, True),
    ('{"a":[1,2]}', {"a": [2, 1]}, False),
    ('{"a":"1"}', {"a": 1}, False),
    ('{"a":null}', {"a": False}, False),
    ('{"a":{}}', {"a": []}, False),
    ('{"a":1,"b":2}', {"a": 1}, False),
    ('{"a.b":1}', {"a": {"b": 1}}, False),
    ('{"a":0.30000000000000004}', {"a": 0.3}, False),
    ('{"a":9007199254740993}', {"a": 9007199254740992}, False),
]


@pytest.mark.parametrize(("stored", "constant", "equal"), DOCUMENT_EQUALITY)
def test_equality_with_json_objects_compares_as_jsonb(stored, constant, equal):
    # The table and column take the names the canonical form uses inside;
    # they must still mean the outer row.
    db = Lite()
    db.schema(RegisterSchema(Schema("w", [Property("id", INTEGER, True), Property("d", DictType())],
                                    constraints=[PrimaryKeyConstraint("pk_w", ["id"])])))
    db.mutate(InsertData(T("w"), [RowData({"id": V(1), "d": V(stored)}), RowData({"id": V(2), "d": V(None)}),
                                  RowData({"id": V(3), "d": V("null")})]))
    assert db.ids("w", where(C(F("d"), L.EQ, J(constant)))) == ([1] if equal else [])
    assert db.ids("w", where(C(F("d", "w"), L.NEQ, J(constant)))) == ([3] if equal else [1, 3])


def test_json_arrays_built_in_sql_are_json_text(docs):
    built = JsonbArray([F("id"), Cast(V("7"), TEXT), V("[1]"), V(7), J("7"), J({"k": 1}), F("data.m"),
                        F("data.a", output_type=TEXT), JsonbArray([V(1), V("x")])])
    rows = docs.query(Q("docs", only=[], expressions=[sel(built)], where=where(C(F("id"), L.EQ, V(1)))))
    assert rows == [('[1,"7","[1]",7,"7",{"k":1},{"k":[1,2]},"x",[1,"x"]]',)]


# Outside WHERE, HAVING and ON the renderer writes the same GLOB test: a
# lookup matches case-sensitively wherever it stands.

def test_case_sensitive_lookup_inside_case(words):
    flag = Case([When(where(C(F("name"), L.STARTSWITH, V("A"))), V(1))], V(0))
    rows = words.query(Q("words", only=[], expressions=[sel(flag)], order_by=[OrderBy(F("id"))]))
    assert [WORDS[i] for i, (hit,) in enumerate(rows) if hit] == ["ABC"]


def test_case_sensitive_lookup_inside_an_aggregate_filter(words):
    counted = Count(filter=where(C(F("name"), L.STARTSWITH, V("A"))))
    assert words.query(Q("words", only=[], expressions=[sel(counted)])) == [(1,)]


def test_case_sensitive_lookup_inside_a_check_constraint():
    db = Lite()
    check = CheckConstraint("ck_lower_a", where(C(F("name"), L.STARTSWITH, V("a"))))
    db.schema(RegisterSchema(Schema("w", [Property("name", TEXT)], constraints=[check])))
    db.mutate(InsertData(T("w"), [RowData({"name": V("apple")})]))
    with pytest.raises(apsw.ConstraintError):
        db.mutate(InsertData(T("w"), [RowData({"name": V("Apple")})]))
