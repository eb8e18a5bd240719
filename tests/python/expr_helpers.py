"""Shorthands for the expression and condition tests: build a statement
around one expression or filter, compile it for PostgreSQL with "$n"
placeholders and return the part of the SQL under test."""

import pytest

import _sql_core
from orvane_core.common.conditions import Condition, Conditions, FieldLookup
from orvane_core.common.expressions import (
    FieldReference,
    FieldReferenceExpression,
    SelectExpression,
    Value,
)
from orvane_core.common.queries import QueryStatement, SchemaReference, SubQueryStatement

PG = _sql_core.SqlGenerator("postgresql", param_style="dollar")


def F(path, table_name="", output_type=None, namespace=None):
    """A column (dotted text: a JSON path) used as a value."""
    return FieldReferenceExpression(FieldReference(path, table_name, namespace), output_type)


def V(value, output_type=None):
    return Value(value, output_type)


def eq(left, right):
    return Condition(left, FieldLookup.EQ, right)


def where(*children, **options):
    return Conditions(list(children), **options)


def subquery(table="o", **clauses):
    return SubQueryStatement(QueryStatement(SchemaReference(table), **clauses), "s")


def compile_expr(expr):
    """(SQL of `expr` as a select item, parameters)."""
    sql, params = PG.compile_query(
        QueryStatement(SchemaReference("t"), only=[], expressions=[SelectExpression(expr, "x")])
    )
    head, tail = "SELECT ", ' AS "x" FROM "t"'
    assert sql.startswith(head) and sql.endswith(tail), sql
    return sql[len(head) : -len(tail)], params


def compile_where(conditions):
    """(SQL after WHERE for `conditions`, parameters)."""
    sql, params = PG.compile_query(QueryStatement(SchemaReference("t"), where=conditions))
    head = 'SELECT * FROM "t" WHERE'
    assert sql.startswith(head), sql
    return sql[len(head) :].lstrip(), params


def nested(depth, wrap, leaf):
    """`leaf` wrapped `depth` times by `wrap`, built without recursion."""
    node = leaf
    for _ in range(depth):
        node = wrap(node)
    return node


def assert_raises(error, message, call, *args):
    """`call(*args)` raises exactly `error`. Our own ValueError and TypeError
    texts must match `message` in full; the interpreter's errors (attribute
    reads, conversions) need only contain it."""
    with pytest.raises(error) as info:
        call(*args)
    assert type(info.value) is error
    if error in (ValueError, TypeError):
        assert str(info.value) == message
    else:
        assert message in str(info.value)


def recorder(class_name, **attrs):
    """An object whose type is named `class_name`, serving `attrs`, and the
    list in which it logs the attribute names read from it."""
    log = []

    def __getattr__(self, name):
        log.append(name)
        if name not in attrs:
            raise AttributeError(name)
        return attrs[name]

    return type(class_name, (), {"__getattr__": __getattr__})(), log
