"""Queries from compile_query return the rows their statement objects
describe: joins, aggregates with FILTER, GROUP BY and HAVING, windows, CTEs
(a recursive one too), set operations, sub-queries, IN lists, LIMIT/OFFSET and
WITH TIES, expressions and operators, and row locks on PostgreSQL."""

import pytest

from orvane_core.common.conditions import Conditions
from orvane_core.common.expressions import (
    Aggregation,
    Avg,
    Case,
    Cast,
    Combined,
    Count,
    Exists,
    FieldReference,
    Func,
    Max,
    Min,
    Sum,
    When,
    Window,
    WindowFrame,
    WindowFrameType,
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
    SetOperation,
    SetOperationType,
    SubQueryStatement,
)
from orvane_core.common.schema import PrimaryKeyConstraint, ScalarType
from realdb_support import (
    C,
    F,
    L,
    Q,
    T,
    V,
    asc,
    desc,
    eq,
    fields,
    ids,
    insert,
    pg_targets,
    prop,
    sel,
    table,
    targets,
    where,
)

INT = ScalarType.INTEGER

STAFF = [
    # id, name, dept, salary, manager_id
    (1, "Ada", "eng", 120, None),
    (2, "Bob", "eng", 100, 1),
    (3, "Cy", "eng", 100, 1),
    (4, "Dee", "ops", 90, 1),
    (5, "Eve", "ops", 70, 4),
    (6, "Fay", None, 50, 4),
]
DEPTS = [("eng", "Engineering"), ("ops", "Operations"), ("hr", "People")]


def company_tables(namespace=None):
    return [
        table("depts", [prop("code", ScalarType.TEXT, required=True), prop("title", ScalarType.TEXT)],
              constraints=[PrimaryKeyConstraint("pk_depts", ["code"])], namespace=namespace),
        table("employees", [prop("id", INT, required=True), prop("name", ScalarType.TEXT),
                            prop("dept", ScalarType.TEXT), prop("salary", INT),
                            prop("manager_id", INT)],
              constraints=[PrimaryKeyConstraint("pk_employees", ["id"])], namespace=namespace),
    ]


def company_rows(namespace=None):
    return [
        insert(T("depts", namespace=namespace), *[{"code": c, "title": t} for c, t in DEPTS]),
        insert(T("employees", namespace=namespace),
               *[dict(zip(["id", "name", "dept", "salary", "manager_id"], row)) for row in STAFF]),
    ]


@pytest.fixture
def company(db):
    db.schema(*company_tables())
    for mutation in company_rows():
        db.mutate(mutation)
    return db


def nulls_last(rows):
    """Rows in a fixed order whatever the dialect does with NULLs."""
    return sorted(rows, key=lambda row: tuple((value is None, value) for value in row))


def names(rows):
    return [row[0] for row in rows]


E = T("employees", "e")
D = T("depts", "d")
ON_DEPT = where(eq(F("dept", "e"), F("code", "d")))


@pytest.mark.parametrize("join_type, expected", [
    (JoinType.INNER, [(n, t) for _, n, d, _, _ in STAFF for c, t in DEPTS if d == c]),
    (JoinType.LEFT, [(n, dict(DEPTS).get(d)) for _, n, d, _, _ in STAFF]),
    (JoinType.RIGHT, [(n, t) for _, n, d, _, _ in STAFF for c, t in DEPTS if d == c]
     + [(None, "People")]),
    (JoinType.FULL, [(n, dict(DEPTS).get(d)) for _, n, d, _, _ in STAFF] + [(None, "People")]),
], ids=lambda v: v.value if isinstance(v, JoinType) else None)
def test_joins(company, join_type, expected):
    found = company.query(Q(E, only=[FieldReference("name", "e"), FieldReference("title", "d")],
                            joins=[JoinQuery(D, join_type, ON_DEPT)]))
    assert nulls_last(found) == nulls_last(expected)


def test_cross_join_and_base_table_star(company):
    crossed = company.query(Q(E, only=[], expressions=[sel(Count(), "n")],
                              joins=[JoinQuery(D, JoinType.CROSS)]))
    assert crossed == [(len(STAFF) * len(DEPTS),)]
    # Without a select list, a join selects the base table's columns only.
    starred = company.query(Q(E, joins=[JoinQuery(D, JoinType.INNER, ON_DEPT)],
                              where=where(eq(F("code", "d"), V("ops")))))
    assert sorted(starred) == [row for row in STAFF if row[2] == "ops"]


def test_aggregates_with_filter_group_by_and_having(company):
    found = company.query(Q(
        "employees", only=fields("dept"),
        expressions=[sel(Count(), "n"),
                     sel(Sum(F("salary"), filter=where(C(F("salary"), L.GTE, V(100)))), "high"),
                     sel(Avg(F("salary")), "mean"), sel(Max(F("salary")), "top"),
                     sel(Min(F("salary")), "bottom"), sel(Count(F("salary"), distinct=True), "levels"),
                     sel(Count(filter=where(C(F("manager_id"), L.ISNULL, V(False)))), "managed")],
        group_by=[GroupBy(F("dept"))], having=where(C(Count(), L.GT, V(1))),
        order_by=[asc(F("dept"))]))
    assert [(d, n, h, round(float(m), 4), t, b, lv, mg) for d, n, h, m, t, b, lv, mg in found] == [
        ("eng", 3, 320, 106.6667, 120, 100, 2, 2),
        ("ops", 2, None, 80.0, 90, 70, 2, 2),
    ]


def test_ordered_aggregate(company):
    found = company.query(Q(
        "employees", only=fields("dept"),
        expressions=[sel(Aggregation("string_agg", F("name"), args=[V(",")],
                                     order_by=[desc(F("name"))]), "names")],
        where=where(C(F("dept"), L.ISNULL, V(False))),
        group_by=[GroupBy(F("dept"))], order_by=[asc(F("dept"))]))
    assert found == [("eng", "Cy,Bob,Ada"), ("ops", "Eve,Dee")]


def test_window_functions(company):
    found = company.query(Q("employees", only=fields("id"), expressions=[
        sel(Window(Func("row_number", []), partition_by=[F("dept")],
                   order_by=[desc(F("salary")), asc(F("id"))]), "rank_in_dept"),
        sel(Window(Func("rank", []), order_by=[desc(F("salary"))]), "pay_rank"),
        sel(Window(Sum(F("salary")), order_by=[asc(F("id"))],
                   frame=WindowFrame(WindowFrameType.ROWS, start=-1, end=0)), "pair_sum"),
        sel(Window(Sum(F("salary")), order_by=[asc(F("salary"))],
                   frame=WindowFrame(WindowFrameType.RANGE)), "running_with_peers"),
        sel(Window(Sum(F("salary")), partition_by=[F("dept")]), "dept_total"),
        sel(Window(Count(), frame=WindowFrame(WindowFrameType.ROWS, start=None, end=1),
                   order_by=[asc(F("id"))]), "seen_next"),
    ], order_by=[asc(F("id"))]))
    assert found == [
        (1, 1, 1, 120, 530, 320, 2),
        (2, 2, 2, 220, 410, 320, 3),
        (3, 3, 2, 200, 410, 320, 4),
        (4, 1, 4, 190, 210, 160, 5),
        (5, 2, 5, 160, 120, 160, 6),
        (6, 1, 6, 120, 50, 50, 6),
    ]


def test_ctes_plain_and_recursive(company):
    rich = CTE("rich", Q("employees", where=where(C(F("salary"), L.GTE, V(100)))))
    assert company.query(Q("rich", only=fields("name"), ctes=[rich], order_by=[asc(F("name"))])) \
        == [("Ada",), ("Bob",), ("Cy",)]

    # Eve's chain of managers, one level per step.
    start = Q("employees", only=fields("id", "name", "manager_id"),
              expressions=[sel(Cast(V(1), INT), "depth")], where=where(eq(F("id"), V(5))))
    step = Q(E, only=fields("id", "name", "manager_id", table="e"),
             expressions=[sel(Combined(F("depth", "c"), "+", V(1)), "depth")],
             joins=[JoinQuery(T("chain", "c"), JoinType.INNER,
                              where(eq(F("id", "e"), F("manager_id", "c"))))])
    chain = CTE("chain", Q(SetOperation(start, step, SetOperationType.UNION_ALL)), recursive=True)
    assert company.query(Q("chain", only=fields("depth", "name"), ctes=[chain],
                           order_by=[asc(F("depth"))])) == [(1, "Eve"), (2, "Dee"), (3, "Ada")]


ENG_PAY = Q("employees", only=fields("salary"), where=where(eq(F("dept"), V("eng"))))
LOW_PAY = Q("employees", only=fields("salary"), where=where(C(F("salary"), L.LT, V(110))))


@pytest.mark.parametrize("operation, expected", [
    (SetOperationType.UNION, [50, 70, 90, 100, 120]),
    (SetOperationType.UNION_ALL, [50, 70, 90, 100, 100, 100, 100, 120]),
    (SetOperationType.INTERSECT, [100]),
    (SetOperationType.EXCEPT, [120]),
], ids=lambda v: v.value if isinstance(v, SetOperationType) else None)
def test_set_operations(company, operation, expected):
    bare = company.query(Q(SetOperation(ENG_PAY, LOW_PAY, operation)))
    assert sorted(names(bare)) == expected
    # As a FROM source with an alias.
    counted = company.query(Q(SubQueryStatement(Q(SetOperation(ENG_PAY, LOW_PAY, operation)), "u"),
                              only=[], expressions=[sel(Count(), "n")]))
    assert counted == [(len(expected),)]




@targets()
def test_set_operation_with_its_own_order_and_limit(company):
    found = company.query(Q(SetOperation(ENG_PAY, LOW_PAY, SetOperationType.UNION),
                            order_by=[desc(F("salary"))], limit=Limit(2)))
    assert found == [(120,), (100,)]


def test_sub_queries(company):
    top_pay = SubQueryStatement(Q("employees", only=[], expressions=[sel(Max(F("salary")), "m")]))
    gap = company.query(Q("employees", only=fields("name"),
                          expressions=[sel(Combined(top_pay, "-", F("salary")), "gap")],
                          where=where(C(F("dept"), L.ISNULL, V(True)))))
    assert gap == [("Fay", 70)]

    title = SubQueryStatement(Q(D, only=fields("title", table="d"), where=ON_DEPT))
    titled = company.query(Q(E, only=fields("name", table="e"), expressions=[sel(title, "title")],
                             where=where(C(F("id", "e"), L.IN, V([1, 6])))))
    assert nulls_last(titled) == [("Ada", "Engineering"), ("Fay", None)]

    staffed = Exists(SubQueryStatement(Q(E, where=ON_DEPT)))
    assert sorted(company.query(Q(D, only=fields("code", table="d"), where=where(staffed)))) \
        == [("eng",), ("ops",)]
    assert company.query(Q(D, only=fields("code", table="d"),
                           where=Conditions([staffed], negated=True))) == [("hr",)]
    flags = company.query(Q(D, only=fields("code", table="d"), expressions=[sel(staffed, "staffed")]))
    assert sorted((code, bool(flag)) for code, flag in flags) \
        == [("eng", True), ("hr", False), ("ops", True)]

    eng_codes = SubQueryStatement(Q("depts", only=fields("code"),
                                    where=where(C(F("title"), L.STARTSWITH, V("Eng")))))
    assert ids(company.query(Q("employees", only=fields("id"),
                               where=where(C(F("dept"), L.IN, eng_codes))))) == [1, 2, 3]

    well_paid = SubQueryStatement(Q("employees", where=where(C(F("salary"), L.GT, V(80)))), "wp")
    assert company.query(Q(well_paid, only=[], expressions=[sel(Sum(F("salary")), "total")])) \
        == [(410,)]


@pytest.mark.parametrize("condition, expected", [
    (where(C(F("id"), L.IN, V([1, 3, 5]))), [1, 3, 5]),
    (where(C(F("id"), L.IN, V([1, 3, 5]), negate=True)), [2, 4, 6]),
    (where(C(F("name"), L.IN, V(["Bob", "Eve", "Zed"]))), [2, 5]),
    (where(C(F("salary"), L.BETWEEN, V([70, 100]))), [2, 3, 4, 5]),
    (where(C(F("manager_id"), L.ISNULL, V(True))), [1]),
    (where(C(F("dept"), L.ISNULL, V(False)), C(F("manager_id"), L.EQ, V(4))), [5]),
    (where(eq(F("dept"), V("ops")), C(F("salary"), L.GT, V(110)), any_of=True), [1, 4, 5]),
    (where(eq(F("dept"), V("eng")), negated=True), [4, 5]),
    (where(C(F("salary"), L.NEQ, V(100)), where(C(F("id"), L.LTE, V(2)), C(F("id"), L.GTE, V(6)),
                                               any_of=True)), [1, 6]),
    (where(C(F("name"), L.REGEX, V("^[AE]"))), [1, 5]),
    (where(C(F("name"), L.IREGEX, V("^[ae]"))), [1, 5]),
    (where(C(F("salary"), L.GT, Combined(F("manager_id"), "*", V(20)))), [2, 3, 4]),
], ids=["in", "not-in", "in-text", "between", "is-null", "is-not-null-and", "or", "negated-group",
        "nested-or", "regex", "iregex", "column-expression"])
def test_filters(company, condition, expected):
    assert ids(company.query(Q("employees", only=fields("id"), where=condition))) == expected




@targets()
def test_in_an_empty_list_matches_nothing(company):
    assert company.query(Q("employees", only=fields("id"), where=where(C(F("id"), L.IN, V([]))))) \
        == []


def test_limit_offset_and_distinct(company):
    by_id = [asc(F("id"))]
    assert company.query(Q("employees", only=fields("id"), order_by=by_id, limit=Limit(2, 1))) \
        == [(2,), (3,)]
    assert company.query(Q("employees", only=fields("id"), order_by=by_id, limit=Limit(2))) \
        == [(1,), (2,)]
    assert company.query(Q("employees", only=fields("id"), order_by=by_id, limit=Limit(5, 4))) \
        == [(5,), (6,)]
    assert nulls_last(company.query(Q("employees", only=fields("dept"), distinct=Distinct()))) \
        == [("eng",), ("ops",), (None,)]


def test_with_ties_and_distinct_on_on_postgresql(pg):
    pg.schema(*company_tables())
    for mutation in company_rows():
        pg.mutate(mutation)
    by_pay = [desc(F("salary"))]
    assert pg.query(Q("employees", only=fields("name"), order_by=by_pay,
                      limit=Limit(2, with_ties=True))) == [("Ada",), ("Bob",), ("Cy",)]
    assert sorted(pg.query(Q("employees", only=fields("name"), order_by=by_pay,
                             limit=Limit(1, 1, with_ties=True)))) == [("Bob",), ("Cy",)]
    top_per_dept = pg.query(Q("employees", only=fields("dept", "name"),
                              distinct=Distinct([FieldReference("dept")]),
                              order_by=[asc(F("dept")), desc(F("salary"))]))
    assert top_per_dept == [("eng", "Ada"), ("ops", "Dee"), (None, "Fay")]


def top_earner(on):
    sub = Q(E, only=fields("name", table="e"), where=ON_DEPT, order_by=[desc(F("salary", "e"))],
            limit=Limit(1))
    return JoinQuery(SubQueryStatement(sub, "top"), JoinType.LEFT_LATERAL, on)


def test_lateral_join_on_postgresql(pg):
    pg.schema(*company_tables())
    for mutation in company_rows():
        pg.mutate(mutation)
    found = pg.query(Q(D, only=[FieldReference("code", "d"), FieldReference("name", "top")],
                       joins=[top_earner(where(eq(V("on"), V("on"))))], order_by=[asc(F("code", "d"))]))
    assert found == [("eng", "Ada"), ("hr", None), ("ops", "Dee")]




@pg_targets()
def test_lateral_join_without_a_filter(pg):
    pg.schema(*company_tables())
    for mutation in company_rows():
        pg.mutate(mutation)
    found = pg.query(Q(D, only=[FieldReference("code", "d"), FieldReference("name", "top")],
                       joins=[top_earner(None)], order_by=[asc(F("code", "d"))]))
    assert found == [("eng", "Ada"), ("hr", None), ("ops", "Dee")]


def test_values_list_as_a_joined_table(company):
    bonus = FromValues([[Cast(V(1), INT), Cast(V(10), INT)], [Cast(V(4), INT), Cast(V(20), INT)]],
                       "b", ["id", "bonus"])
    found = company.query(Q(E, only=[FieldReference("name", "e"), FieldReference("bonus", "b")],
                            joins=[JoinQuery(bonus, JoinType.INNER,
                                             where(eq(F("id", "e"), F("id", "b"))))],
                            order_by=[asc(F("name", "e"))]))
    assert found == [("Ada", 10), ("Dee", 20)]
    alone = company.query(Q(FromValues([[V("x"), V("y")]], "v", ["a", "b"]), only=fields("b", "a")))
    assert alone == [("y", "x")]


EVE = where(eq(F("id"), V(5)))  # salary 70, dept ops


@pytest.mark.parametrize("expression, expected", [
    (Combined(F("salary"), "+", V(5)), 75),
    (Combined(F("salary"), "-", V(75)), -5),
    (Combined(F("salary"), "*", V(3)), 210),
    (Combined(F("salary"), "/", V(4)), 17),
    (Combined(F("salary"), "%", V(30)), 10),
    (Combined(F("salary"), "**", V(2)), 4900),
    (Combined(F("salary"), "^", V(3)), 69),
    (Combined(F("salary"), "&", V(6)), 6),
    (Combined(F("salary"), "|", V(1)), 71),
    (Combined(F("salary"), "<<", V(2)), 280),
    (Combined(F("salary"), ">>", V(1)), 35),
    (Combined(Combined(F("salary"), "+", V(2)), "*", Combined(V(10), "-", F("id"))), 360),
    (Combined(F("name"), "||", V("!")), "Eve!"),
    (Cast(F("salary"), ScalarType.TEXT), "70"),
    (Func("upper", [F("name")]), "EVE"),
    (Func("coalesce", [F("manager_id"), V(0)]), 4),
    (Case([When(where(C(F("salary"), L.GTE, V(100))), V("high")),
           When(where(C(F("salary"), L.GTE, V(70))), V("mid"))], V("low")), "mid"),
    (Case([When(where(eq(F("dept"), V("eng"))), V("eng"))]), None),
], ids=["add", "sub", "mul", "div", "mod", "pow", "xor", "and", "or", "shl", "shr", "nested",
        "concat", "cast", "func", "coalesce", "case", "case-no-else"])
def test_expressions(company, expression, expected):
    assert company.query(Q("employees", only=[], expressions=[sel(expression, "x")], where=EVE)) \
        == [(expected,)]


# --- row locks: the peer session sees what the test's session holds ---------


@pytest.fixture
def jobs(pg):
    """Committed rows for pg to lock: jobs 1 to 4 in the peer's schema, which
    pg then reaches through its search_path."""
    peer = pg.peer()
    ns = peer.namespace
    peer.schema(table("jobs", [prop("id", INT, required=True), prop("owner", INT)],
                      constraints=[PrimaryKeyConstraint("pk_jobs", ["id"])], namespace=ns),
                table("owners", [prop("id", INT, required=True)],
                      constraints=[PrimaryKeyConstraint("pk_owners", ["id"])], namespace=ns))
    peer.mutate(insert(T("owners", namespace=ns), {"id": 1}))
    peer.mutate(insert(T("jobs", namespace=ns), *[{"id": i, "owner": 1} for i in range(1, 5)]))
    pg.run(f'SET LOCAL search_path TO "{ns}"')
    return pg, peer


def peer_locks(peer, job_id, strength):
    """Whether the peer gets `strength` on job `job_id` without waiting."""
    import psycopg

    try:
        peer.query(Q(T("jobs", namespace=peer.namespace), only=fields("id"),
                     where=where(eq(F("id"), V(job_id))), lock=Lock(strength, nowait=True)))
    except psycopg.errors.LockNotAvailable:
        return False
    return True


def test_row_locks_on_postgresql(jobs):
    pg, peer = jobs
    taken = pg.query(Q("jobs", only=fields("id"), where=where(C(F("id"), L.LTE, V(2))),
                       order_by=[asc(F("id"))], lock=Lock(LockStrength.FOR_UPDATE)))
    assert taken == [(1,), (2,)]
    assert pg.query(Q("jobs", only=fields("id"), where=where(eq(F("id"), V(3))),
                      lock=Lock(LockStrength.FOR_SHARE))) == [(3,)]
    assert pg.query(Q("jobs", only=fields("id"), where=where(eq(F("id"), V(4))),
                      lock=Lock(LockStrength.FOR_NO_KEY_UPDATE))) == [(4,)]
    # Another session skips the rows held for update...
    free = peer.query(Q(T("jobs", namespace=peer.namespace), only=fields("id"),
                        order_by=[asc(F("id"))], lock=Lock(skip_locked=True)))
    assert free == []
    free = peer.query(Q(T("jobs", namespace=peer.namespace), only=fields("id"),
                        order_by=[asc(F("id"))], lock=Lock(LockStrength.FOR_KEY_SHARE,
                                                           skip_locked=True)))
    assert free == [(3,), (4,)]
    # ...and without waiting gets exactly what each strength allows.
    assert [peer_locks(peer, 1, strength) for strength in LockStrength] == [False] * 4
    assert [peer_locks(peer, 3, strength) for strength in LockStrength] \
        == [False, False, True, True]
    assert [peer_locks(peer, 4, strength) for strength in LockStrength] \
        == [False, False, False, True]


def test_row_lock_of_one_table_of_a_join_on_postgresql(jobs):
    pg, peer = jobs
    taken = pg.query(Q("jobs", only=fields("id", table="jobs"),
                       joins=[JoinQuery(T("owners"), JoinType.INNER,
                                        where(eq(F("owner", "jobs"), F("id", "owners"))))],
                       where=where(eq(F("id", "jobs"), V(1))),
                       lock=Lock(LockStrength.FOR_UPDATE, of=[T("jobs")])))
    assert taken == [(1,)]
    assert not peer_locks(peer, 1, LockStrength.FOR_UPDATE)
    owner_free = peer.query(Q(T("owners", namespace=peer.namespace), only=fields("id"),
                              lock=Lock(nowait=True)))
    assert owner_free == [(1,)]




@pg_targets()
def test_row_lock_of_a_schema_qualified_table(jobs):
    pg, peer = jobs
    ns = peer.namespace
    taken = pg.query(Q(T("jobs", namespace=ns), only=fields("id"), where=where(eq(F("id"), V(1))),
                       lock=Lock(LockStrength.FOR_UPDATE, of=[T("jobs", namespace=ns)])))
    assert taken == [(1,)]
    assert not peer_locks(peer, 1, LockStrength.FOR_UPDATE)


@pg_targets()
def test_row_lock_of_an_aliased_table(jobs):
    pg, peer = jobs
    taken = pg.query(Q(T("jobs", "j"), only=fields("id", table="j"),
                       where=where(eq(F("id", "j"), V(1))),
                       lock=Lock(LockStrength.FOR_UPDATE, of=[T("jobs", "j")])))
    assert taken == [(1,)]
    assert not peer_locks(peer, 1, LockStrength.FOR_UPDATE)
