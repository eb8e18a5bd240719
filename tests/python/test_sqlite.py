"""The SQLite generator on queries and data mutations: its construction, the
expression, condition and clause forms SQLite writes differently from
PostgreSQL, and the constructs it refuses. Every compiled statement is also
prepared by a real SQLite with the returned parameters."""

import pytest

import _sql_core
from _sql_core import SqlGenerator
from orvane_core.common.data_models import JsonValue
from orvane_core.common.enums import ScalarType
from orvane_core.common.expressions import (
    Aggregation,
    ArraySubquery,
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
    FieldReference,
    Func,
    InnerProduct,
    JsonbObject,
    L1Distance,
    L2Distance,
    Now,
    SelectExpression,
    Sum,
    When,
    Window,
    WindowFrame,
    WindowFrameType,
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
    JoinQuery,
    JoinType,
    Limit,
    Lock,
    LockStrength,
    OrderBy,
    OrderDirection,
    SetOperation,
    SetOperationType,
    SubQueryStatement,
)
from orvane_core.common.schema import CustomType
from sqlite_helpers import (
    LITE,
    C,
    F,
    J,
    L,
    Q,
    T,
    V,
    assert_sqlite_accepts,
    connect,
    expect_feature,
    select_sql,
    sel,
    where,
    where_sql,
)

TEXT = ScalarType.TEXT


def ids_of(table):
    return Q(table, only=[FieldReference("id")])


# --- Construction ----------------------------------------------------------------------


@pytest.mark.parametrize("kwargs", [{}, {"param_style": None}, {"param_style": "qmark"}])
def test_sqlite_generator_binds_with_question_marks(kwargs):
    gen = SqlGenerator("sqlite", **kwargs)
    assert (gen.dialect, gen.param_style) == ("sqlite", "qmark")
    assert gen.compile_query(Q(where=where(C(F("a"), L.EQ, V(1)), C(F("b"), L.GT, V("z"))))) == (
        'SELECT * FROM "t" WHERE "a" = ? AND "b" > ?', [1, "z"])


@pytest.mark.parametrize("style", ["dollar", "format", "pyformat", "QMARK", "qmark ", "", "named"])
def test_sqlite_generator_refuses_every_other_param_style(style):
    with pytest.raises(_sql_core.UnsupportedFeatureError) as caught:
        SqlGenerator("sqlite", param_style=style)
    assert caught.value.args == (
        f"Unsupported feature: SQLite only supports 'qmark' param_style, got '{style}'",)


# --- Expressions -----------------------------------------------------------------------

EXPRESSIONS = [
    # CAST(... AS type), never "::", and the operand is never bracketed.
    (Cast(F("age"), TEXT), 'CAST("age" AS text)', []),
    (Cast(Combined(F("a"), "+", F("b")), ScalarType.DOUBLE), 'CAST("a" + "b" AS double precision)', []),
    (Cast(F("a"), CustomType("varchar")), 'CAST("a" AS varchar)', []),
    (F("age", output_type=ScalarType.INTEGER), 'CAST("age" AS integer)', []),
    (Now(), "datetime('now')", []),
    (CurrentTimestamp(), "CURRENT_TIMESTAMP", []),
    (CurrentDate(), "CURRENT_DATE", []),
    (CurrentTime(), "CURRENT_TIME", []),
    # "**" is the power() function; as an operand it needs no brackets.
    (Combined(F("a"), "**", V(2)), 'power("a", ?)', [2]),
    (Combined(Combined(F("a"), "**", V(2)), "*", F("b")), 'power("a", ?) * "b"', [2]),
    (Combined(Combined(F("a"), "**", F("b")), "**", Combined(F("c"), "+", F("d"))),
     'power(power("a", "b"), "c" + "d")', []),
    # "^" (exclusive or) is (a | b) - (a & b): every operand is written, and
    # bound, twice.
    (Combined(F("a"), "^", F("b")), '((("a") | ("b")) - (("a") & ("b")))', []),
    (Combined(V(5), "^", V(3)), "(((?) | (?)) - ((?) & (?)))", [5, 3, 5, 3]),
    (Combined(Combined(F("a"), "^", F("b")), "-", F("c")), '((("a") | ("b")) - (("a") & ("b"))) - "c"', []),
    (Combined(F("a"), "%", V(2)), '"a" % ?', [2]),
    (Combined(F("a"), "||", V("z")), '"a" || ?', ["z"]),
    (Combined(F("a"), "<<", F("b")), '"a" << "b"', []),
    # A collation name is a bare word.
    (Collate(F("name"), "NOCASE"), '"name" COLLATE NOCASE', []),
    (Collate(Combined(F("a"), "||", F("b")), "BINARY"), '("a" || "b") COLLATE BINARY', []),
    (JsonbObject([("k", F("a")), ("it's", V(1))]), "json_object('k', \"a\", 'it''s', ?)", [1]),
    (Aggregation("group_concat", F("a"), args=[V(";")], order_by=[OrderBy(F("a"), OrderDirection.DESC)]),
     'group_concat("a", ? ORDER BY "a" DESC)', [";"]),
    (Count(F("a"), distinct=True, filter=where(C(F("b"), L.GT, V(0)))),
     'COUNT(DISTINCT "a") FILTER (WHERE "b" > ?)', [0]),
    (Window(Sum(F("x")), [F("g")], [OrderBy(F("d"))], WindowFrame(WindowFrameType.ROWS, -1, 0)),
     'SUM("x") OVER (PARTITION BY "g" ORDER BY "d" ASC ROWS BETWEEN 1 PRECEDING AND CURRENT ROW)', []),
    (Func("coalesce", [F("a"), V(None)]), 'coalesce("a", ?)', [None]),
]


@pytest.mark.parametrize(("expression", "sql", "params"), EXPRESSIONS)
def test_expression_forms(expression, sql, params):
    assert select_sql(expression) == (sql, params)
    assert_sqlite_accepts(*LITE.compile_query(Q(only=[], expressions=[sel(expression)])))


def test_emulated_operators_compute_what_they_stand_for():
    one_row = FromValues([(V(0),)], "v", ["z"])
    query = Q(one_row, only=[], expressions=[sel(Combined(V(12), "^", V(10)), "xor"),
                                             sel(Combined(V(2), "**", V(10)), "pow")])
    sql, params = LITE.compile_query(query)
    assert connect().execute(sql, params).fetchall() == [(12 ^ 10, 1024.0)]


SUBQUERY = SubQueryStatement(ids_of("o"))
XOR_SUBQUERY = ("BitwiseXor: SQLite XOR is emulated by a composite that duplicates operands; "
                "a subquery operand would execute twice \u2014 not supported")

EXPRESSION_REFUSALS = [
    (ArraySubquery(SUBQUERY), "ArraySubQuery: SQLite does not support ARRAY subqueries."),
    (Combined(F("a"), "^", SUBQUERY), XOR_SUBQUERY),
    (Combined(Exists(SUBQUERY), "^", F("b")), XOR_SUBQUERY),
    (Combined(Combined(F("a"), "+", SUBQUERY), "^", V(1)), XOR_SUBQUERY),
    # pgvector's operators, alone or inside another expression.
    (L2Distance(F("e"), F("f")), "PgVectorOp: SQLite does not support the pgvector operator <-> (L2Distance)."),
    (Combined(InnerProduct(F("e"), F("f")), "*", V(-1)),
     "PgVectorOp: SQLite does not support the pgvector operator <#> (InnerProduct)."),
    (Func("abs", [CosineDistance(F("e"), F("f"))]),
     "PgVectorOp: SQLite does not support the pgvector operator <=> (CosineDistance)."),
    (L1Distance(F("e"), F("f")), "PgVectorOp: SQLite does not support the pgvector operator <+> (L1Distance)."),
]


@pytest.mark.parametrize(("expression", "message"), EXPRESSION_REFUSALS)
def test_expression_refusals(expression, message):
    expect_feature(message, LITE.compile_query, Q(only=[], expressions=[sel(expression)]))


# --- Conditions ------------------------------------------------------------------------

CONDITIONS = [
    # No ILIKE in SQLite: both sides are lowered, and the pattern escapes with
    # a backslash, which LIKE must be told.
    (C(F("name"), L.ICONTAINS, V("a%")), "LOWER(CAST(\"name\" AS text)) LIKE LOWER(?) ESCAPE '\\'",
     ["%a\\%%"]),
    (C(F("name"), L.ISTARTSWITH, V("a_")), "LOWER(CAST(\"name\" AS text)) LIKE LOWER(?) ESCAPE '\\'",
     ["a\\_%"]),
    (C(F("name"), L.IENDSWITH, V("A\\")), "LOWER(CAST(\"name\" AS text)) LIKE LOWER(?) ESCAPE '\\'",
     ["%A\\\\"]),
    (C(F("name"), L.ICONTAINS, V("a"), negate=True),
     "NOT (LOWER(CAST(\"name\" AS text)) LIKE LOWER(?) ESCAPE '\\')", ["%a%"]),
    (C(F("name"), L.REGEX, V("^a")), 'CAST("name" AS text) REGEXP ?', ["^a"]),
    (C(F("name"), L.IREGEX, V("^a")), "CAST(\"name\" AS text) REGEXP '(?i)' || ?", ["^a"]),
    (C(F("a"), L.EXACT, V(1)), '"a" = ?', [1]),
    (C(F("a"), L.IN, V([1, "b", None])), '"a" IN (?, ?, ?)', [1, "b", None]),
    (C(F("a"), L.IN, SUBQUERY), '"a" IN (SELECT "id" FROM "o")', []),
    (C(F("a"), L.BETWEEN, V([1, 5])), '"a" BETWEEN ? AND ?', [1, 5]),
    (C(F("a"), L.ISNULL, V(True)), '"a" IS NULL', []),
    (C(F("a"), L.ISNULL, V(False)), '"a" IS NOT NULL', []),
    (Exists(SUBQUERY, negated=True), '(NOT EXISTS(SELECT "id" FROM "o"))', []),
]


@pytest.mark.parametrize(("condition", "sql", "params"), CONDITIONS)
def test_condition_forms(condition, sql, params):
    assert where_sql(where(condition)) == (sql, params)
    assert_sqlite_accepts(*LITE.compile_query(Q(where=where(condition))))


POSTGRESQL_ONLY_LOOKUPS = [
    L.JSONB_CONTAINS, L.JSONB_CONTAINED_BY, L.JSONB_HAS_KEY, L.JSONB_HAS_ANY_KEY,
    L.JSONB_HAS_ALL_KEYS, L.FTS_MATCH, L.TRIGRAM_SIMILAR, L.TRIGRAM_WORD_SIMILAR,
    L.TRIGRAM_STRICT_WORD_SIMILAR, L.RANGE_CONTAINS, L.RANGE_CONTAINED_BY, L.RANGE_OVERLAP,
    L.RANGE_STRICTLY_LEFT, L.RANGE_STRICTLY_RIGHT, L.RANGE_NOT_LEFT, L.RANGE_NOT_RIGHT,
    L.RANGE_ADJACENT,
]


@pytest.mark.parametrize("lookup", POSTGRESQL_ONLY_LOOKUPS, ids=lambda lookup: lookup.value)
def test_postgresql_only_lookups_are_refused(lookup):
    expect_feature(
        "CompareOp: SQLite does not support PostgreSQL-specific operators (JSONB, FTS, trigram, range).",
        LITE.compile_query, Q(where=where(C(F("data"), lookup, J({"a": 1})))))


def test_between_needs_two_bounds():
    expect_feature("Between: BETWEEN requires exactly 2 values", LITE.compile_query,
                   Q(where=where(C(F("a"), L.BETWEEN, V([1])))))


# --- Query clauses ---------------------------------------------------------------------

LEFT = ids_of("a")
RIGHT = ids_of("b")
ORDERED = Q("a", only=[FieldReference("id")], order_by=[OrderBy(F("id"))], limit=Limit(1))

QUERIES = [
    (Q(limit=Limit(10, 5)), 'SELECT * FROM "t" LIMIT ? OFFSET ?', [10, 5]),
    (Q(limit=Limit(10)), 'SELECT * FROM "t" LIMIT ?', [10]),
    (Q(distinct=Distinct()), 'SELECT DISTINCT * FROM "t"', []),
    # VALUES columns are column1, column2, ...: a sub-select names them.
    (Q(FromValues([(V(1), V("a")), (V(2), V("b"))], "v", ["id", "n"])),
     'SELECT * FROM (SELECT column1 AS "id", column2 AS "n" FROM (VALUES (?, ?), (?, ?))) AS "v"',
     [1, "a", 2, "b"]),
    (Q(FromValues([(V(1),)], "v")), 'SELECT * FROM (SELECT * FROM (VALUES (?))) AS "v"', [1]),
    *[(Q(SetOperation(LEFT, RIGHT, op)), f'SELECT "id" FROM "a" {keyword} SELECT "id" FROM "b"', [])
      for op, keyword in [(SetOperationType.UNION, "UNION"), (SetOperationType.UNION_ALL, "UNION ALL"),
                          (SetOperationType.INTERSECT, "INTERSECT"),
                          (SetOperationType.EXCEPT, "EXCEPT")]],
    # A compound SELECT is one flat chain: a left side with its own ORDER BY
    # or LIMIT, or any side with its own WITH, is read from a sub-select.
    (Q(SetOperation(ORDERED, RIGHT)),
     'SELECT * FROM (SELECT "id" FROM "a" ORDER BY "id" ASC LIMIT ?) UNION SELECT "id" FROM "b"', [1]),
    (Q(SetOperation(RIGHT, ORDERED)),
     'SELECT "id" FROM "b" UNION SELECT "id" FROM "a" ORDER BY "id" ASC LIMIT ?', [1]),
    (Q(SetOperation(RIGHT, Q("c", ctes=[CTE("c", LEFT)]))),
     'SELECT "id" FROM "b" UNION SELECT * FROM (WITH "c" AS (SELECT "id" FROM "a") SELECT * FROM "c")',
     []),
    (Q(SetOperation(LEFT, RIGHT), order_by=[OrderBy(F("id"), OrderDirection.DESC)]),
     'SELECT * FROM (SELECT "id" FROM "a" UNION SELECT "id" FROM "b") AS "set_op" ORDER BY "id" DESC', []),
    (Q("c", ctes=[CTE("c", LEFT, recursive=True), CTE("d", RIGHT)]),
     'WITH RECURSIVE "c" AS (SELECT "id" FROM "a"), "d" AS (SELECT "id" FROM "b") SELECT * FROM "c"', []),
    (Q(T("t", "x"), joins=[JoinQuery(T(name), kind, where(C(F("id", name), L.EQ, F("id", "x"))))
                           for name, kind in [("o", JoinType.INNER), ("p", JoinType.LEFT),
                                              ("s", JoinType.RIGHT), ("a", JoinType.FULL)]]
       + [JoinQuery(T("b"), JoinType.CROSS)]),
     'SELECT "x".* FROM "t" AS "x" INNER JOIN "o" ON "o"."id" = "x"."id" LEFT JOIN "p" ON '
     '"p"."id" = "x"."id" RIGHT JOIN "s" ON "s"."id" = "x"."id" FULL JOIN "a" ON "a"."id" = "x"."id" '
     'CROSS JOIN "b"', []),
]


@pytest.mark.parametrize(("query", "sql", "params"), QUERIES)
def test_query_forms(query, sql, params):
    assert LITE.compile_query(query) == (sql, params)
    assert_sqlite_accepts(sql, params)


QUERY_REFUSALS = [
    (Q(distinct=Distinct([FieldReference("a")])), "DISTINCT ON: not supported in SQLite"),
    (Q(limit=Limit(3, with_ties=True)), "FETCH FIRST WITH TIES: not supported in SQLite"),
    *[(Q(lock=Lock(strength)), "FOR UPDATE/SHARE: row locking not supported in SQLite")
      for strength in LockStrength],
    *[(Q(joins=[JoinQuery(SubQueryStatement(ids_of("o"), "s"), kind)]),
       "LATERAL: LATERAL subqueries not supported in SQLite")
      for kind in [JoinType.LEFT_LATERAL, JoinType.INNER_LATERAL]],
]


@pytest.mark.parametrize(("query", "message"), QUERY_REFUSALS)
def test_query_refusals(query, message):
    expect_feature(message, LITE.compile_query, query)


# --- Data mutations --------------------------------------------------------------------

APP_T = T("t", "x", "app")


def rows(*dicts):
    return [RowData({k: V(v) for k, v in d.items()}) for d in dicts]


MUTATIONS = [
    (InsertData(T(), [RowData({"a": V(1), "data": J({"k": [1, None]})})]),
     'INSERT INTO "t" ("a", "data") VALUES (?, ?)', [1, JsonValue({"k": [1, None]})]),
    (InsertData(APP_T, rows({"a": 1, "b": "p"}, {"b": "q", "a": 2})),
     'INSERT INTO "app"."t" AS "x" ("a", "b") VALUES (?, ?), (?, ?)', [1, "p", 2, "q"]),
    (InsertData(T(), rows({"a": 1, "b": 2}), OnConflict([FieldReference("a")])),
     'INSERT INTO "t" ("a", "b") VALUES (?, ?) ON CONFLICT ("a") DO NOTHING', [1, 2]),
    (InsertData(T(), rows({"a": 1, "b": 2}), OnConflict([FieldReference("a")], ConflictAction.UPDATE),
                returning=[FieldReference("a"), SelectExpression(F("b"), "bb")]),
     'INSERT INTO "t" ("a", "b") VALUES (?, ?) ON CONFLICT ("a") DO UPDATE SET "a" = "excluded"."a", '
     '"b" = "excluded"."b" RETURNING "a", "b" AS "bb"', [1, 2]),
    (InsertData(T(), rows({"a": 1, "b": 2}),
                OnConflict([FieldReference("a")], ConflictAction.UPDATE, [FieldReference("b")])),
     'INSERT INTO "t" ("a", "b") VALUES (?, ?) ON CONFLICT ("a") DO UPDATE SET "b" = "excluded"."b"',
     [1, 2]),
    # SQLite's RETURNING sees only the target table: a qualified star is
    # written bare.
    (InsertData(T(), rows({"a": 1}), returning=[FieldReference("*", "t")]),
     'INSERT INTO "t" ("a") VALUES (?) RETURNING *', [1]),
    (InsertData(T(), rows({"a": 1}), returning=[FieldReference("*")]),
     'INSERT INTO "t" ("a") VALUES (?) RETURNING *', [1]),
    (InsertFromSelect(T(), Q("o", only=[FieldReference("id")], limit=Limit(2)), [FieldReference("a")],
                      returning=[FieldReference("a")]),
     'INSERT INTO "t" ("a") SELECT "id" FROM "o" LIMIT ? RETURNING "a"', [2]),
    (UpdateData(APP_T, RowData({"a": V(1), "b": Combined(F("b", "o"), "+", V(2))}),
                where(C(F("id", "o"), L.EQ, F("id", "x"))), from_tables=[T("o")],
                returning=[FieldReference("a")]),
     'UPDATE "app"."t" AS "x" SET "a" = ?, "b" = "o"."b" + ? FROM "o" WHERE "o"."id" = "x"."id" '
     'RETURNING "a"', [1, 2]),
    # Nor can it see the target's alias: what names the alias names the
    # table instead; other qualifiers stay.
    (UpdateData(APP_T, RowData({"a": V(1)}), None,
                returning=[FieldReference("a", "x"), SelectExpression(Combined(F("a", "x"), "+", F("b")), "s"),
                           SelectExpression(Case([When(where(C(F("b", "x"), L.GT, V(0))), V(1))], V(0)), "n")]),
     'UPDATE "app"."t" AS "x" SET "a" = ? RETURNING "t"."a", "t"."a" + "b" AS "s", '
     'CASE WHEN "t"."b" > ? THEN ? ELSE ? END AS "n"', [1, 0, 1, 0]),
    (DeleteData(T("t", "x"), None, returning=[FieldReference("data.k", "x"), FieldReference("a", "t")]),
     'DELETE FROM "t" AS "x" RETURNING "t"."data"->\'k\', "t"."a"', []),
    (InsertData(T("t", "x"), rows({"a": 1}), OnConflict([FieldReference("a")], ConflictAction.UPDATE),
                returning=[SelectExpression(F("a", "x"), "a")]),
     'INSERT INTO "t" AS "x" ("a") VALUES (?) ON CONFLICT ("a") DO UPDATE SET "a" = "excluded"."a" '
     'RETURNING "t"."a" AS "a"', [1]),
    (UpdateData(T(), RowData({"a": Now()}), None), "UPDATE \"t\" SET \"a\" = datetime('now')", []),
    (DeleteData(APP_T, where(C(F("a"), L.LT, V(3))), returning=[FieldReference("*", "x")]),
     'DELETE FROM "app"."t" AS "x" WHERE "a" < ? RETURNING *', [3]),
    (DeleteData(T(), None), 'DELETE FROM "t"', []),
    (DeleteData(T(), where(C(F("id"), L.IN, SubQueryStatement(Q("c", only=[FieldReference("id")])))),
                ctes=[CTE("c", ids_of("o"))]),
     'WITH "c" AS (SELECT "id" FROM "o") DELETE FROM "t" WHERE "id" IN (SELECT "id" FROM "c")', []),
]


@pytest.mark.parametrize(("mutation", "sql", "params"), MUTATIONS)
def test_mutation_forms(mutation, sql, params):
    assert LITE.compile_mutation(mutation) == (sql, params)
    assert_sqlite_accepts(sql, params)


# --- Statements SQLite cannot run ------------------------------------------------------
# Each is a valid host statement; the generator must either refuse it or
# write SQL that SQLite accepts.

ALIASED = T("t", "x")
UNRUNNABLE = [
    *[(LITE.compile_query, Q(only=[], expressions=[sel(distance(F("e"), F("f")))]))
      for distance in [L2Distance, InnerProduct, CosineDistance, L1Distance]],
    (LITE.compile_mutation, UpdateData(ALIASED, RowData({"a": V(1)}), None, returning=[FieldReference("a", "x")])),
    (LITE.compile_mutation, DeleteData(ALIASED, None, returning=[FieldReference("a", "x")])),
    (LITE.compile_mutation, InsertData(ALIASED, rows({"a": 1}), returning=[SelectExpression(F("a", "x"), "a")])),
]


@pytest.mark.parametrize(("compile_method", "statement"), UNRUNNABLE)
def test_statement_is_refused_or_runs_on_sqlite(compile_method, statement):
    try:
        sql, params = compile_method(statement)
    except _sql_core.UnsupportedFeatureError:
        return
    assert_sqlite_accepts(sql, params)
