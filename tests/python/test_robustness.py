"""Hostile and malformed input: nesting beyond every limit, objects whose
attribute reads raise or have side effects, values of the wrong kind or
size, NUL characters, and running out of memory. Each must end in a clean
Python exception (or a correct result), never in a crash, a hang, a leaked
reference or a half-built statement."""

import enum
import gc
import os
import subprocess
import sys
import textwrap
import threading
from collections import Counter
from dataclasses import dataclass
from decimal import Decimal
from pathlib import Path

import pytest

import _sql_core
import deep_nesting
from orvane_core.common.conditions import Condition, Conditions, FieldLookup
from orvane_core.common.enums import ScalarType
from orvane_core.common.expressions import (
    Cast,
    Combined,
    FieldDefinition,
    FieldReference,
    FieldReferenceExpression,
    Func,
    JsonbObject,
    LazyValue,
    RawExpression,
    SelectExpression,
    Value,
    Window,
    WindowFrame,
)
from orvane_core.common.locks import LockCommand, LockIdentifier, LockReference
from orvane_core.common.mutations import DeleteData, InsertData, RowData, UpdateData
from orvane_core.common.queries import (
    CTE,
    JoinQuery,
    Limit,
    OrderBy,
    QueryStatement,
    SchemaReference,
    SetOperation,
)
from orvane_core.common.schema import (
    AddIndex,
    AddProperty,
    CreateCollation,
    CreateExtension,
    CustomType,
    DecimalType,
    Index,
    IndexColumn,
    Property,
    RenameSchema,
    VectorType,
)

PG = _sql_core.SqlGenerator("postgresql", param_style="dollar")
LITE = _sql_core.SqlGenerator("sqlite")
GENERATORS = [PG, LITE]
HERE = Path(__file__).resolve().parent
UNDER_ASAN = "libasan" in os.environ.get("LD_PRELOAD", "")


def F(path, table=""):
    return FieldReferenceExpression(FieldReference(path, table))


def V(value, output_type=None):
    return Value(value, output_type)


def T(name="t", alias=None, namespace=None):
    return SchemaReference(name, alias, namespace)


def eq(left, right):
    return Condition(left, FieldLookup.EQ, right)


def select(*exprs):
    return QueryStatement(T(), only=[], expressions=[SelectExpression(e, f"x{i}") for i, e in enumerate(exprs)])


def objects_in(root):
    """Every object reachable from `root` whose reference count only the
    statement and the call under test can change."""
    seen = {}
    stack = [root]
    while stack:
        obj = stack.pop()
        if id(obj) in seen or isinstance(obj, (type, type(sys), type(len), type(objects_in))):
            continue
        if obj is None or obj is True or obj is False or (type(obj) is int and -5 <= obj <= 256):
            continue
        seen[id(obj)] = obj
        stack.extend(gc.get_referents(obj))
    return seen


def call_keeping_refcounts(call, statement):
    """call(statement), checking that no object of the statement gained or
    lost a reference, whether the call returns or raises. The collector is
    held off meanwhile: freeing unrelated garbage in the middle would change
    the counts of shared objects (enumeration members, interned strings)."""
    objects = objects_in(statement)
    gc.disable()
    try:
        # The interpreter's attribute lookup cache holds references to the
        # names it has looked up, which may be strings of the statement.
        sys._clear_type_cache()
        before = {key: sys.getrefcount(obj) for key, obj in objects.items()}
        error = result = None
        try:
            result = call(statement)
        except BaseException as e:  # re-raised below
            error = e
            # The frames of a raising __getattr__ or __str__ hold their
            # object; the exception may hold one too (UnicodeError.object,
            # also in its args).
            error.__traceback__ = None
        sys._clear_type_cache()
        held = Counter()
        if error is not None:
            held.update(id(x) for x in gc.get_referents(error))
            held.update(id(x) for x in error.args)
        after = {key: sys.getrefcount(obj) - held[key] for key, obj in objects.items()}
    finally:
        gc.enable()
    changed = {repr(objects[k])[:80]: (before[k], after[k]) for k in before if before[k] != after[k]}
    assert not changed, f"reference counts changed: {changed}"
    if error is not None:
        raise error
    return result


def raises_cleanly(error, call, statement, match=None):
    """call(statement) raises `error` (a type, or the very exception object
    to see again), leaves every reference count as it was, and the generator
    compiles a plain statement afterwards."""
    expected_type = error if isinstance(error, type) else type(error)
    with pytest.raises(expected_type, match=match) as caught:
        call_keeping_refcounts(call, statement)
    if not isinstance(error, type):
        assert caught.value is error
    generator = call.__self__
    assert generator.compile_query(QueryStatement(T()))[0] == 'SELECT * FROM "t"'
    return caught.value


# ---- nesting depth -----------------------------------------------------------------------


@pytest.fixture(scope="module")
def too_deep():
    """Each shape nested deeper than any limit, built once."""
    return {name: entry[1](deep_nesting.TOO_DEEP) for name, entry in deep_nesting.SHAPES.items()}


@pytest.mark.parametrize("generator", GENERATORS, ids=["postgresql", "sqlite"])
@pytest.mark.parametrize("shape", list(deep_nesting.SHAPES))
def test_nesting_beyond_the_default_limit_raises_recursion_error(too_deep, shape, generator):
    method = deep_nesting.SHAPES[shape][0]
    with pytest.raises(RecursionError):
        getattr(generator, method)(too_deep[shape])


def run_deep_nesting_worker(mode):
    """Runs deep_nesting.py in `mode`; {(shape, dialect): (depth, error)}."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    done = subprocess.run(
        [sys.executable, str(HERE / "deep_nesting.py"), mode],
        capture_output=True, text=True, env=env, timeout=900,
    )
    results = {}
    for line in done.stdout.splitlines():
        shape, dialect, depth, error = line.split()
        results[shape, dialect] = (int(depth), error)
    return done.returncode, done.stderr, results


# Stacks to run the worker on: the main thread's, a thread's default (on
# Linux the stack rlimit, 8 MiB here), and two small thread stacks. The
# least depth each must allow (a statement nested that deep compiles).
STACK_MODES = {
    "main": 100,
    "thread": 100,
    "thread:2097152": 20,
    "thread:524288": 2,
}


@pytest.fixture(scope="module")
def worker_runs():
    cache = {}

    def get(mode):
        if mode not in cache:
            cache[mode] = run_deep_nesting_worker(mode)
        return cache[mode]

    return get


@pytest.mark.parametrize(
    "shape, dialect",
    [(shape, dialect) for shape in deep_nesting.SHAPES for dialect in deep_nesting.dialects_of(shape)],
)
@pytest.mark.parametrize("mode", list(STACK_MODES))
def test_deepest_statement_compiles_and_one_level_more_raises(worker_runs, mode, shape, dialect):
    """With the recursion limit raised to a million, every shape compiles up
    to the extension's own bound, which is RecursionError one level deeper:
    nothing overflows the C stack on the way (extraction, lowering,
    rendering, freeing), in the main thread or in a thread."""
    returncode, stderr, results = worker_runs(mode)
    if (shape, dialect) not in results:
        pytest.fail(f"worker stopped (exit {returncode}) before {shape}/{dialect}:\n{stderr[-2000:]}")
    depth, error = results[shape, dialect]
    assert error == "RecursionError"
    assert STACK_MODES[mode] <= depth <= 1500


def test_nesting_bound_is_per_statement_not_per_process():
    """A failed deep extraction leaves no depth behind: the next statement
    nests as deep as the first could."""
    shape = "combined"
    method, build = deep_nesting.SHAPES[shape][:2]
    deep = build(50)
    for _ in range(3):
        with pytest.raises(RecursionError):
            getattr(PG, method)(build(deep_nesting.TOO_DEEP))
        assert getattr(PG, method)(deep)[0].count("+") == 50


def test_deep_nesting_in_concurrent_threads():
    """Threads compile deep statements side by side (each thread has its own
    nesting count and stack bound)."""
    method, build = deep_nesting.SHAPES["from-subqueries"][:2]
    statement = build(100)
    too_deep = build(deep_nesting.TOO_DEEP)
    outcomes = []

    def body():
        for _ in range(5):
            sql, _params = getattr(PG, method)(statement)
            try:
                getattr(PG, method)(too_deep)
                outcomes.append("compiled")
            except RecursionError:
                outcomes.append(sql.count("SELECT"))

    threads = [threading.Thread(target=body) for _ in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert outcomes == [101] * 20


# ---- shared sub-objects ---------------------------------------------------------------------


def doubling(levels, pair, leaf):
    """`leaf`, then `levels` times a node holding the previous node twice:
    `levels` + 1 Python objects that stand for 2**levels leaves."""
    node = leaf
    for _ in range(levels):
        node = pair(node)
    return node


PARTS_REFUSED = r"^Invalid value: the statement has more than 1000000 parts"

SHARED = {
    "expressions": ("compile_query", lambda n: select(doubling(n, lambda e: Combined(e, "+", e), F("a")))),
    "conditions": ("compile_query", lambda n: QueryStatement(T(), where=doubling(
        n, lambda c: Conditions([c, c]), Conditions([eq(F("a"), V(1))])))),
    "sub-queries": ("compile_query", lambda n: doubling(
        n, lambda q: QueryStatement(SetOperation(q, q)), QueryStatement(T()))),
    "json data": ("compile_query", lambda n: select(V(doubling(n, lambda d: [d, d], 1), ScalarType.JSONB))),
    "value lists": ("compile_query", lambda n: select(V(doubling(n, lambda d: [d, d], 1)))),
    "insert rows": ("compile_mutation", lambda n: InsertData(T(), [RowData({"a": doubling(
        n - 1, lambda e: Combined(e, "+", e), V(1))})] * 2)),
}


@pytest.mark.parametrize("generator", GENERATORS, ids=["postgresql", "sqlite"])
@pytest.mark.parametrize("case", list(SHARED))
def test_statement_of_too_many_parts_is_refused(case, generator):
    """Sub-objects shared many times over are read once per use; a statement
    that would have more than a million parts is refused at once instead of
    exhausting memory (2**40 parts here)."""
    method, build = SHARED[case]
    raises_cleanly(_sql_core.InvalidValueError, getattr(generator, method), build(40), match=PARTS_REFUSED)


def leaves(data):
    return sum(leaves(item) for item in data) if isinstance(data, list) else 1


# How each statement of SHARED shows the uses of its innermost object.
INNERMOST_USES = {
    "expressions": lambda sql, params: sql.count('"a"'),
    "conditions": lambda sql, params: len(params),
    "sub-queries": lambda sql, params: sql.count('SELECT * FROM "t"'),
    "json data": lambda sql, params: leaves(params[0].value),
    "value lists": lambda sql, params: leaves(params[0]),
    "insert rows": lambda sql, params: len(params),
}


@pytest.mark.parametrize("case", list(SHARED))
def test_shared_sub_objects_within_the_bound_are_written_for_each_use(case):
    method, build = SHARED[case]
    sql, params = getattr(PG, method)(build(8))
    assert INNERMOST_USES[case](sql, params) == 2**8


def test_wide_statement_of_many_parts_compiles():
    # 20,000 rows of 5 values: 100,000 parts, 100,000 parameters.
    rows = [RowData({c: V(i) for c in "abcde"}) for i in range(20_000)]
    sql, params = PG.compile_mutation(InsertData(T(), rows))
    assert len(params) == 100_000
    assert sql.endswith("($99996, $99997, $99998, $99999, $100000)")


def test_parts_are_counted_per_compile_call():
    """A compile call made by a host object in the middle of another one
    counts its own statement only, and the outer count goes on afterwards."""
    big = doubling(18, lambda e: Combined(e, "+", e), F("a"))  # 2**19 - 1 parts
    inner_sizes = []

    def factory():
        inner_sizes.append(len(PG.compile_query(select(big))[0]))
        return 1

    sql, _ = PG.compile_query(select(Combined(big, "+", LazyValue(factory))))
    assert inner_sizes == [len(PG.compile_query(select(big))[0])]
    # Two of them in one statement are over the bound.
    with pytest.raises(_sql_core.InvalidValueError, match=PARTS_REFUSED):
        PG.compile_query(select(Combined(big, "+", Combined(big, "+", V(1)))))


# ---- hostile objects ----------------------------------------------------------------------


class Boom(Exception):
    """Raised by the hostile objects below; identity is checked."""


class Interrupt(BaseException):
    """Not an Exception: must pass through untouched too."""


def raising(class_name, failing_attr, error, **attrs):
    """An object named `class_name` whose attribute `failing_attr` raises
    `error` and whose other attributes are `attrs`."""

    def __getattr__(self, name):
        if name == failing_attr:
            raise error
        raise AttributeError(name)

    obj = type(class_name, (), {"__getattr__": __getattr__})()
    obj.__dict__.update(attrs)
    return obj


OK_WHERE = Conditions([eq(F("a"), V(1))])

# (compile method, builder(error) -> statement whose read of one attribute raises error)
RAISING_READS = {
    "table name": ("compile_query", lambda e: QueryStatement(raising("SchemaReference", "name", e))),
    "table alias": ("compile_query", lambda e: QueryStatement(raising("SchemaReference", "alias", e, name="t"))),
    "query clause": ("compile_query", lambda e: raising("QueryStatement", "having", e, table=T(), only=None,
                                                        distinct=None, expressions=None, joins=None,
                                                        where=None, group_by=None)),
    "condition right": ("compile_query", lambda e: QueryStatement(T(), where=Conditions(
        [eq(F("a"), V(1)), raising("Condition", "right", e, left=F("b"), lookup=FieldLookup.EQ)]))),
    "group children": ("compile_query", lambda e: QueryStatement(T(), where=raising("Conditions", "children", e))),
    "value": ("compile_query", lambda e: select(V(1), raising("Value", "value", e))),
    "output type": ("compile_query", lambda e: select(raising("Value", "output_type", e, value=1))),
    "lazy value": ("compile_query", lambda e: select(LazyValue(lambda: (_ for _ in ()).throw(e)))),
    "field name": ("compile_query", lambda e: select(FieldReferenceExpression(
        FieldReference(raising("FieldDefinition", "name", e))))),
    "json path child": ("compile_query", lambda e: select(FieldReferenceExpression(
        FieldReference(raising("FieldDefinition", "child", e, name="data"))))),
    "join table": ("compile_query", lambda e: QueryStatement(T(), joins=[raising("JoinQuery", "table", e,
                                                                               join_type=JoinQuery(T()).join_type,
                                                                               on=None)])),
    "cte query": ("compile_query", lambda e: QueryStatement(T(), ctes=[raising("CTE", "query", e, name="c")])),
    "insert row": ("compile_mutation", lambda e: InsertData(T(), [RowData({"a": V(1)}), raising("RowData", "data", e)])),
    "update filter": ("compile_mutation", lambda e: raising("UpdateData", "query", e, schema=T(),
                                                           data=RowData({"a": V(1)}))),
    "delete returning": ("compile_mutation", lambda e: raising("DeleteData", "returning", e, schema=T(), query=OK_WHERE)),
    "property type": ("compile_schema_mutation", lambda e: AddProperty(T(), raising("Property", "type", e, name="a"))),
    "index columns": ("compile_schema_mutation", lambda e: AddIndex(T(), raising("Index", "fields", e, name="i"))),
    "lock key": ("compile_lock_command", lambda e: LockCommand([LockReference(raising("LockIdentifier", "key", e))])),
    "lock timeout": ("compile_lock_command", lambda e: raising("LockCommand", "timeout", e,
                                                              **{k: getattr(LockCommand(), k) for k in
                                                                 ("action", "mode", "parameter", "scope")})),
}


@pytest.mark.parametrize("make_error", [
    lambda: Boom("boom"),
    lambda: KeyError("k"),
    lambda: MemoryError(),
    lambda: RecursionError("from the host"),
    lambda: Interrupt(),
    lambda: KeyboardInterrupt(),
], ids=["custom", "KeyError", "MemoryError", "RecursionError", "BaseException", "KeyboardInterrupt"])
@pytest.mark.parametrize("generator", GENERATORS, ids=["postgresql", "sqlite"])
@pytest.mark.parametrize("where", list(RAISING_READS))
def test_raising_attribute_read_propagates_the_same_exception(where, generator, make_error):
    method, build = RAISING_READS[where]
    error = make_error()
    raises_cleanly(error, getattr(generator, method), build(error))


@dataclass
class Shrinking:
    """A FieldReference look-alike whose `table_name` read empties the list
    it sits in (`owner`), dropping the list's references to its items."""

    field: object
    owner: list
    table_name_value: str = ""
    namespace = None

    @property
    def table_name(self):
        self.owner.clear()
        return self.table_name_value


Shrinking.__qualname__ = "FieldReference"


def test_list_emptied_while_its_items_are_read():
    items = [Shrinking(FieldDefinition(name), None) for name in "abc"]
    only = list(items)
    for item in items:
        item.owner = only
    before = [sys.getrefcount(item) for item in items]
    sql, _ = PG.compile_query(QueryStatement(T(), only=only))
    # Only the first item was there to be read; the list is empty
    # afterwards, and each item has lost exactly the list's reference.
    assert sql == 'SELECT "a" FROM "t"'
    assert only == []
    assert [sys.getrefcount(item) for item in items] == [n - 1 for n in before]


def test_row_dict_changed_while_its_values_are_read():
    data = {}

    def grow():
        data["late"] = V(3)  # the snapshot taken before reading is what counts
        return 2

    data.update(a=V(1), b=LazyValue(grow))
    statement = InsertData(T(), [RowData(data)])
    sql, params = call_keeping_refcounts(PG.compile_mutation, statement)
    assert sql == 'INSERT INTO "t" ("a", "b") VALUES ($1, $2)'
    assert params == [1, 2]
    assert list(data) == ["a", "b", "late"]


class GrowingLimit:
    """A Limit whose `limit` grows with every read."""

    def __init__(self):
        self.reads = 0
        self.offset = 0
        self.with_ties = False

    @property
    def limit(self):
        self.reads += 1
        return self.reads


GrowingLimit.__qualname__ = "Limit"


def test_each_attribute_is_read_once_per_compile():
    limit = GrowingLimit()
    statement = QueryStatement(T(), limit=limit)
    assert PG.compile_query(statement) == ('SELECT * FROM "t" LIMIT $1', [1])
    assert PG.compile_query(statement) == ('SELECT * FROM "t" LIMIT $1', [2])


def test_compile_called_again_from_inside_a_compile():
    inner = QueryStatement(T("inner"), where=OK_WHERE)
    seen = []

    def factory():
        seen.append(PG.compile_query(inner))
        seen.append(LITE.compile_query(inner))
        return 5

    sql, params = PG.compile_query(select(V(1), LazyValue(factory), V(2)))
    assert (sql, params) == ('SELECT $1 AS "x0", $2 AS "x1", $3 AS "x2" FROM "t"', [1, 5, 2])
    assert seen == [('SELECT * FROM "inner" WHERE "a" = $1', [1]), ('SELECT * FROM "inner" WHERE "a" = ?', [1])]


class BadStr:
    def __str__(self):
        raise Boom("__str__")


def named(class_name, **namespace):
    return type(class_name, (), namespace)


class BigInt(int):
    def __str__(self):
        raise Boom("int __str__")


STR_RAISES = {
    "decimal-named value": lambda: select(V(named("Decimal", __str__=BadStr.__str__)())),
    "uuid-named value": lambda: select(V(named("UUID", __str__=BadStr.__str__)())),
    "date-named value": lambda: select(V(named("date", __str__=BadStr.__str__)())),
    "int beyond 64 bits": lambda: select(V(BigInt(2**70))),
    "json fallback": lambda: select(V([1, BadStr()], ScalarType.JSONB)),
    "json dict key": lambda: select(V({BadStr(): 1}, ScalarType.JSON)),
    "json big int": lambda: select(V({"n": BigInt(2**70)}, ScalarType.JSONB)),
    "custom type parameter": lambda: AddProperty(T(), Property("a", CustomType("varchar", {"length": BadStr()}))),
}


@pytest.mark.parametrize("generator", GENERATORS, ids=["postgresql", "sqlite"])
@pytest.mark.parametrize("case", list(STR_RAISES))
def test_raising_str_propagates(case, generator):
    statement = STR_RAISES[case]()
    method = "compile_schema_mutation" if isinstance(statement, AddProperty) else "compile_query"
    raises_cleanly(Boom, getattr(generator, method), statement)


class IntLookup(enum.Enum):
    EQ = 1


class BytesDirection(enum.Enum):
    ASC = b"ASC"


class NoneConnector(enum.Enum):
    AND = None


# Types are recognised by class name.
IntScalarType = enum.Enum("ScalarType", {"TEXT": 1})


ENUM_VALUES = {
    "lookup": ("compile_query", QueryStatement(T(), where=Conditions([Condition(F("a"), IntLookup.EQ, V(1))]))),
    "connector": ("compile_query", QueryStatement(T(), where=Conditions([eq(F("a"), V(1))], NoneConnector.AND))),
    "order direction": ("compile_query", QueryStatement(T(), order_by=[OrderBy(F("a"), BytesDirection.ASC)])),
    "cast type": ("compile_query", select(Cast(F("a"), IntScalarType.TEXT))),
    "frame type": ("compile_query", select(Window(F("a"), frame=WindowFrame(IntLookup.EQ)))),
    "lock action": ("compile_lock_command", LockCommand([LockReference(T())], action=IntLookup.EQ)),
    "index direction": ("compile_schema_mutation", AddIndex(T(), Index("i", [IndexColumn("a", BytesDirection.ASC)]))),
}


@pytest.mark.parametrize("case", list(ENUM_VALUES))
def test_enumeration_value_that_is_not_a_str(case):
    method, statement = ENUM_VALUES[case]
    raises_cleanly(TypeError, getattr(PG, method), statement, match="object cannot be converted to 'PyString'")


def test_enumeration_class_changed_between_calls_is_read_afresh():
    # A class's own `value` (here added after a first compile) is what its
    # members answer, not the standard `_value_` seen before.
    class Lookup(enum.Enum):
        EQ = "EQ"

    statement = QueryStatement(T(), where=Conditions([Condition(F("a"), Lookup.EQ, V(1))]))
    assert PG.compile_query(statement)[0] == 'SELECT * FROM "t" WHERE "a" = $1'
    Lookup.value = property(lambda member: "GT")
    assert PG.compile_query(statement)[0] == 'SELECT * FROM "t" WHERE "a" > $1'
    del Lookup.value
    assert PG.compile_query(statement)[0] == 'SELECT * FROM "t" WHERE "a" = $1'


NON_STR_KEYS = {
    "row column": ("compile_mutation", InsertData(T(), [RowData({"a": V(1), 2: V(2)})])),
    "update column": ("compile_mutation", UpdateData(T(), RowData({(1,): V(1)}), None)),
    "custom type parameter": ("compile_schema_mutation",
                              AddProperty(T(), Property("a", CustomType("varchar", {None: 1})))),
    "index parameter": ("compile_schema_mutation",
                        AddIndex(T(), Index("i", [IndexColumn("a")], parameters={1: "x"}))),
    "json object key": ("compile_query", select(JsonbObject([(1, V(1))]))),
}


@pytest.mark.parametrize("case", list(NON_STR_KEYS))
def test_keys_that_are_not_str(case):
    method, statement = NON_STR_KEYS[case]
    raises_cleanly(TypeError, getattr(PG, method), statement, match="object cannot be converted to 'PyString'")


def test_json_document_keys_are_written_as_their_text():
    # JSON data itself may have any keys: they are written as str(key).
    sql, params = PG.compile_query(select(V({1: "a", None: [True]}, ScalarType.JSONB)))
    assert params[0].value == {"1": "a", "None": [True]}


LONE = "\udc80"

SURROGATES = {
    "table name": ("compile_query", QueryStatement(T("t" + LONE))),
    "alias": ("compile_query", QueryStatement(T(), only=[], expressions=[SelectExpression(V(1), LONE)])),
    "column": ("compile_query", select(F("a" + LONE))),
    "json path key": ("compile_query", select(F("data." + LONE))),
    "text value": ("compile_query", select(V("x" + LONE))),
    "json text": ("compile_query", select(V({"k": LONE}, ScalarType.JSONB))),
    "json key": ("compile_query", select(V({LONE: 1}, ScalarType.JSON))),
    "raw sql": ("compile_query", select(RawExpression("1" + LONE))),
    "function name": ("compile_query", select(Func(LONE))),
    "insert column": ("compile_mutation", InsertData(T(), [RowData({LONE: V(1)})])),
    "index name": ("compile_schema_mutation", AddIndex(T(), Index(LONE, [IndexColumn("a")]))),
    "lock key": ("compile_lock_command", LockCommand([LockReference(LockIdentifier(LONE))])),
}


@pytest.mark.parametrize("generator", GENERATORS, ids=["postgresql", "sqlite"])
@pytest.mark.parametrize("case", list(SURROGATES))
def test_lone_surrogates_raise_unicode_encode_error(case, generator):
    method, statement = SURROGATES[case]
    raises_cleanly(UnicodeEncodeError, getattr(generator, method), statement)


NUMBERS = {
    # integers beyond 64 bits where a width is needed
    "limit 2**64": (Limit(2**64), OverflowError),
    "offset 2**64": (Limit(1, 2**64), OverflowError),
    "limit 2**200": (Limit(2**200), OverflowError),
    # negative where unsigned
    "limit -1": (Limit(-1), OverflowError),
    "offset -1": (Limit(1, -1), OverflowError),
    # floats (and other non-integers) where integers are needed
    "limit 1.0": (Limit(1.0), TypeError),
    "offset 0.5": (Limit(1, 0.5), TypeError),
    "limit Decimal": (Limit(Decimal(1)), TypeError),
    "limit str": (Limit("1"), TypeError),
}


@pytest.mark.parametrize("generator", GENERATORS, ids=["postgresql", "sqlite"])
@pytest.mark.parametrize("case", list(NUMBERS))
def test_limit_numbers_of_the_wrong_kind(case, generator):
    limit, error = NUMBERS[case]
    raises_cleanly(error, generator.compile_query, QueryStatement(T(), limit=limit))


@pytest.mark.parametrize(
    "method, statement, error",
    [
        ("compile_query", select(Window(F("a"), frame=WindowFrame(start=-(2**63) - 1))), OverflowError),
        ("compile_query", select(Window(F("a"), frame=WindowFrame(end=2**63))), OverflowError),
        ("compile_query", select(Window(F("a"), frame=WindowFrame(start=-1.0))), TypeError),
        ("compile_schema_mutation", AddProperty(T(), Property("v", VectorType(2**63))), OverflowError),
        ("compile_schema_mutation", AddProperty(T(), Property("v", VectorType(3.0))), TypeError),
        ("compile_schema_mutation", AddProperty(T(), Property("d", DecimalType(2**32))), OverflowError),
        ("compile_schema_mutation", AddProperty(T(), Property("d", DecimalType(10, -1))), OverflowError),
        ("compile_schema_mutation", AddProperty(T(), Property("d", DecimalType(10.0))), TypeError),
        ("compile_lock_command", LockCommand([LockReference(T())], timeout="1"), TypeError),
    ],
    ids=["frame start", "frame end", "frame float", "vector dims", "vector float", "precision",
         "negative scale", "precision float", "timeout str"],
)
def test_other_numbers_of_the_wrong_kind(method, statement, error):
    raises_cleanly(error, getattr(PG, method), statement)


def test_widest_numbers_that_fit_are_accepted():
    # A count beyond the signed 64-bit range binds as the largest bigint,
    # which means the same: no database holds more rows.
    sql, params = PG.compile_query(QueryStatement(T(), limit=Limit(2**64 - 1, 2**64 - 1)))
    assert sql == 'SELECT * FROM "t" LIMIT $1 OFFSET $2'
    assert params == [2**63 - 1, 2**63 - 1]
    sql, _ = PG.compile_query(select(Window(F("a"), frame=WindowFrame(start=-(2**63), end=2**63 - 1))))
    assert f"{2**63} PRECEDING AND {2**63 - 1} FOLLOWING" in sql
    [(sql, _)] = PG.compile_schema_mutation(AddProperty(T(), Property("d", DecimalType(2**32 - 1, 0))))
    assert f"NUMERIC({2**32 - 1}, 0)" in sql


# ---- NUL characters -------------------------------------------------------------------------

NUL_REFUSED = "^Invalid value: names, raw SQL and inline literals cannot contain a NUL character"

# (compile method, statement, dialects): a NUL in anything written into the
# SQL text.
NUL_IN_SQL_TEXT = {
    "table": ("compile_query", QueryStatement(T("a\0b")), "both"),
    "namespace": ("compile_query", QueryStatement(T("t", namespace="s\0")), "both"),
    "alias": ("compile_query", QueryStatement(T("t", alias="\0")), "both"),
    "column": ("compile_query", select(F("a\0")), "both"),
    "select alias": ("compile_query", QueryStatement(T(), only=[], expressions=[SelectExpression(V(1), "x\0")]), "both"),
    "json path key": ("compile_query", select(F("data.a\0b")), "both"),
    "json object key": ("compile_query", select(JsonbObject([("k\0", V(1))])), "both"),
    "function": ("compile_query", select(Func("now()\0")), "both"),
    "raw sql at the end": ("compile_query", QueryStatement(T(), where=Conditions([eq(F("a"), RawExpression("1\0"))])), "both"),
    "raw sql cutting a filter": ("compile_mutation", DeleteData(T(), Conditions(
        [eq(RawExpression("TRUE\0"), RawExpression("TRUE")), eq(F("id"), V(5))])), "both"),
    "cte name": ("compile_query", QueryStatement(T("c"), ctes=[CTE("c\0", QueryStatement(T()))]), "both"),
    "insert column": ("compile_mutation", InsertData(T(), [RowData({"a\0": V(1)})]), "both"),
    "index name": ("compile_schema_mutation", AddIndex(T(), Index("i\0", [IndexColumn("a")])), "both"),
    "custom type": ("compile_schema_mutation", AddProperty(T(), Property("a", CustomType("text\0"))), "both"),
    "rename": ("compile_schema_mutation", RenameSchema(T(), "n\0"), "both"),
    "collation locale": ("compile_schema_mutation", CreateCollation("c", "en\0"), "postgresql"),
    "extension version": ("compile_schema_mutation", CreateExtension("e", version="1\0"), "postgresql"),
    "locked table": ("compile_lock_command", LockCommand([LockReference(T("t\0"))]), "postgresql"),
}


def nul_cases():
    for case, (method, statement, dialects) in NUL_IN_SQL_TEXT.items():
        for generator, dialect in ((PG, "postgresql"), (LITE, "sqlite")):
            if dialects in ("both", dialect):
                yield pytest.param(method, statement, generator, id=f"{case}-{dialect}")


@pytest.mark.parametrize("method, statement, generator", list(nul_cases()))
def test_nul_in_the_sql_text_is_refused(method, statement, generator):
    error = raises_cleanly(_sql_core.InvalidValueError, getattr(generator, method), statement, match=NUL_REFUSED)
    assert "\0" not in str(error)


LONG_PREFIX = 'SELECT * FROM "orders" WHERE "a" = $1 AND "a_rather_long_column_name'


@pytest.mark.parametrize(
    "name, shown",
    [
        ("b\0c", """'SELECT * FROM "orders" WHERE "a" = $1 AND "b'"""),
        # At most the last 60 bytes before the NUL are shown.
        ("a_rather_long_column_name\0", "'..." + LONG_PREFIX[-60:] + "'"),
        # The window starts inside the two bytes of "é": it starts after it.
        ("é" + "y" * 59 + "\0", "'..." + "y" * 59 + "'"),
    ],
    ids=["short", "long", "multibyte"],
)
def test_nul_refusal_shows_where_the_text_would_be_cut(name, shown):
    statement = QueryStatement(T("orders"), where=Conditions([eq(F("a"), V(1)), eq(F(name), V(2))]))
    with pytest.raises(_sql_core.InvalidValueError) as caught:
        PG.compile_query(statement)
    assert str(caught.value).endswith("found one after: " + shown)


@pytest.mark.parametrize("generator", GENERATORS, ids=["postgresql", "sqlite"])
def test_nul_in_bound_parameters_is_kept(generator):
    statement = select(V("a\0b"), V(b"\0\0"), V({"k\0": "v\0"}, ScalarType.JSONB), V(["\0"]))
    sql, params = generator.compile_query(statement)
    assert "\0" not in sql
    assert params[:2] == ["a\0b", b"\0\0"]
    assert params[2].value == {"k\0": "v\0"}
    assert params[3] == ["\0"]


# ---- C++ exceptions at the boundary -------------------------------------------------------

OOM_SCRIPT = textwrap.dedent(
    """
    import resource, sys
    import _sql_core
    from orvane_core.common.expressions import FieldReference, FieldReferenceExpression, SelectExpression
    from orvane_core.common.locks import LockCommand, LockIdentifier, LockReference
    from orvane_core.common.mutations import InsertData, RowData
    from orvane_core.common.queries import QueryStatement, SchemaReference
    from orvane_core.common.schema import RenameSchema

    big = "x" * (256 * 2**20)
    statements = {
        "compile_query": QueryStatement(SchemaReference(big)),
        "compile_mutation": InsertData(SchemaReference("t"), [RowData({big: None})]),
        "compile_schema_mutation": RenameSchema(SchemaReference("t"), big),
        "compile_lock_command": LockCommand([LockReference(LockIdentifier(big))]),
    }
    gen = _sql_core.SqlGenerator(sys.argv[1])
    with open("/proc/self/statm") as f:
        in_use = int(f.read().split()[0]) * resource.getpagesize()
    # Room for the interpreter, but not for another copy of the text.
    resource.setrlimit(resource.RLIMIT_AS, (in_use + 64 * 2**20, resource.RLIM_INFINITY))
    for method, statement in statements.items():
        try:
            getattr(gen, method)(statement)
            print(method, "returned")
        except MemoryError:
            print(method, "MemoryError")
        except Exception as e:
            print(method, type(e).__name__)
    """
)


@pytest.mark.skipif(UNDER_ASAN, reason="AddressSanitizer reserves more address space than the limit allows")
@pytest.mark.parametrize("dialect", ["postgresql", "sqlite"])
def test_allocation_failure_becomes_memory_error(dialect, tmp_path):
    """With the address space capped, copying a large text into the
    statement tree fails inside the C++ code (std::bad_alloc): each entry
    point turns that into MemoryError instead of terminating."""
    script = tmp_path / "oom.py"
    script.write_text(OOM_SCRIPT)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    done = subprocess.run([sys.executable, str(script), dialect], capture_output=True, text=True, env=env,
                          timeout=300)
    assert done.returncode == 0, done.stderr
    outcome = dict(line.split() for line in done.stdout.splitlines())
    expected = {
        "compile_query": "MemoryError",
        "compile_mutation": "MemoryError",
        "compile_schema_mutation": "MemoryError",
        # SQLite refuses lock commands only after reading them.
        "compile_lock_command": "MemoryError",
    }
    assert outcome == expected
