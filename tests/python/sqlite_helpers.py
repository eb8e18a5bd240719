"""Shorthands for the SQLite tests: the SQLite generator, builders for host
statements, the exact-refusal check, and in-memory SQLite databases (apsw)
that prepare or run what the generator compiles."""

import json
import re

import apsw
import pytest

import _sql_core
from orvane_core.common.conditions import Condition, Conditions, FieldLookup, FilterConnector
from orvane_core.common.data_models import JsonValue
from orvane_core.common.enums import ScalarType
from orvane_core.common.expressions import (
    FieldReference,
    FieldReferenceExpression,
    SelectExpression,
    Value,
)
from orvane_core.common.queries import QueryStatement, SchemaReference

LITE = _sql_core.SqlGenerator("sqlite")
FEATURE = _sql_core.UnsupportedFeatureError
L = FieldLookup


# --- Statement builders --------------------------------------------------------------


def F(path, table="", output_type=None):
    """A column used as a value; dotted text is a path into a JSON column."""
    return FieldReferenceExpression(FieldReference(path, table), output_type)


def V(value, output_type=None):
    return Value(value, output_type)


def J(value):
    """A JSONB constant."""
    return Value(value, ScalarType.JSONB)


def C(left, lookup, right, negate=False):
    return Condition(left, lookup, right, negate)


def where(*children, any_of=False, negated=False):
    return Conditions(list(children), FilterConnector.OR if any_of else FilterConnector.AND, negated)


def T(name="t", alias=None, namespace=None):
    return SchemaReference(name, alias, namespace)


def Q(table="t", **clauses):
    return QueryStatement(T(table) if isinstance(table, str) else table, **clauses)


def sel(expression, alias="x"):
    return SelectExpression(expression, alias)


# --- Compiling -------------------------------------------------------------------------


def select_sql(expression):
    """(SQL of `expression` as the one select item, parameters)."""
    sql, params = LITE.compile_query(Q(only=[], expressions=[sel(expression)]))
    head, tail = "SELECT ", ' AS "x" FROM "t"'
    assert sql.startswith(head) and sql.endswith(tail), sql
    return sql[len(head):-len(tail)], params


def where_sql(conditions):
    """(SQL after WHERE for `conditions`, parameters)."""
    sql, params = LITE.compile_query(Q(where=conditions))
    head = 'SELECT * FROM "t" WHERE '
    assert sql.startswith(head), sql
    return sql[len(head):], params


def expect_feature(message, compile_method, statement):
    """compile_method(statement) raises exactly UnsupportedFeatureError with
    "Unsupported feature: " + message."""
    with pytest.raises(FEATURE) as caught:
        compile_method(statement)
    assert type(caught.value) is FEATURE
    assert caught.value.args == ("Unsupported feature: " + message,)


# --- Real SQLite -------------------------------------------------------------------------


def bind(params):
    """Parameters as SQLite binds them: JSON documents as their JSON text."""
    return [json.dumps(p.value) if isinstance(p, JsonValue) else p for p in params]


def _regexp(pattern, text):
    """SQLite has no REGEXP of its own; this one knows the (?i) prefix."""
    return None if text is None else int(re.search(pattern, str(text)) is not None)


def connect():
    """An empty in-memory SQLite with the schema "app" attached and REGEXP."""
    db = apsw.Connection(":memory:")
    db.execute("ATTACH DATABASE ':memory:' AS \"app\"")
    db.create_scalar_function("regexp", _regexp, 2)
    return db


# Every table the statement tests name, each with every column they name.
COLUMNS = ["id", "a", "b", "c", "d", "e", "f", "g", "n", "x", "age", "name", "other", "data"]
TABLES = ["t", "o", "p", "s", "a", "b", "app.t", "app.o"]
_prepared = None


def assert_sqlite_accepts(sql, params):
    """SQLite compiles `sql` with exactly `params` bound (nothing is run)."""
    global _prepared
    if _prepared is None:
        _prepared = connect()
        for table in TABLES:
            name = ".".join(f'"{part}"' for part in table.split("."))
            _prepared.execute(f"CREATE TABLE {name} ({', '.join(COLUMNS)}, UNIQUE (a))")
    _prepared.execute("EXPLAIN " + sql, bind(params)).fetchall()


class Lite:
    """A fresh in-memory SQLite driven through the SQLite generator."""

    def __init__(self):
        self.db = connect()

    def schema(self, mutation):
        for sql, params in LITE.compile_schema_mutation(mutation):
            self.db.execute(sql, params)

    def mutate(self, mutation):
        sql, params = LITE.compile_mutation(mutation)
        return self.db.execute(sql, bind(params)).fetchall()

    def query(self, query):
        sql, params = LITE.compile_query(query)
        return self.db.execute(sql, bind(params)).fetchall()

    def ids(self, table, conditions):
        """The ids of the rows of `table` that `conditions` select, sorted."""
        rows = self.query(Q(table, only=[FieldReference("id")], where=conditions))
        return sorted(row[0] for row in rows)
