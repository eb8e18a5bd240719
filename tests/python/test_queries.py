"""Query statements through compile_query on PostgreSQL in every parameter
style: each clause, joins and lateral joins, set operations, CTEs, locks,
limits, VALUES sources, and the errors of malformed queries."""

import re
from types import SimpleNamespace

import pytest

import _sql_core
from expr_helpers import F, V, eq, nested, where
from orvane_core.common.conditions import Condition, FieldLookup
from orvane_core.common.expressions import (
    Count,
    Exists,
    FieldReference,
    FieldReferenceAliased,
    SelectExpression,
    Sum,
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
from style_helpers import STYLES, assert_raises_exactly, generator, in_style

def compile_in(style, query):
    return generator(style).compile_query(query)


def T(name="t", alias=None, namespace=None):
    return SchemaReference(name, alias, namespace)


def Q(table="t", **clauses):
    return QueryStatement(T(table) if isinstance(table, str) else table, **clauses)


def gt(left, right):
    return Condition(left, FieldLookup.GT, right)


def enum_value(text):
    """Stands in for a host enumeration member with an unexpected value."""
    return SimpleNamespace(value=text)


class Iterable:
    """Iterable again and again, but not a list or tuple; rows come back as
    iterators."""

    def __init__(self, *items):
        self.items = items

    def __iter__(self):
        return (iter(item) if isinstance(item, list) else item for item in self.items)


def union(left="a", right="b", operation=SetOperationType.UNION):
    return SetOperation(Q(left), Q(right), operation)


USERS = T("users", "u")
ORGS = T("orgs", "o")
ON_ORG = where(eq(F("org_id", "u"), F("id", "o")))

CASES = [
    # --- select list and FROM ---
    pytest.param(Q("users"), 'SELECT * FROM "users"', [], id="plain"),
    pytest.param(Q(T("users", "u", "public")), 'SELECT * FROM "public"."users" AS "u"', [],
                 id="qualified-table"),
    pytest.param(
        Q(USERS, only=[FieldReference("id"), FieldReferenceAliased("name", "u", alias="n"),
                       FieldReference("*", "u"), FieldReference("*")]),
        'SELECT "id", "u"."name" AS "n", "u".*, * FROM "users" AS "u"', [], id="field-selection"),
    pytest.param(
        Q(only=[], expressions=[SelectExpression(V(1), "one"), SelectExpression(F("a"), "b")]),
        'SELECT $1 AS "one", "a" AS "b" FROM "t"', [1], id="only-empty-with-expressions"),
    pytest.param(
        Q(only=[FieldReference("k")], expressions=[SelectExpression(Count(), "n")]),
        'SELECT "k", COUNT(*) AS "n" FROM "t"', [], id="fields-then-expressions"),
    pytest.param(Q(distinct=Distinct()), 'SELECT DISTINCT * FROM "t"', [], id="distinct"),
    pytest.param(
        Q(distinct=Distinct([FieldReference("user_id"), FieldReference("day", "t")]),
          order_by=[OrderBy(F("user_id"))]),
        'SELECT DISTINCT ON ("user_id", "t"."day") * FROM "t" ORDER BY "user_id" ASC', [],
        id="distinct-on"),
    pytest.param(Q(SubQueryStatement(Q("o", where=where(eq(F("x"), V(1)))), "s")),
                 'SELECT * FROM (SELECT * FROM "o" WHERE "x" = $1) AS "s"', [1], id="from-subquery"),
    pytest.param(Q(FromValues([[V(1), V("a")], (V(2), V("b"))], "v", ["id", "name"])),
                 'SELECT * FROM (VALUES ($1, $2), ($3, $4)) AS "v" ("id", "name")', [1, "a", 2, "b"],
                 id="from-values"),
    pytest.param(Q(FromValues(Iterable([V(7)], [V(8)]), "v", Iterable("n"))),
                 'SELECT * FROM (VALUES ($1), ($2)) AS "v" ("n")', [7, 8], id="from-values-iterables"),
    pytest.param(Q(FromValues([[V(1)]], "v")), 'SELECT * FROM (VALUES ($1)) AS "v" ()', [1],
                 id="from-values-no-columns"),
    # --- joins; without a select list only the base table's columns ---
    *[
        pytest.param(Q(USERS, joins=[JoinQuery(ORGS, join_type, ON_ORG)]),
                     f'SELECT "u".* FROM "users" AS "u" {keyword} "orgs" AS "o"'
                     ' ON "u"."org_id" = "o"."id"', [], id=f"join-{join_type.value}")
        for join_type, keyword in [(JoinType.INNER, "INNER JOIN"), (JoinType.LEFT, "LEFT JOIN"),
                                   (JoinType.RIGHT, "RIGHT JOIN"), (JoinType.FULL, "FULL JOIN")]
    ],
    pytest.param(Q(USERS, joins=[JoinQuery(ORGS, JoinType.CROSS, ON_ORG)]),
                 'SELECT "u".* FROM "users" AS "u" CROSS JOIN "orgs" AS "o"', [],
                 id="cross-join-drops-condition"),
    pytest.param(Q("users", joins=[JoinQuery(T("orgs"), JoinType.INNER, where(eq(F("a"), F("b"))))]),
                 'SELECT "users".* FROM "users" INNER JOIN "orgs" ON "a" = "b"', [],
                 id="join-base-without-alias"),
    pytest.param(
        Q(SubQueryStatement(Q("x"), "s"), joins=[JoinQuery(T("y"), JoinType.CROSS)]),
        'SELECT "s".* FROM (SELECT * FROM "x") AS "s" CROSS JOIN "y"', [], id="join-base-subquery"),
    pytest.param(Q(FromValues([[V(1)]], "v", ["n"]), joins=[JoinQuery(T("y"), JoinType.CROSS)]),
                 'SELECT "v".* FROM (VALUES ($1)) AS "v" ("n") CROSS JOIN "y"', [1],
                 id="join-base-values"),
    pytest.param(Q(union(), joins=[JoinQuery(T("y"), JoinType.CROSS)]),
                 'SELECT * FROM (SELECT * FROM "a" UNION SELECT * FROM "b") AS "set_op" CROSS JOIN "y"', [],
                 id="join-base-set-operation-has-no-name"),
    pytest.param(Q(USERS, joins=[]), 'SELECT * FROM "users" AS "u"', [], id="empty-joins"),
    pytest.param(
        Q(USERS, only=[FieldReference("id", "o")], joins=[JoinQuery(ORGS, JoinType.INNER, ON_ORG)]),
        'SELECT "o"."id" FROM "users" AS "u" INNER JOIN "orgs" AS "o" ON "u"."org_id" = "o"."id"',
        [], id="join-with-select-list"),
    pytest.param(
        Q(USERS, joins=[JoinQuery(SubQueryStatement(Q("orders", where=where(eq(F("uid"), F("id", "u")))),
                                                    "last"),
                                  JoinType.LEFT_LATERAL, where(gt(F("n", "last"), V(0))))]),
        'SELECT "u".* FROM "users" AS "u" LEFT JOIN LATERAL'
        ' (SELECT * FROM "orders" WHERE "uid" = "u"."id") AS "last" ON "last"."n" > $1', [0],
        id="left-lateral"),
    pytest.param(Q(USERS, joins=[JoinQuery(SubQueryStatement(Q("x"), "l"), JoinType.INNER_LATERAL,
                                           where(eq(F("a"), V(1))))]),
                 'SELECT "u".* FROM "users" AS "u" INNER JOIN LATERAL (SELECT * FROM "x") AS "l"'
                 ' ON "a" = $1', [1], id="inner-lateral"),
    pytest.param(Q("a", joins=[JoinQuery(union("b", "c"), JoinType.INNER, where(eq(F("x"), V(2))))]),
                 'SELECT "a".* FROM "a" INNER JOIN (SELECT * FROM "b" UNION SELECT * FROM "c") AS "set_op"'
                 ' ON "x" = $1', [2], id="join-set-operation"),
    # --- filtering, grouping, ordering ---
    pytest.param(
        Q("orders", only=[FieldReference("status")],
          expressions=[SelectExpression(Sum(F("total")), "revenue")],
          where=where(eq(F("country"), V("SE")), gt(F("total"), V(0))),
          group_by=[GroupBy(F("status"))], having=where(gt(Count(), V(5))),
          order_by=[OrderBy(F("revenue"), OrderDirection.DESC), OrderBy(F("status"))]),
        'SELECT "status", SUM("total") AS "revenue" FROM "orders" WHERE "country" = $1'
        ' AND "total" > $2 GROUP BY "status" HAVING COUNT(*) > $3'
        ' ORDER BY "revenue" DESC, "status" ASC', ["SE", 0, 5], id="where-group-having-order"),
    pytest.param(Q(where=where(Exists(SubQueryStatement(Q("o", where=where(eq(F("a"), V(1)))))))),
                 'SELECT * FROM "t" WHERE EXISTS(SELECT * FROM "o" WHERE "a" = $1)', [1],
                 id="exists-subquery"),
    # Empty lists ask for no clause: a bare keyword would not parse.
    pytest.param(Q(group_by=[], order_by=[], ctes=[]), 'SELECT * FROM "t"', [],
                 id="empty-clause-lists"),
    # --- set operations: the whole statement, or a FROM source once clauses are added ---
    *[
        pytest.param(Q(union(operation=op)), f'SELECT * FROM "a" {keyword} SELECT * FROM "b"', [],
                     id=f"bare-{op.value}")
        for op, keyword in [(SetOperationType.UNION, "UNION"), (SetOperationType.UNION_ALL, "UNION ALL"),
                            (SetOperationType.INTERSECT, "INTERSECT"),
                            (SetOperationType.EXCEPT, "EXCEPT")]
    ],
    pytest.param(
        Q(SetOperation(Q("a", where=where(eq(F("x"), V(1)))), Q("b", limit=Limit(3)),
                       SetOperationType.UNION_ALL)),
        'SELECT * FROM "a" WHERE "x" = $1 UNION ALL SELECT * FROM "b" LIMIT $2', [1, 3],
        id="bare-sides-keep-clauses"),
    pytest.param(Q(union(), only=[FieldReference("x")], distinct=Distinct()),
                 'SELECT * FROM "a" UNION SELECT * FROM "b"', [], id="bare-ignores-select-list"),
    pytest.param(
        Q(SetOperation(Q(union("a", "b")), Q("c"), SetOperationType.EXCEPT)),
        '(SELECT * FROM "a" UNION SELECT * FROM "b") EXCEPT SELECT * FROM "c"', [],
        id="bare-nested"),
    *[
        pytest.param(Q(union(), **{clause: value}),
                     f'SELECT * FROM (SELECT * FROM "a" UNION SELECT * FROM "b") AS "set_op" {tail}', params,
                     id=f"set-operation-source-{clause}")
        for clause, value, tail, params in [
            ("order_by", [OrderBy(F("x"))], 'ORDER BY "x" ASC', []),
            ("limit", Limit(5), "LIMIT $1", [5]),
            ("where", where(eq(F("x"), V(1))), 'WHERE "x" = $1', [1]),
            ("group_by", [GroupBy(F("x"))], 'GROUP BY "x"', []),
            ("having", where(gt(Count(), V(1))), "HAVING COUNT(*) > $1", [1]),
        ]
    ],
    # --- CTEs ---
    pytest.param(
        Q("recent", ctes=[CTE("recent", Q("orders", where=where(gt(F("total"), V(10)))))],
          where=where(eq(F("id"), V(2)))),
        'WITH "recent" AS (SELECT * FROM "orders" WHERE "total" > $1)'
        ' SELECT * FROM "recent" WHERE "id" = $2', [10, 2], id="cte"),
    pytest.param(
        Q("tree", ctes=[CTE("base", Q("a")), CTE("tree", Q("b"), recursive=True)]),
        'WITH RECURSIVE "base" AS (SELECT * FROM "a"), "tree" AS (SELECT * FROM "b")'
        ' SELECT * FROM "tree"', [], id="cte-recursive-once"),
    pytest.param(Q(union("x", "y"), ctes=[CTE("x", Q("a"))]),
                 'WITH "x" AS (SELECT * FROM "a") SELECT * FROM "x" UNION SELECT * FROM "y"', [],
                 id="cte-before-bare-set-operation"),
    # --- limits: LIMIT/OFFSET are bound, FETCH FIRST ... WITH TIES is inline ---
    pytest.param(Q(limit=Limit(10)), 'SELECT * FROM "t" LIMIT $1', [10], id="limit"),
    pytest.param(Q(limit=Limit(10, 20)), 'SELECT * FROM "t" LIMIT $1 OFFSET $2', [10, 20],
                 id="limit-offset"),
    pytest.param(Q(where=where(eq(F("a"), V("x"))), limit=Limit(0, 0)),
                 'SELECT * FROM "t" WHERE "a" = $1 LIMIT $2', ["x", 0], id="limit-zero-no-offset"),
    pytest.param(Q(order_by=[OrderBy(F("score"), OrderDirection.DESC)], limit=Limit(3, with_ties=True)),
                 'SELECT * FROM "t" ORDER BY "score" DESC FETCH FIRST 3 ROWS WITH TIES', [],
                 id="with-ties"),
    pytest.param(Q(limit=Limit(3, 6, True)), 'SELECT * FROM "t" OFFSET 6 ROWS FETCH FIRST 3 ROWS WITH TIES',
                 [], id="with-ties-offset"),
    # --- row locks ---
    *[
        pytest.param(Q(lock=Lock(strength)), f'SELECT * FROM "t" FOR {keyword}', [],
                     id=f"lock-{strength.value}")
        for strength, keyword in [(LockStrength.FOR_UPDATE, "UPDATE"),
                                  (LockStrength.FOR_NO_KEY_UPDATE, "NO KEY UPDATE"),
                                  (LockStrength.FOR_SHARE, "SHARE"),
                                  (LockStrength.FOR_KEY_SHARE, "KEY SHARE")]
    ],
    pytest.param(Q(USERS, lock=Lock(of=[T("users", "u", "app"), T("orgs")], nowait=True)),
                 'SELECT * FROM "users" AS "u" FOR UPDATE OF "u", "orgs" NOWAIT', [],
                 id="lock-of-nowait"),
    pytest.param(Q(limit=Limit(1), lock=Lock(LockStrength.FOR_SHARE, skip_locked=True)),
                 'SELECT * FROM "t" LIMIT $1 FOR SHARE SKIP LOCKED', [1], id="lock-skip-locked"),
]


@pytest.mark.parametrize("style", STYLES)
@pytest.mark.parametrize(("query", "sql", "params"), CASES)
def test_compile_query(style, query, sql, params):
    assert compile_in(style, query) == (in_style(sql, style), params)


def test_parameters_follow_the_text_order():
    query = Q(
        "cte_t",
        ctes=[CTE("cte_t", Q("a", where=where(eq(F("k"), V("cte")))))],
        only=[],
        expressions=[SelectExpression(V("select"), "s")],
        joins=[JoinQuery(SubQueryStatement(Q("b", where=where(eq(F("k"), V("join-sub")))), "j"),
                         JoinType.INNER, where(eq(F("k"), V("on"))))],
        where=where(eq(F("k"), V("where"))),
        having=where(gt(Count(), V("having"))),
        group_by=[GroupBy(F("k"))],
        limit=Limit(4, 8),
    )
    sql, params = compile_in("dollar", query)
    assert params == ["cte", "select", "join-sub", "on", "where", "having", 4, 8]
    assert re.findall(r"\$\d+", sql) == [f"${n}" for n in range(1, 9)]


# --- errors -------------------------------------------------------------------------

ERRORS = [
    (QueryStatement(None), ValueError, "Unsupported table source type: NoneType"),
    (QueryStatement("users"), ValueError, "Unsupported table source type: str"),
    (Q(joins=[JoinQuery(Q("x"))]), ValueError, "Unsupported table source type: QueryStatement"),
    (Q(joins=[JoinQuery(T("x"), enum_value("left"))]), ValueError, "Unknown JoinType: left"),
    (Q(SetOperation(Q("a"), Q("b"), enum_value("UNION"))), ValueError,
     "Unknown SetOperationType: UNION"),
    (Q(order_by=[OrderBy(F("a"), enum_value("asc"))]), ValueError, "Unknown OrderDirection: asc"),
    (Q(lock=Lock(enum_value("FOR_UPDATE"))), ValueError, "Unknown LockStrength: FOR_UPDATE"),
    (Q(only=(FieldReference("a"),)), TypeError, "'tuple' object cannot be converted to 'PyList'"),
    (Q(joins=(JoinQuery(T("x")),)), TypeError, "'tuple' object cannot be converted to 'PyList'"),
    (Q(order_by=OrderBy(F("a"))), TypeError, "'OrderBy' object cannot be converted to 'PyList'"),
    (Q(distinct=Distinct(FieldReference("a"))), TypeError,
     "'FieldReference' object cannot be converted to 'PyList'"),
    (Q(lock=Lock(of=T("x"))), TypeError, "'SchemaReference' object cannot be converted to 'PyList'"),
    (Q(ctes={}), TypeError, "'dict' object cannot be converted to 'PyList'"),
    (Q(limit=Limit(5, with_ties=1)), TypeError, "'int' object cannot be converted to 'PyBool'"),
    (Q(lock=Lock(nowait=None)), TypeError, "'NoneType' object cannot be converted to 'PyBool'"),
    (Q(ctes=[CTE("c", Q("a"), recursive="yes")]), TypeError,
     "'str' object cannot be converted to 'PyBool'"),
    (Q(T(None)), TypeError, "'NoneType' object cannot be converted to 'PyString'"),
    (Q(SubQueryStatement(Q("x"), None)), TypeError, "'NoneType' object cannot be converted to 'PyString'"),
    (Q(FromValues([[V(1)]], "v", [1])), TypeError, "'int' object cannot be converted to 'PyString'"),
    (Q(FromValues([[1]], "v")), ValueError, "Unsupported expression type: int"),
    (Q(FromValues(5, "v")), TypeError, "'int' object is not iterable"),
    # Errors deep inside a sub-query, CTE or set operation surface unchanged.
    (Q(SubQueryStatement(Q(None), "s")), ValueError, "Unsupported table source type: NoneType"),
    (Q(ctes=[CTE("c", Q(joins=[JoinQuery(T("x"), enum_value("OUTER"))]))]), ValueError,
     "Unknown JoinType: OUTER"),
    (Q(SetOperation(Q("a"), Q("b", lock=Lock(enum_value("x"))))), ValueError,
     "Unknown LockStrength: x"),
    # A renderer refusal becomes UnsupportedFeatureError.
    (Q(where=where(Condition(F("a"), FieldLookup.BETWEEN, V([1, 2, 3])))),
     _sql_core.UnsupportedFeatureError,
     "Unsupported feature: Between: BETWEEN requires exactly 2 values"),
]


@pytest.mark.parametrize(("query", "error", "message"), ERRORS)
def test_query_errors(query, error, message):
    assert_raises_exactly(error, message, compile_in, "dollar", query)


@pytest.mark.parametrize(
    ("limit", "error"),
    [(Limit(-1), OverflowError), (Limit(1, -5), OverflowError), (Limit(None), TypeError),
     (Limit(2**64), OverflowError), (Limit(1.5), TypeError)],
)
def test_limit_must_be_an_unsigned_integer(limit, error):
    with pytest.raises(error):
        compile_in("dollar", Q(limit=limit))


class Recorder(QueryStatement):
    """A query that records the names of the attributes read from it."""

    def __getattribute__(self, name):
        if not name.startswith("__"):
            object.__getattribute__(self, "__dict__").setdefault("reads", []).append(name)
        return super().__getattribute__(name)


CLAUSE_READS = ["expressions", "joins", "where", "group_by", "having", "order_by", "limit",
                "ctes", "lock"]


@pytest.mark.parametrize(
    ("table", "clauses", "reads"),
    [
        (T(), {}, ["table", "only", "distinct", *CLAUSE_READS]),
        # Whether a set operation is the whole statement is decided by the
        # first clause given, in this order.
        (union(), {}, ["table", "only", "distinct", "order_by", "limit", "where", "joins",
                       "group_by", "having", *CLAUSE_READS]),
        (union(), {"where": where(eq(F("x"), V(1)))},
         ["table", "only", "distinct", "order_by", "limit", "where", *CLAUSE_READS]),
    ],
)
def test_query_attributes_are_read_in_order(table, clauses, reads):
    query = Recorder(table, **clauses)
    compile_in("dollar", query)
    assert vars(query)["reads"] == reads


def test_missing_attribute_raises_attribute_error():
    with pytest.raises(AttributeError):
        compile_in("dollar", SimpleNamespace(table=T()))


# --- nesting ---------------------------------------------------------------------


@pytest.mark.parametrize(
    "wrap",
    [
        pytest.param(lambda q: Q(SubQueryStatement(q, "s")), id="subquery"),
        pytest.param(lambda q: Q(SetOperation(q, Q("b"))), id="set-operation"),
        pytest.param(lambda q: Q("c", ctes=[CTE("c", q)]), id="cte"),
    ],
)
def test_too_deep_nesting_raises_recursion_error(wrap):
    with pytest.raises(RecursionError):
        compile_in("dollar", nested(100_000, wrap, Q("t")))
    # The guard released every level: a reasonable nesting still compiles.
    sql, _ = compile_in("dollar", nested(50, wrap, Q("t")))
    assert sql.count('"t"') == 1


def test_nesting_guard_is_released_between_calls():
    # A level leaked per call would add up to the recursion limit.
    query = nested(60, lambda q: Q(SubQueryStatement(q, "s")), Q("t"))
    for _ in range(40):
        sql, _ = compile_in("format", query)
    assert sql.count("(SELECT") == 60


@pytest.mark.parametrize("at", range(12))
def test_non_ascii_text_anywhere_in_the_statement_comes_back_whole(at):
    # The SQL text is handed back as ASCII unless a non-ASCII character is
    # found, wherever it sits among the words the check reads.
    name = "t" * at + "é☃"
    sql, _ = _sql_core.SqlGenerator("postgresql").compile_query(QueryStatement(SchemaReference(name)))
    assert sql == f'SELECT * FROM "{name}"'
