"""Data mutations through compile_mutation on PostgreSQL in every parameter
style: inserts from rows and from queries (row alignment, ON CONFLICT,
RETURNING, CTEs), updates and deletes with their refusal of empty filters,
and the errors of malformed mutation objects."""

from types import SimpleNamespace

import pytest

from expr_helpers import F, V, eq, where
from orvane_core.common.conditions import Conditions
from orvane_core.common.expressions import Combined, FieldReference, Now, SelectExpression
from orvane_core.common.mutations import (
    ConflictAction,
    DeleteData,
    InsertData,
    InsertFromSelect,
    OnConflict,
    RowData,
    UpdateData,
)
from orvane_core.common.queries import CTE, QueryStatement, SchemaReference, SubQueryStatement
from style_helpers import STYLES, assert_raises_exactly, generator, in_style

USERS = SchemaReference("users")


def rows(*dicts):
    return [RowData(dict(d)) for d in dicts]


def compile_in(style, mutation):
    return generator(style).compile_mutation(mutation)


def conflict(*fields, action=ConflictAction.NOTHING, update_fields=None, where=None):
    return OnConflict([FieldReference(f) for f in fields], action, update_fields, where)


CTES = [CTE("src", QueryStatement(SchemaReference("staging"), where=where(eq(F("ok"), V(True)))))]
CTE_SQL = 'WITH "src" AS (SELECT * FROM "staging" WHERE "ok" = $1) '

CASES = [
    # --- INSERT ... VALUES ---
    pytest.param(InsertData(SchemaReference("users", "u", "app"), rows({"email": V("a@x"), "n": V(1)})),
                 'INSERT INTO "app"."users" ("email", "n") VALUES ($1, $2)', ["a@x", 1],
                 id="insert-one-row"),
    pytest.param(InsertData(USERS, rows({"a": V(1), "b": V(2)}, {"b": V(3), "a": V(4)},
                                        {"a": V(5), "b": Now()})),
                 'INSERT INTO "users" ("a", "b") VALUES ($1, $2), ($3, $4), ($5, now())',
                 [1, 2, 4, 3, 5], id="insert-rows-reordered-to-first-row"),
    pytest.param(InsertData(USERS, rows({"email": V("a@x")}), on_conflict=conflict("email")),
                 'INSERT INTO "users" ("email") VALUES ($1) ON CONFLICT ("email") DO NOTHING',
                 ["a@x"], id="on-conflict-do-nothing"),
    pytest.param(
        InsertData(USERS, rows({"email": V("a@x"), "name": V("A")}),
                   on_conflict=conflict("email", action=ConflictAction.UPDATE)),
        'INSERT INTO "users" ("email", "name") VALUES ($1, $2) ON CONFLICT ("email")'
        ' DO UPDATE SET "email" = "excluded"."email", "name" = "excluded"."name"', ["a@x", "A"],
        id="on-conflict-update-every-inserted-column"),
    pytest.param(
        InsertData(USERS, rows({"org": V(1), "email": V("a@x"), "name": V("A")}),
                   on_conflict=conflict("org", "email", action=ConflictAction.UPDATE,
                                        update_fields=[FieldReference("name", "users"),
                                                       FieldReference("data.a")],
                                        where=where(eq(F("active"), V(True))))),
        'INSERT INTO "users" ("org", "email", "name") VALUES ($1, $2, $3) ON CONFLICT ("org", "email")'
        ' WHERE "active" = $4 DO UPDATE SET "name" = "excluded"."name", "data" = "excluded"."data"',
        [1, "a@x", "A", True], id="on-conflict-update-fields-and-target-predicate"),
    # Updating no column changes nothing; an empty SET list would not parse.
    pytest.param(InsertData(USERS, rows({"a": V(1)}),
                            on_conflict=conflict("a", action=ConflictAction.UPDATE, update_fields=[])),
                 'INSERT INTO "users" ("a") VALUES ($1) ON CONFLICT ("a") DO NOTHING', [1],
                 id="on-conflict-update-no-fields"),
    pytest.param(
        InsertData(USERS, rows({"a": V(1)}),
                   returning=[FieldReference("id"), FieldReference("*", "users"),
                              SelectExpression(Combined(F("a"), "+", V(1)), "next")]),
        'INSERT INTO "users" ("a") VALUES ($1) RETURNING "id", "users".*, "a" + $2 AS "next"',
        [1, 1], id="insert-returning"),
    pytest.param(InsertData(USERS, rows({"a": V(1)}), returning=[FieldReference("*")]),
                 'INSERT INTO "users" ("a") VALUES ($1) RETURNING *', [1], id="returning-star"),
    pytest.param(InsertData(USERS, rows({"a": V(1)}), returning=[]),
                 'INSERT INTO "users" ("a") VALUES ($1)', [1], id="empty-returning"),
    pytest.param(InsertData(USERS, rows({"a": V(2)}), ctes=CTES),
                 CTE_SQL + 'INSERT INTO "users" ("a") VALUES ($2)', [True, 2], id="insert-cte"),
    pytest.param(InsertData(USERS, rows({"a": V(2)}), ctes=[]),
                 'INSERT INTO "users" ("a") VALUES ($1)', [2], id="insert-empty-ctes"),
    # --- INSERT ... SELECT ---
    pytest.param(
        InsertFromSelect(USERS, QueryStatement(SchemaReference("staging"), where=where(eq(F("ok"), V(1)))),
                         [FieldReference("id", "staging"), FieldReference("data.name")],
                         returning=[FieldReference("id")]),
        'INSERT INTO "users" ("id", "data") SELECT * FROM "staging" WHERE "ok" = $1 RETURNING "id"',
        [1], id="insert-from-select"),
    pytest.param(InsertFromSelect(USERS, QueryStatement(SchemaReference("s"))),
                 'INSERT INTO "users" SELECT * FROM "s"', [], id="insert-from-select-no-columns"),
    pytest.param(InsertFromSelect(USERS, QueryStatement(SchemaReference("s")), []),
                 'INSERT INTO "users" SELECT * FROM "s"', [], id="insert-from-select-empty-columns"),
    # --- UPDATE ---
    pytest.param(
        UpdateData(SchemaReference("users", "u"), RowData({"name": V("B"), "visits": Combined(F("visits"), "+", V(1))}),
                   where(eq(F("id", "u"), V(7))), returning=[FieldReference("id", "u")]),
        'UPDATE "users" AS "u" SET "name" = $1, "visits" = "visits" + $2 WHERE "u"."id" = $3'
        ' RETURNING "u"."id"', ["B", 1, 7], id="update"),
    pytest.param(UpdateData(USERS, RowData({"active": V(False)}), None),
                 'UPDATE "users" SET "active" = $1', [False], id="update-every-row"),
    pytest.param(
        UpdateData(SchemaReference("users", "u"), RowData({"org_name": F("name", "o")}),
                   where(eq(F("org_id", "u"), F("id", "o"))),
                   from_tables=[SchemaReference("orgs", "o"),
                                SubQueryStatement(QueryStatement(SchemaReference("x")), "x")]),
        'UPDATE "users" AS "u" SET "org_name" = "o"."name" FROM "orgs" AS "o",'
        ' (SELECT * FROM "x") AS "x" WHERE "u"."org_id" = "o"."id"', [], id="update-from"),
    pytest.param(UpdateData(USERS, RowData({"a": V(1)}), None, from_tables=[], returning=[]),
                 'UPDATE "users" SET "a" = $1', [1], id="update-empty-from"),
    pytest.param(UpdateData(USERS, RowData({"a": V(2)}), where(eq(F("b"), V(3))), ctes=CTES),
                 CTE_SQL + 'UPDATE "users" SET "a" = $2 WHERE "b" = $3', [True, 2, 3], id="update-cte"),
    # --- DELETE ---
    pytest.param(DeleteData(USERS, where(eq(F("id"), V(3))), returning=[FieldReference("*")]),
                 'DELETE FROM "users" WHERE "id" = $1 RETURNING *', [3], id="delete"),
    pytest.param(DeleteData(SchemaReference("users", "u", "app"), None),
                 'DELETE FROM "app"."users" AS "u"', [], id="delete-every-row"),
    pytest.param(DeleteData(USERS, where(where(eq(F("id"), V(3))))),
                 'DELETE FROM "users" WHERE ("id" = $1)', [3], id="delete-nested-condition"),
    pytest.param(DeleteData(USERS, where(eq(F("id"), V(4))), ctes=CTES),
                 CTE_SQL + 'DELETE FROM "users" WHERE "id" = $2', [True, 4], id="delete-cte"),
]


@pytest.mark.parametrize("style", STYLES)
@pytest.mark.parametrize(("mutation", "sql", "params"), CASES)
def test_compile_mutation(style, mutation, sql, params):
    assert compile_in(style, mutation) == (in_style(sql, style), params)


# --- errors -------------------------------------------------------------------------

SHARE = "; all rows in a multi-row INSERT must share the same columns"
EMPTY_FILTER = ("{} with empty WHERE conditions; pass query=None to affect all rows,"
                " or provide at least one condition")


class MyInsert(InsertData):
    pass


ERRORS = [
    (QueryStatement(USERS), ValueError, "Unsupported mutation type: QueryStatement"),
    (MyInsert(USERS, rows({"a": V(1)})), ValueError, "Unsupported mutation type: MyInsert"),
    (None, ValueError, "Unsupported mutation type: NoneType"),
    (InsertData(USERS, []), ValueError, "INSERT requires at least one row"),
    (InsertData(USERS, rows({"a": V(1)}, {"a": V(2), "b": V(3)})), ValueError,
     'INSERT row 1 has columns ["a", "b"] that differ from the first row\'s columns ["a"]' + SHARE),
    (InsertData(USERS, rows({"a": V(1), "b": V(2)}, {"a": V(3), "b": V(4)}, {'x"y': V(5)})),
     ValueError,
     'INSERT row 2 has columns ["x\\"y"] that differ from the first row\'s columns ["a", "b"]' + SHARE),
    (InsertData(USERS, rows({"a": V(1), "b": V(2)}, {"a": V(3), "c": V(4)})), ValueError,
     "INSERT row 1 is missing column 'b' present in the first row" + SHARE),
    (UpdateData(USERS, RowData({"a": V(1)}), Conditions()), ValueError, EMPTY_FILTER.format("UPDATE")),
    (DeleteData(USERS, Conditions()), ValueError, EMPTY_FILTER.format("DELETE")),
    (DeleteData(USERS, where(where(), where(where(), negated=True))), ValueError,
     EMPTY_FILTER.format("DELETE")),
    (InsertData(USERS, rows({"a": V(1)}), on_conflict=conflict("a", action=SimpleNamespace(value="NOTHING"))),
     ValueError, "Unknown conflict action: 'NOTHING'"),
    # The action is judged only after every attribute of the clause was read.
    (InsertData(USERS, rows({"a": V(1)}),
                on_conflict=conflict("a", action=SimpleNamespace(value="x"), where=Conditions(()))),
     TypeError, "'tuple' object cannot be converted to 'PyList'"),
    (DeleteData(USERS, None, returning=["id"]), TypeError, "Unsupported returning item type: str"),
    (InsertData(USERS, rows({"a": V(1)}), returning=[F("id")]), TypeError,
     "Unsupported returning item type: FieldReferenceExpression"),
    # Lists and dicts must be exactly that.
    (InsertData(USERS, (RowData({"a": V(1)}),)), TypeError, "'tuple' object cannot be converted to 'PyList'"),
    (InsertData(USERS, [RowData([("a", V(1))])]), TypeError, "'list' object cannot be converted to 'PyDict'"),
    (UpdateData(USERS, RowData(None), None), TypeError, "'NoneType' object cannot be converted to 'PyDict'"),
    (InsertData(USERS, rows({"a": V(1)}), on_conflict=OnConflict(FieldReference("a"))), TypeError,
     "'FieldReference' object cannot be converted to 'PyList'"),
    (InsertData(USERS, rows({"a": V(1)}), on_conflict=conflict("a", update_fields="a")), TypeError,
     "'str' object cannot be converted to 'PyList'"),
    (UpdateData(USERS, RowData({"a": V(1)}), None, from_tables=USERS), TypeError,
     "'SchemaReference' object cannot be converted to 'PyList'"),
    (DeleteData(USERS, None, returning=FieldReference("id")), TypeError,
     "'FieldReference' object cannot be converted to 'PyList'"),
    (DeleteData(USERS, None, ctes=CTES[0]), TypeError, "'CTE' object cannot be converted to 'PyList'"),
    (InsertFromSelect(USERS, QueryStatement(USERS), FieldReference("a")), TypeError,
     "'FieldReference' object cannot be converted to 'PyList'"),
    (InsertData(USERS, [RowData({1: V(1)})]), TypeError, "'int' object cannot be converted to 'PyString'"),
    # Readers shared with queries and expressions report their own errors.
    (InsertData(USERS, rows({"a": 1})), ValueError, "Unsupported expression type: int"),
    (UpdateData(USERS, RowData({"a": V(1)}), None, from_tables=[QueryStatement(USERS)]), ValueError,
     "Unsupported table source type: QueryStatement"),
    (InsertFromSelect(USERS, QueryStatement(None)), ValueError, "Unsupported table source type: NoneType"),
]


@pytest.mark.parametrize(("mutation", "error", "message"), ERRORS)
def test_mutation_errors(mutation, error, message):
    assert_raises_exactly(error, message, compile_in, "dollar", mutation)


def test_missing_attribute_raises_attribute_error():
    with pytest.raises(AttributeError):
        compile_in("dollar", DeleteData.__new__(DeleteData))
