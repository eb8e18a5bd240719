"""Leak check: many compile calls of a mixed workload keep the process's
memory flat and leave every input object's reference count unchanged.

The workload mixes every compile method, both dialects, every parameter
style, parameter values of every kind, and calls that fail at every stage
(hostile attribute reads, bad values, refusals of the renderer, too deep
nesting), since error paths are where references and buffers get lost.

Three measures, taken after a warm-up that fills the module's caches and
the interpreter's free lists:
  * the reference count of every object reachable from the inputs, before
    and after the run: must be unchanged;
  * sys.getallocatedblocks() (live blocks of the interpreter's allocator):
    leaked Python objects make it grow with the number of calls;
  * the resident set size from /proc/self/statm: leaked C++ memory makes it
    grow.
Memory is read at the end of the first and of the second half of the run;
in a leak-free process the second half adds nothing but noise.

    python tests/leak/leak_check.py [--calls N]

Exit status 0 when all three hold, 1 otherwise; the figures are printed in
either case.
"""

import argparse
import datetime as dt
import decimal
import gc
import os
import sys
import time
import uuid

import _sql_core
from orvane_core.common.conditions import Condition, Conditions, FieldLookup, FilterConnector
from orvane_core.common.data_models import Vector
from orvane_core.common.enums import ScalarType
from orvane_core.common.expressions import (
    Case,
    Cast,
    Combined,
    Count,
    Exists,
    FieldReference,
    FieldReferenceAliased,
    FieldReferenceExpression,
    Func,
    JsonbArray,
    JsonbObject,
    JsonPathText,
    LazyValue,
    RawExpression,
    SelectExpression,
    Sum,
    TupleExpression,
    Value,
    When,
    Window,
    WindowFrame,
)
from orvane_core.common.locks import LockCommand, LockIdentifier, LockMode, LockParameter, LockReference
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
    OrderBy,
    OrderDirection,
    QueryStatement,
    SchemaReference,
    SetOperation,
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
    CustomType,
    DecimalType,
    DeleteSchema,
    ForeignKeyConstraint,
    IdentityOptions,
    Index,
    IndexColumn,
    PrimaryKeyConstraint,
    Property,
    RegisterSchema,
    Schema,
    UniqueConstraint,
    UpdateProperty,
)

PAGE = os.sysconf("SC_PAGE_SIZE")
# Allowed growth of the resident set over the second half of the run: a few
# pages of allocator noise. Leaked C++ buffers (a copied name, a tree node)
# of even one statement of the workload exceed it at the default call count.
MAX_RSS_GROWTH = 2**20


def rss_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * PAGE


# ---- the workload -------------------------------------------------------------------


def F(path, table=""):
    return FieldReferenceExpression(FieldReference(path, table))


def V(value, output_type=None):
    return Value(value, output_type)


def cond(left, lookup, right, negate=False):
    return Condition(left, lookup, right, negate)


def T(name, alias=None, namespace=None):
    return SchemaReference(name, alias, namespace)


class Boom(Exception):
    pass


class Hostile:
    """Named like a host class; reading `attr` raises, every other attribute
    comes from `attrs`."""

    def __init__(self, attr, **attrs):
        self._attr = attr
        self.__dict__.update(attrs)

    def __getattr__(self, name):
        if name == self._attr:
            raise Boom(name)
        raise AttributeError(name)


def hostile(class_name, attr, **attrs):
    return type(class_name, (Hostile,), {})(attr, **attrs)


class BadStr:
    def __str__(self):
        raise Boom("str")


def nested(depth, wrap, leaf):
    node = leaf
    for _ in range(depth):
        node = wrap(node)
    return node


def queries():
    yield big_query(portable=False)
    # Without the clauses SQLite refuses, so that its whole pipeline runs.
    yield big_query(portable=True)
    yield QueryStatement(SetOperation(QueryStatement(T("a")), QueryStatement(T("b"))))
    yield QueryStatement(FromValues([[V(1), V("a")], [V(2), V("b")]], "v", ["n", "s"]))
    yield QueryStatement(SubQueryStatement(QueryStatement(T("inner"), limit=Limit(1, with_ties=True)), "s"),
                         order_by=[OrderBy(F("x"))])


def big_query(portable):
    """A query with every clause; `portable` leaves out what SQLite lacks."""
    users = T("users", "u", "app")
    orders = T("orders", "o")
    on = Conditions([cond(F("user_id", "o"), FieldLookup.EQ, F("id", "u"))])
    big = Conditions(
        [
            cond(F("name"), FieldLookup.ICONTAINS, V("a%b_c")),
            cond(F("age"), FieldLookup.BETWEEN, V([18, 65])),
            cond(F("id"), FieldLookup.IN, V([1, 2, 3, 2**70])),
            cond(F("data.address.city"), FieldLookup.EQ, V("Oslo")),
            cond(F("doc"), FieldLookup.EQ if portable else FieldLookup.JSONB_CONTAINS,
                 V({"k": [1, 2.5, None, True]}, ScalarType.JSONB)),
            cond(F("deleted_at"), FieldLookup.ISNULL, V(True)),
            Conditions(
                [
                    cond(F("kind"), FieldLookup.NEQ, V("x"), negate=True),
                    Exists(SubQueryStatement(QueryStatement(orders, where=on)), negated=True),
                ],
                FilterConnector.OR,
                negated=True,
            ),
        ]
    )
    values = [
        None, True, 7, -(2**63), 2**64, 1.5, "text", b"\x00\x01", bytearray(b"ab"),
        memoryview(b"mv"), decimal.Decimal("1.10"), dt.date(2024, 1, 2), dt.time(3, 4, 5),
        dt.datetime(2024, 1, 2, 3, 4, 5, 6, tzinfo=dt.timezone.utc), dt.timedelta(days=1, seconds=2),
        uuid.UUID(int=5), [1, [2, "x"]], {"a": {"b": [1, 2]}}, Vector([1, 2.5]),
    ]
    return QueryStatement(
        users,
        only=[FieldReference("id", "u"), FieldReferenceAliased("name", "u", alias="n")],
        distinct=Distinct(None if portable else [FieldReference("id", "u")]),
        expressions=[
            SelectExpression(Count(), "c"),
            SelectExpression(Sum(F("total", "o"), filter=Conditions([cond(F("paid"), FieldLookup.EQ, V(True))])), "s"),
            SelectExpression(Window(Sum(F("x")), [F("g")], [OrderBy(F("t"), OrderDirection.DESC)],
                                    WindowFrame(start=-3, end=2)), "w"),
            SelectExpression(Case([When(Conditions([cond(F("a"), FieldLookup.GT, V(1))]), V("big"))], V("small")), "k"),
            SelectExpression(Cast(Combined(F("a"), "+", V(2)), ScalarType.TEXT), "cast"),
            SelectExpression(JsonbObject([("a", V(1)), ("b", JsonbArray([F("x"), V("y")]))]), "j"),
            SelectExpression(JsonPathText(F("data.a.b")), "p"),
            SelectExpression(TupleExpression([V(1), V("two")]), "tu"),
            SelectExpression(RawExpression("coalesce(%s, %s)", (1, "x")), "r"),
            SelectExpression(LazyValue(lambda: 42), "lazy"),
            SelectExpression(Func("lower", [F("name")]), "lo"),
        ]
        + [SelectExpression(V(v), f"v{i}") for i, v in enumerate(values)],
        joins=[JoinQuery(orders, JoinType.LEFT, on)],
        where=big,
        group_by=[GroupBy(F("id", "u"))],
        having=Conditions([cond(Count(), FieldLookup.GT, V(2))]),
        order_by=[OrderBy(F("id", "u"))],
        limit=Limit(10, 5),
        ctes=[CTE("recent", QueryStatement(orders, limit=Limit(3)))],
        lock=None if portable else Lock(of=[T("users")], skip_locked=True),
    )


def mutations():
    t = T("items", namespace="shop")
    yield InsertData(
        t,
        [RowData({"sku": V("A"), "price": V(decimal.Decimal("9.99")), "tags": V(["x", "y"])}),
         RowData({"price": V(decimal.Decimal("1")), "sku": V("B"), "tags": V([])})],
        on_conflict=OnConflict([FieldReference("sku")], ConflictAction.UPDATE),
        returning=[FieldReference("id"), SelectExpression(F("price"), "p")],
    )
    yield InsertFromSelect(t, QueryStatement(T("staging")), [FieldReference("sku")])
    yield UpdateData(t, RowData({"price": Combined(F("price"), "*", V(1.1)), "meta": V({"k": "v"}, ScalarType.JSON)}),
                     Conditions([cond(F("sku"), FieldLookup.STARTSWITH, V("A*?["))]),
                     returning=[FieldReference("*")])
    yield DeleteData(t, Conditions([cond(F("qty"), FieldLookup.LTE, V(0))]))
    yield DeleteData(t, None)


def schema_mutations():
    props = [
        Property("id", ScalarType.BIGINT, True, identity=IdentityOptions(always=True, start=1, cache=5)),
        Property("name", CustomType("varchar", {"length": 80}), True, db_collation="C"),
        Property("price", DecimalType(10, 2), default=V(decimal.Decimal("0"))),
        Property("tags", ArrayType(ScalarType.TEXT)),
        Property("blob", ScalarType.BYTEA),
        Property("total", ScalarType.NUMERIC, generated=Combined(F("price"), "*", V(2))),
    ]
    schema = Schema(
        "items", props, "shop",
        constraints=[
            PrimaryKeyConstraint("pk", ["id"]),
            UniqueConstraint("uq", ("name",)),
            ForeignKeyConstraint("fk", ["id"], T("other"), ["id"]),
            CheckConstraint("ck", Conditions([cond(F("price"), FieldLookup.GTE, V(0))])),
        ],
        indexes=[Index("ix", [IndexColumn("name", OrderDirection.DESC)], index_type=BuiltinIndexType.BTREE,
                       parameters={"fillfactor": "70"})],
    )
    yield RegisterSchema(schema, if_not_exists=True)
    portable = [p for p in props if not isinstance(p.type, ArrayType)]
    yield RegisterSchema(Schema("items", portable, constraints=schema.constraints[:3],
                                indexes=[Index("ix", [IndexColumn("name")], unique=True)]))
    yield UpdateProperty(T("items"), Property("price", DecimalType(12, 3), required=True, default=V(1)))
    yield AddIndex(T("items"), Index("ix2", [IndexColumn("price")], include=["name"]))
    yield AddProperty(T("items"), Property("extra", ScalarType.JSONB, default=V({"a": 1}, ScalarType.JSONB)))
    yield AddConstraint(T("items"), UniqueConstraint("u2", ["a", "b"], Conditions([cond(F("a"), FieldLookup.GT, V(0))])))
    yield DeleteSchema(T("items"), if_exists=True, cascade=True)
    yield CreateCollation("c1", "en-US", "icu", deterministic=False)


def locks():
    yield LockCommand([LockReference(T("a")), LockReference(T("b", namespace="s"))], mode=LockMode.SHARED,
                      parameter=LockParameter.NOWAIT)
    yield LockCommand([LockReference(LockIdentifier("job-1")), LockReference(LockIdentifier("job-2"))])


def failing_queries():
    """Statements that fail at every stage of the pipeline."""
    t = T("t")
    ok_cond = Conditions([cond(F("a"), FieldLookup.EQ, V(1))])
    yield QueryStatement(hostile("SchemaReference", "alias", name="t"))
    yield QueryStatement(t, where=Conditions([ok_cond, hostile("Condition", "right", left=F("a"), lookup=FieldLookup.EQ)]))
    yield QueryStatement(t, expressions=[SelectExpression(V(1), "a"), SelectExpression(V(BadStr(), ScalarType.JSONB), "b")])
    yield QueryStatement(t, expressions=[SelectExpression(V([1, 2, object()]), "x")])
    yield QueryStatement(t, expressions=[SelectExpression(V("\ud800"), "x")])
    yield QueryStatement(t, expressions=[SelectExpression(Combined(F("a"), "??", V(1)), "x")])
    yield QueryStatement(t, limit=Limit(-1))
    yield QueryStatement(t, limit=Limit(2**64))
    yield QueryStatement(t, limit=Limit(1.5))
    yield QueryStatement(t, where=nested(5000, lambda c: Conditions([c]), ok_cond))
    yield QueryStatement(t, expressions=[SelectExpression(RawExpression("x\x00y"), "n")])
    yield QueryStatement(t, where=Conditions([cond(F("a"), FieldLookup.REGEX, V("x"))]))  # SQLite refuses
    yield QueryStatement(t, expressions=[SelectExpression(LazyValue(lambda: 1 / 0), "z")])


def failing_mutations():
    t = T("t")
    yield InsertData(t, [RowData({"a": V(1)}), RowData({"b": V(2)})])
    yield InsertData(t, [RowData({1: V(1)})])
    yield UpdateData(t, RowData({"a": V(1)}), Conditions([]))
    yield DeleteData(t, Conditions([Conditions([])]))
    yield UpdateData(t, RowData({"a": V(1), "b": V(BadStr(), ScalarType.JSON)}), None)


def failing_schema_mutations():
    yield AddIndex(T("t"), Index("i", [IndexColumn("a", op_class="bad class")]))
    yield AddIndex(T("t"), Index("i", [IndexColumn("a")], parameters={"fill factor": "1"}))
    yield AddProperty(T("t"), Property("a", DecimalType(2**40)))
    yield AddProperty(T("t"), Property("a", CustomType("t", {"p": BadStr()})))
    yield AddProperty(T("t"), Property("a", ArrayType(ScalarType.TEXT)))  # SQLite refuses
    yield RegisterSchema(Schema("t", [Property("a", ScalarType.TEXT)], indexes=[Index("i", [IndexColumn("a")], include=["b"])]))


def failing_locks():
    yield LockCommand([])
    yield LockCommand([LockReference(T("a")), LockReference(LockIdentifier("k"))])
    yield LockCommand([LockReference(LockIdentifier("k"))], timeout=1.0)


def build_workload():
    generators = [
        _sql_core.SqlGenerator("postgresql", param_style="dollar"),
        _sql_core.SqlGenerator("postgresql", param_style="format"),
        _sql_core.SqlGenerator("postgresql", param_style="qmark"),
        _sql_core.SqlGenerator("sqlite"),
    ]
    groups = [
        ("compile_query", list(queries()) + list(failing_queries())),
        ("compile_mutation", list(mutations()) + list(failing_mutations())),
        ("compile_schema_mutation", list(schema_mutations()) + list(failing_schema_mutations())),
        ("compile_lock_command", list(locks()) + list(failing_locks())),
    ]
    calls = []
    for generator in generators:
        for method, statements in groups:
            bound = getattr(generator, method)
            calls.extend((bound, statement) for statement in statements)
    return calls


# ---- measuring ---------------------------------------------------------------------------


def reachable(roots):
    """Every object reachable from `roots` through gc referents, keyed by id,
    leaving out what other code also references (types, modules, functions,
    code, the singletons and the cached small ints)."""
    skip_types = (type, type(sys), type(len), type(reachable), type(reachable.__code__))
    seen = {}
    stack = list(roots)
    while stack:
        obj = stack.pop()
        if id(obj) in seen or isinstance(obj, skip_types):
            continue
        if obj is None or obj is True or obj is False or obj is Ellipsis or obj is NotImplemented:
            continue
        if type(obj) is int and -5 <= obj <= 256:
            continue
        seen[id(obj)] = obj
        stack.extend(gc.get_referents(obj))
    return seen


def refcounts(objects):
    # The interpreter's attribute lookup cache holds references to the names
    # it has looked up, which may be strings of the inputs.
    sys._clear_type_cache()
    return {key: sys.getrefcount(obj) for key, obj in objects.items()}


def run(calls, count):
    """`count` compile calls, cycling through `calls`; returns how many
    succeeded and how many raised."""
    ok = failed = 0
    n = len(calls)
    for i in range(count):
        method, statement = calls[i % n]
        try:
            method(statement)
            ok += 1
        except Exception:
            failed += 1
    return ok, failed


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--calls", type=int, default=1_000_000, help="compile calls after the warm-up")
    parser.add_argument("--warmup", type=int, default=20_000)
    args = parser.parse_args(argv)

    sys.setrecursionlimit(max(sys.getrecursionlimit(), 10_000))
    calls = build_workload()
    inputs = reachable([statement for _, statement in calls])

    run(calls, args.warmup)
    gc.collect()
    before = refcounts(inputs)
    blocks0, rss0 = sys.getallocatedblocks(), rss_bytes()
    started = time.perf_counter()

    half = args.calls // 2
    ok1, failed1 = run(calls, half)
    gc.collect()
    blocks1, rss1 = sys.getallocatedblocks(), rss_bytes()
    ok2, failed2 = run(calls, args.calls - half)
    gc.collect()
    blocks2, rss2 = sys.getallocatedblocks(), rss_bytes()
    elapsed = time.perf_counter() - started

    after = refcounts(inputs)
    changed = [(inputs[k], before[k], after[k]) for k in before if before[k] != after[k]]

    mib = 2**20
    print(f"leak check: {args.calls:,} compile calls over {len(calls)} statements "
          f"({ok1 + ok2:,} returned, {failed1 + failed2:,} raised) in {elapsed:.1f} s")
    print(f"  input objects checked:      {len(inputs):,}; reference counts changed: {len(changed)}")
    print(f"  allocated blocks:           {blocks0:,} -> {blocks1:,} (half) -> {blocks2:,} (end)")
    print(f"  resident set size (MiB):    {rss0 / mib:.2f} -> {rss1 / mib:.2f} (half) -> {rss2 / mib:.2f} (end); "
          f"growth over the whole run {(rss2 - rss0) / mib:+.2f} MiB")

    problems = []
    for obj, was, now in changed[:10]:
        problems.append(f"reference count of {type(obj).__name__} {obj!r:.60} changed from {was} to {now}")
    # One leaked object per call of a single statement of the workload adds
    # twice this many blocks over the second half; free lists and caches add
    # a few dozen at most.
    max_block_growth = max(100, (args.calls - half) // len(calls) // 2)
    if blocks2 - blocks1 > max_block_growth:
        problems.append(f"allocated blocks grew by {blocks2 - blocks1:,} over the second half "
                        f"(allowed: {max_block_growth:,})")
    if rss2 - rss1 > MAX_RSS_GROWTH:
        problems.append(f"resident set grew by {(rss2 - rss1) / mib:.2f} MiB over the second half")
    for problem in problems:
        print("  LEAK:", problem)
    print("leak check:", "FAILED" if problems else "passed")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
