"""Where a failed compile call failed: an error raised while reading the
statement object keeps its class and message and carries one note naming
the place, "while reading <parameter>.<attribute>[<item>]...". Errors of the
later steps (lowering, rendering) carry none."""

import threading
from enum import Enum

import pytest

import _sql_core
from expr_helpers import F, V, eq, nested, recorder, where
from orvane_core.common.conditions import Condition, Conditions, FieldLookup
from orvane_core.common.enums import ScalarType
from orvane_core.common.expressions import (
    Combined,
    Exists,
    FieldDefinition,
    FieldReference,
    Func,
    JsonbObject,
    L2Distance,
    LazyValue,
    SelectExpression,
)
from orvane_core.common.locks import LockCommand, LockIdentifier, LockReference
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
    FromValues,
    JoinQuery,
    Limit,
    OrderBy,
    QueryStatement,
    SchemaReference,
    SetOperation,
    SubQueryStatement,
)
from orvane_core.common.schema import (
    AddConstraint,
    AddIndex,
    ArrayType,
    CustomType,
    ForeignKeyConstraint,
    Index,
    IndexColumn,
    PrimaryKeyConstraint,
    Property,
    RegisterSchema,
    Schema,
    UniqueConstraint,
)

PG = _sql_core.SqlGenerator("postgresql", param_style="dollar")
LITE = _sql_core.SqlGenerator("sqlite")
INVALID = _sql_core.InvalidValueError
FEATURE = _sql_core.UnsupportedFeatureError

T = SchemaReference("t")
NOT_CONVERTIBLE = "Cannot convert Python value of type 'object' to SQL parameter"
NOT_STR = "'{}' object cannot be converted to 'PyString'"


class Odd(Enum):
    LOWER = "LOWER"


class Unprintable:
    def __str__(self):
        raise RuntimeError("no text")


def query(**clauses):
    return QueryStatement(T, **clauses)


def select(*expressions):
    return query(only=[], expressions=[SelectExpression(e, f"x{i}") for i, e in enumerate(expressions)])


def failing_lazy():
    def fail():
        raise LookupError("no value yet")

    return LazyValue(fail)


def missing_right():
    condition, _ = recorder("Condition", left=F("a"), lookup=FieldLookup.EQ)
    return condition


# (compile method, statement, exception class, message, note)
CASES = [
    # ---- queries: attribute chains, list items, sub-queries -------------------
    pytest.param(
        "compile_query",
        query(where=where(eq(F("a"), V(1)), eq(F("b"), V(2)), eq(F("c"), Combined(F("x"), "+", V(object()))))),
        ValueError, NOT_CONVERTIBLE, "query.where.children[2].right.right.value",
        id="where-children-item"),
    pytest.param(
        "compile_query", query(where=where(eq(F("a"), V(1)), missing_right())),
        AttributeError, "right", "query.where.children[1].right", id="where-missing-attribute"),
    pytest.param(
        "compile_query", query(expressions=[SelectExpression(F("a"), "a"), SelectExpression(F("b"), None)]),
        TypeError, NOT_STR.format("NoneType"), "query.expressions[1].alias", id="select-alias"),
    pytest.param(
        "compile_query", select(Func("f", [F("a"), Combined(object(), "+", V(1))])),
        ValueError, "Unsupported expression type: object", "query.expressions[0].expression.args[1].left",
        id="select-function-argument"),
    pytest.param(
        "compile_query", select(failing_lazy()),
        LookupError, "no value yet", "query.expressions[0].expression.value", id="host-code-error"),
    pytest.param(
        "compile_query", select(V([1, [2, object()]])),
        ValueError, NOT_CONVERTIBLE, "query.expressions[0].expression.value[1][1]", id="value-list-item"),
    pytest.param(
        "compile_query", select(JsonbObject([("k", V(1)), (5, V(2))])),
        TypeError, NOT_STR.format("int"), "query.expressions[0].expression.pairs[1][0]", id="json-pair-key"),
    pytest.param(
        "compile_query",
        query(joins=[JoinQuery(SchemaReference("u")),
                     JoinQuery(SchemaReference("v"), on=where(Condition(F("a"), Odd.LOWER, V(1))))]),
        ValueError, "Unknown FieldLookup: LOWER", "query.joins[1].on.children[0].lookup", id="join-condition"),
    pytest.param(
        "compile_query", query(joins=[JoinQuery(SchemaReference(5))]),
        TypeError, NOT_STR.format("int"), "query.joins[0].table.name", id="join-table"),
    pytest.param(
        "compile_query",
        QueryStatement(SubQueryStatement(query(where=where(eq(F("a"), V(object())))), "s")),
        ValueError, NOT_CONVERTIBLE, "query.table.query.where.children[0].right.value", id="from-sub-query"),
    pytest.param(
        "compile_query", query(where=where(Exists(SubQueryStatement(QueryStatement(SchemaReference(5)))))),
        TypeError, NOT_STR.format("int"), "query.where.children[0].subquery.query.table.name",
        id="exists-sub-query"),
    pytest.param(
        "compile_query", query(ctes=[CTE("c", query(order_by=[OrderBy(F("a"), "sideways")]))]),
        AttributeError, "'str' object has no attribute 'value'", "query.ctes[0].query.order_by[0].direction",
        id="cte-order-by"),
    pytest.param(
        "compile_query", QueryStatement(SetOperation(query(), query(limit=Limit(-1)))),
        OverflowError, "can't convert negative int to unsigned", "query.table.right.limit.limit",
        id="set-operation-side"),
    pytest.param(
        "compile_query", QueryStatement(FromValues([[V(1)], [V(2), object()]], "v", ["a", "b"])),
        ValueError, "Unsupported expression type: object", "query.table.rows[1][1]", id="values-row-item"),
    pytest.param(
        "compile_query", query(only=[FieldReference(FieldDefinition("a", FieldDefinition(None)))]),
        TypeError, NOT_STR.format("NoneType"), "query.only[0].field.child.name", id="json-path-child"),
    # ---- mutations: rows, values dicts, conflicts, filters ----------------------
    pytest.param(
        "compile_mutation", InsertData(T, [RowData({"a": V(1), "b": V(2)}), RowData({"a": V(3), "b": V(object())})]),
        ValueError, NOT_CONVERTIBLE, 'mutation.data[1].data["b"].value', id="insert-row-value"),
    pytest.param(
        "compile_mutation", InsertData(T, [RowData({"a": V(1)}), RowData({"b": V(2)})]),
        ValueError,
        "INSERT row 1 is missing column 'a' present in the first row; all rows in a multi-row INSERT "
        "must share the same columns",
        "mutation.data[1]", id="insert-row-columns"),
    pytest.param(
        "compile_mutation",
        InsertData(T, [RowData({"a": V(1)})], on_conflict=OnConflict([FieldReference(FieldDefinition(5))])),
        TypeError, NOT_STR.format("int"), "mutation.on_conflict.fields[0].field.name", id="insert-conflict-field"),
    pytest.param(
        "compile_mutation",
        UpdateData(T, RowData({"m": V(1), 'n "2"': Combined(F("n"), "+", V(object()))}), None),
        ValueError, NOT_CONVERTIBLE, 'mutation.data.data["n \\"2\\""].right.value', id="update-values-dict"),
    pytest.param(
        "compile_mutation", UpdateData(T, RowData({"\u00e9" * 30: V(object())}), None),
        ValueError, NOT_CONVERTIBLE, 'mutation.data.data["' + "\u00e9" * 20 + '..."].value',
        id="update-long-key"),
    pytest.param(
        "compile_mutation", UpdateData(T, RowData({"a\nb": V(object())}), None),
        ValueError, NOT_CONVERTIBLE, 'mutation.data.data["a\\x0ab"].value', id="update-control-key"),
    pytest.param(
        "compile_mutation", DeleteData(T, Conditions([])),
        ValueError,
        "DELETE with empty WHERE conditions; pass query=None to affect all rows, or provide at least one condition",
        "mutation.query", id="delete-empty-filter"),
    pytest.param(
        "compile_mutation", InsertFromSelect(T, query(where=where(eq(F("a"), V(object()))))),
        ValueError, NOT_CONVERTIBLE, "mutation.query.where.children[0].right.value", id="insert-from-select"),
    # ---- schema mutations: columns, types, constraints, indexes -----------------
    pytest.param(
        "compile_schema_mutation",
        RegisterSchema(Schema("t", [Property("a", ScalarType.TEXT),
                                    Property("b", ArrayType(CustomType("x", {"n": Unprintable()})))])),
        RuntimeError, "no text", 'mutation.schema.properties[1].type.item_type.params["n"]',
        id="column-type-parameter"),
    pytest.param(
        "compile_schema_mutation",
        RegisterSchema(Schema("t", [Property("a", ScalarType.TEXT)],
                              constraints=[PrimaryKeyConstraint("pk", ["a"]), UniqueConstraint("u", "ab")])),
        TypeError, "'str' object cannot be converted to 'PySequence'", "mutation.schema.constraints[1].fields",
        id="schema-constraint"),
    pytest.param(
        "compile_schema_mutation",
        AddConstraint(T, ForeignKeyConstraint("fk", ["a"], SchemaReference(5), ["id"])),
        TypeError, NOT_STR.format("int"), "mutation.constraint.reference_schema.name", id="constraint-reference"),
    pytest.param(
        "compile_schema_mutation",
        AddIndex(T, Index("i", [IndexColumn("a")], parameters={"fillfactor": "7 0"})),
        INVALID,
        "Invalid value: Invalid index parameter value: '7 0' (expected letters, digits, '_', '.', or '-' only)",
        'mutation.index.parameters["fillfactor"]', id="index-parameter"),
    pytest.param(
        "compile_schema_mutation",
        AddIndex(T, Index("i", [IndexColumn("a"), IndexColumn("b", op_class="x y")])),
        INVALID,
        "Invalid value: Invalid op_class: 'x y' (expected a bare identifier matching ^[A-Za-z_][A-Za-z0-9_]*$)",
        "mutation.index.fields[1].op_class", id="index-column"),
    # ---- lock commands ----------------------------------------------------------
    pytest.param(
        "compile_lock_command",
        LockCommand([LockReference(LockIdentifier("a")), LockReference(LockIdentifier(5))]),
        TypeError, NOT_STR.format("int"), "lock.locked_objects[1].reference.key", id="lock-key"),
    pytest.param(
        "compile_lock_command", LockCommand([LockReference(5)]),
        FEATURE, "Unsupported feature: Unsupported LockReference.reference type: int",
        "lock.locked_objects[0].reference", id="lock-reference"),
    pytest.param(
        "compile_lock_command", LockCommand([]),
        INVALID, "Invalid value: LockCommand.locked_objects cannot be empty", "lock.locked_objects",
        id="lock-empty"),
]


def compile_with(generator, method, statement):
    return getattr(generator, method)(statement)


@pytest.mark.parametrize(("method", "statement", "error", "message", "place"), CASES)
def test_extraction_error_names_its_place(method, statement, error, message, place):
    with pytest.raises(error) as caught:
        compile_with(PG, method, statement)
    assert type(caught.value) is error
    assert str(caught.value) == message
    assert caught.value.__notes__ == [f"while reading {place}"]


@pytest.mark.parametrize(("method", "statement", "error", "message", "place"), CASES[:3])
def test_keyword_argument_is_named_the_same(method, statement, error, message, place):
    root = place.split(".")[0].split("[")[0]
    with pytest.raises(error) as caught:
        getattr(PG, method)(**{root: statement})
    assert caught.value.__notes__ == [f"while reading {place}"]


def test_failure_at_the_statement_itself_names_the_parameter():
    with pytest.raises(ValueError) as caught:
        PG.compile_mutation(object())
    assert str(caught.value) == "Unsupported mutation type: object"
    assert caught.value.__notes__ == ["while reading mutation"]


# ---- errors after extraction -----------------------------------------------------

LATER_ERRORS = [
    pytest.param(LITE, "compile_lock_command", LockCommand([LockReference(LockIdentifier("k"))]), FEATURE,
                 id="sqlite-lock"),
    pytest.param(PG, "compile_query", QueryStatement(SchemaReference("a\0b")), INVALID, id="nul-in-sql"),
    pytest.param(LITE, "compile_query", select(L2Distance(F("v"), V([1.0]))), FEATURE, id="sqlite-render"),
]


@pytest.mark.parametrize(("generator", "method", "statement", "error"), LATER_ERRORS)
def test_errors_after_extraction_carry_no_note(generator, method, statement, error):
    with pytest.raises(error) as caught:
        compile_with(generator, method, statement)
    assert type(caught.value) is error
    assert not hasattr(caught.value, "__notes__")


# ---- the note itself ---------------------------------------------------------------


def test_deep_nesting_gets_a_short_note():
    # RecursionError far below the top: the note keeps both ends of the path.
    statement = query(where=nested(100_000, lambda c: Conditions([c]), eq(F("a"), V(1))))
    with pytest.raises(RecursionError) as caught:
        PG.compile_query(statement)
    assert caught.value.__notes__ == [
        "while reading query.where.children[0].children[0].children[0].children"
        "...children[0].children[0].children[0].children[0]"]


def test_deep_expression_nesting_gets_a_short_note():
    statement = select(nested(100_000, lambda e: Combined(e, "+", V(1)), F("a")))
    with pytest.raises(RecursionError) as caught:
        PG.compile_query(statement)
    assert caught.value.__notes__ == [
        "while reading query.expressions[0].expression.left.left.left.left.left"
        "...left.left.left.left.left.left.left.left"]


def test_notes_of_the_host_are_kept_and_ours_follows():
    def fail():
        error = LookupError("no value yet")
        error.add_note("from the host")
        raise error

    with pytest.raises(LookupError) as caught:
        PG.compile_query(select(LazyValue(fail)))
    assert caught.value.__notes__ == ["from the host", "while reading query.expressions[0].expression.value"]


@pytest.mark.parametrize(("method", "make_statement", "place"), [
    ("compile_query", lambda value: select(value), "query.expressions[0].expression.value"),
    ("compile_mutation", lambda value: UpdateData(T, RowData({"\u00e9t\u00e9": value}), None),
     'mutation.data.data["\u00e9t\u00e9"].value'),
])
def test_an_exception_raised_again_is_not_noted_twice(method, make_statement, place):
    error = LookupError("always the same")

    def fail():
        raise error

    statement = make_statement(LazyValue(fail))
    for _ in range(3):
        with pytest.raises(LookupError) as caught:
            compile_with(PG, method, statement)
        assert caught.value is error
    assert error.__notes__ == [f"while reading {place}"]


class NotesNotAList(Exception):
    pass


class RefusesNotes(Exception):
    def add_note(self, note):
        raise MemoryError("no room for notes")


@pytest.mark.parametrize("make", [
    pytest.param(lambda: _with_notes(NotesNotAList("kept"), ("theirs",)), id="notes-not-a-list"),
    pytest.param(lambda: RefusesNotes("kept"), id="add-note-raises"),
])
def test_exception_is_kept_when_the_note_cannot_be_added(make):
    error = make()
    notes_before = getattr(error, "__notes__", None)

    def fail():
        raise error

    with pytest.raises(type(error)) as caught:
        PG.compile_query(select(LazyValue(fail)))
    assert caught.value is error
    assert str(error) == "kept"
    assert getattr(error, "__notes__", None) == notes_before
    assert error.__context__ is None


def _with_notes(error, notes):
    error.__notes__ = notes
    return error


# ---- no state carried between calls -------------------------------------------------

GOOD = [
    ("compile_query", query(where=where(eq(F("a"), V(1)), eq(F("b"), V("x"))), limit=Limit(5, 2))),
    ("compile_mutation", InsertData(T, [RowData({"a": V(1), "b": V(2)}), RowData({"b": V(3), "a": V(4)})])),
    ("compile_schema_mutation", AddIndex(T, Index("i", [IndexColumn("a")], parameters={"fillfactor": "70"}))),
    ("compile_lock_command", LockCommand([LockReference(LockIdentifier("k"))])),
]


def test_failures_leave_nothing_behind():
    before = [compile_with(PG, method, statement) for method, statement in GOOD]
    deep = query(where=nested(100_000, lambda c: Conditions([c]), eq(F("a"), V(1))))
    shallow = query(expressions=[SelectExpression(F("a"), None)])
    for method, statement, error, _, place in (case.values for case in CASES):
        with pytest.raises(error):
            compile_with(PG, method, statement)
        with pytest.raises(RecursionError):
            PG.compile_query(deep)
        # The path of the next failure starts afresh.
        with pytest.raises(TypeError) as caught:
            PG.compile_query(shallow)
        assert caught.value.__notes__ == ["while reading query.expressions[0].alias"]
    assert [compile_with(PG, method, statement) for method, statement in GOOD] == before


def test_compile_call_made_by_host_code():
    inner = query(where=where(eq(F("a"), V(object()))))
    inner_notes = []

    def swallow():
        try:
            PG.compile_query(inner)
        except ValueError as error:
            inner_notes.extend(error.__notes__)
        return 1

    def propagate():
        PG.compile_query(inner)

    # The inner call's failure is its own; the outer call then fails on its own.
    outer = query(expressions=[SelectExpression(LazyValue(swallow), "a"), SelectExpression(F("b"), None)])
    with pytest.raises(TypeError) as caught:
        PG.compile_query(outer)
    assert inner_notes == ["while reading query.where.children[0].right.value"]
    assert caught.value.__notes__ == ["while reading query.expressions[1].alias"]

    # An inner failure passing through the outer call keeps its one note.
    with pytest.raises(ValueError) as caught:
        PG.compile_query(select(V(1), LazyValue(propagate)))
    assert caught.value.__notes__ == ["while reading query.where.children[0].right.value"]


def test_each_thread_records_its_own_place():
    statements = {
        "a": (query(where=where(eq(F("a"), V(object())))), "query.where.children[0].right.value"),
        "b": (query(expressions=[SelectExpression(F("b"), None)]), "query.expressions[0].alias"),
    }
    seen = {key: set() for key in statements}

    def run(key):
        statement, _ = statements[key]
        for _ in range(300):
            try:
                PG.compile_query(statement)
            except (ValueError, TypeError) as error:
                seen[key].add(tuple(error.__notes__))

    threads = [threading.Thread(target=run, args=(key,)) for key in statements for _ in range(2)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert seen == {key: {(f"while reading {place}",)} for key, (_, place) in statements.items()}
