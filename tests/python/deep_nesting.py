"""Statements nested to any depth along each path by which host objects can
nest, and a worker that compiles them in a separate interpreter.

The worker runs in its own process so that a C stack overflow shows as a
failed test rather than ending the test session. Run as

    python deep_nesting.py MODE

where MODE is "main" (the main thread), "thread" (a threading.Thread with the
default stack size) or "thread:BYTES" (a thread of that stack size). It
raises the recursion limit far beyond the extension's own nesting bound, so
that the extension's own limits (that bound, and the share of the thread's
C stack a statement may use) are what stop each shape, and prints one line
per shape and dialect:

    <shape> <dialect> <deepest depth that compiles> <error raised one level deeper>
"""

import sys
import threading

import _sql_core

from orvane_core.common.conditions import Condition, Conditions, FieldLookup, FilterConnector
from orvane_core.common.enums import ScalarType
from orvane_core.common.expressions import (
    Case,
    Cast,
    Combined,
    Count,
    Exists,
    FieldDefinition,
    FieldReference,
    FieldReferenceExpression,
    Func,
    JsonbArray,
    SelectExpression,
    Value,
    When,
)
from orvane_core.common.mutations import DeleteData, InsertFromSelect, RowData, UpdateData
from orvane_core.common.queries import (
    CTE,
    JoinQuery,
    JoinType,
    QueryStatement,
    SchemaReference,
    SetOperation,
    SubQueryStatement,
)
from orvane_core.common.schema import (
    AddConstraint,
    AddProperty,
    ArrayType,
    CheckConstraint,
    Property,
)

# Far beyond the extension's own bound (1500 levels): nothing may depend on
# the interpreter's limit to stay within the C stack.
RAISED_RECURSION_LIMIT = 1_000_000
# Deeper than any limit, the default one included.
TOO_DEEP = 100_000
# The extension's fixed bound on nesting.
MAX_NESTING = 1500


def nested(depth, wrap, leaf):
    """`leaf` wrapped `depth` times by `wrap`, built without recursion."""
    node = leaf
    for _ in range(depth):
        node = wrap(node)
    return node


def F(name="a"):
    return FieldReferenceExpression(FieldReference(name))


def V(value, output_type=None):
    return Value(value, output_type)


def eq(left, right):
    return Condition(left, FieldLookup.EQ, right)


def T(name="t"):
    return SchemaReference(name)


def Q(table="t", **clauses):
    return QueryStatement(T(table) if isinstance(table, str) else table, **clauses)


def select(expr):
    return Q(only=[], expressions=[SelectExpression(expr, "x")])


def filtered(conditions):
    return Q(where=conditions)


def field_path(depth):
    node = None
    for i in range(depth, 0, -1):
        node = FieldDefinition(f"k{i}", node)
    return FieldDefinition("data", node)


# Shapes that SQLite refuses (after reading them whole).
PG_ONLY = ("postgresql",)
DIALECTS = ("postgresql", "sqlite")

# name -> (compile method, depth -> statement[, dialects that compile it])
SHAPES = {
    "condition-groups": (
        "compile_query",
        lambda d: filtered(nested(d, lambda c: Conditions([c]), Conditions([eq(F(), V(1))]))),
    ),
    "negated-or-groups": (
        "compile_query",
        lambda d: filtered(
            nested(d, lambda c: Conditions([c, eq(F(), V(1))], FilterConnector.OR, negated=True),
                   Conditions([eq(F(), V(1))]))
        ),
    ),
    "combined": (
        "compile_query",
        lambda d: select(nested(d, lambda e: Combined(e, "+", V(1)), F())),
    ),
    "combined-right": (
        "compile_query",
        lambda d: select(nested(d, lambda e: Combined(V(1), "||", e), F())),
    ),
    "casts": (
        "compile_query",
        lambda d: select(nested(d, lambda e: Cast(e, ScalarType.TEXT), F())),
    ),
    "functions": (
        "compile_query",
        lambda d: select(nested(d, lambda e: Func("f", [e]), F())),
    ),
    "case": (
        "compile_query",
        lambda d: select(
            nested(d, lambda e: Case([When(Conditions([eq(F(), V(1))]), e)], V(0)), F())
        ),
    ),
    "aggregate-filters": (
        "compile_query",
        lambda d: select(nested(d, lambda e: Count(F(), filter=Conditions([eq(e, V(1))])), F())),
    ),
    "json-builders": (
        "compile_query",
        lambda d: select(nested(d, lambda e: JsonbArray([e]), F())),
    ),
    "json-path": (
        "compile_query",
        lambda d: select(FieldReferenceExpression(FieldReference(field_path(d)))),
    ),
    "from-subqueries": (
        "compile_query",
        lambda d: nested(d, lambda q: Q(SubQueryStatement(q, "s")), Q()),
    ),
    "exists-subqueries": (
        "compile_query",
        lambda d: nested(d, lambda q: filtered(Conditions([Exists(SubQueryStatement(q))])), Q()),
    ),
    "scalar-subqueries": (
        "compile_query",
        lambda d: nested(d, lambda q: select(SubQueryStatement(q)), Q()),
    ),
    "set-operations": (
        "compile_query",
        lambda d: nested(d, lambda q: Q(SetOperation(q, Q("u"))), Q()),
    ),
    "ctes": (
        "compile_query",
        lambda d: nested(d, lambda q: Q("c", ctes=[CTE("c", q)]), Q()),
    ),
    "lateral-joins": (
        "compile_query",
        lambda d: nested(
            d,
            lambda q: Q(joins=[JoinQuery(SubQueryStatement(q, "l"), JoinType.LEFT_LATERAL)]),
            Q(),
        ),
        PG_ONLY,
    ),
    "value-lists": (
        "compile_query",
        lambda d: select(V(nested(d, lambda v: [v], 1))),
    ),
    "value-tuples": (
        "compile_query",
        lambda d: select(V(nested(d, lambda v: (v,), 1))),
    ),
    "json-lists": (
        "compile_query",
        lambda d: select(V(nested(d, lambda v: [v], 1), ScalarType.JSONB)),
    ),
    "json-dicts": (
        "compile_query",
        lambda d: select(V(nested(d, lambda v: {"k": v}, 1), ScalarType.JSON)),
    ),
    "insert-from-select": (
        "compile_mutation",
        lambda d: InsertFromSelect(T(), nested(d, lambda q: Q(SubQueryStatement(q, "s")), Q())),
    ),
    "update-filter": (
        "compile_mutation",
        lambda d: UpdateData(
            T(), RowData({"a": V(1)}),
            nested(d, lambda c: Conditions([c]), Conditions([eq(F(), V(1))])),
        ),
    ),
    "delete-exists": (
        "compile_mutation",
        lambda d: DeleteData(
            T(), nested(d, lambda c: Conditions([Exists(SubQueryStatement(Q(where=c)))]),
                        Conditions([eq(F(), V(1))])),
        ),
    ),
    "array-types": (
        "compile_schema_mutation",
        lambda d: AddProperty(T(), Property("a", nested(d, ArrayType, ScalarType.TEXT))),
        PG_ONLY,
    ),
    "check-constraint": (
        "compile_schema_mutation",
        lambda d: AddConstraint(
            T(), CheckConstraint("c", nested(d, lambda c: Conditions([c]),
                                             Conditions([eq(F(), V(1))]))),
        ),
        PG_ONLY,
    ),
    "column-default": (
        "compile_schema_mutation",
        lambda d: AddProperty(
            T(), Property("a", ScalarType.INTEGER, default=nested(d, lambda e: Combined(e, "+", V(1)), V(1)))
        ),
    ),
}


def dialects_of(shape):
    entry = SHAPES[shape]
    return entry[2] if len(entry) > 2 else DIALECTS


def compile_shape(generator, shape, depth):
    method, build = SHAPES[shape][:2]
    return getattr(generator, method)(build(depth))


def deepest(generator, shape):
    """The greatest depth that compiles, found by bisection (a depth that
    compiles implies every smaller one does), and the name of the error
    raised one level deeper. The search runs up to the extension's fixed
    bound; far beyond it the error must be the same."""
    try:
        compile_shape(generator, shape, TOO_DEEP)
        return TOO_DEEP, "-"
    except Exception as e:
        if not isinstance(e, RecursionError):
            return TOO_DEEP, type(e).__name__
    low, high = 0, MAX_NESTING + 1
    while low < high:
        mid = (low + high + 1) // 2
        try:
            compile_shape(generator, shape, mid)
            low = mid
        except RecursionError:
            high = mid - 1
        except Exception as e:  # anything but RecursionError is a finding
            return mid, type(e).__name__
    try:
        compile_shape(generator, shape, low + 1)
        return low, "-"
    except Exception as e:
        return low, type(e).__name__


def run(shapes, out):
    for shape in shapes:
        for dialect in dialects_of(shape):
            depth, error = deepest(_sql_core.SqlGenerator(dialect), shape)
            print(shape, dialect, depth, error, file=out, flush=True)


def main(argv):
    mode = argv[1]
    shapes = argv[2:] or list(SHAPES)
    sys.setrecursionlimit(RAISED_RECURSION_LIMIT)
    if mode == "main":
        run(shapes, sys.stdout)
        return 0
    if mode.startswith("thread:"):
        threading.stack_size(int(mode.split(":", 1)[1]))
    elif mode != "thread":
        raise SystemExit(f"unknown mode {mode!r}")
    failure = []

    def body():
        try:
            run(shapes, sys.stdout)
        except BaseException as e:  # reported by the parent through the exit code
            failure.append(e)

    worker = threading.Thread(target=body)
    worker.start()
    worker.join()
    if failure:
        raise failure[0]
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
