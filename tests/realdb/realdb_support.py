"""Shorthands for writing host statements by hand, and the per-target
parametrization with known faults marked."""

import json

import pytest

from orvane_core.common.conditions import Condition, Conditions, FieldLookup, FilterConnector
from orvane_core.common.enums import ScalarType
from orvane_core.common.expressions import (
    FieldReference,
    FieldReferenceExpression,
    SelectExpression,
    Value,
)
from orvane_core.common.mutations import InsertData, RowData
from orvane_core.common.queries import OrderBy, OrderDirection, QueryStatement, SchemaReference
from orvane_core.common.schema import Property, RegisterSchema, Schema

L = FieldLookup

PG_TARGETS = ["pg-format", "pg-dollar"]
TARGETS = [*PG_TARGETS, "sqlite"]


def F(path, table="", output_type=None):
    """A column used as a value; dotted text is a path into a JSON column."""
    return FieldReferenceExpression(FieldReference(path, table), output_type)


def V(value, output_type=None):
    return Value(value, output_type)


def J(value):
    """A JSONB constant."""
    return Value(value, ScalarType.JSONB)


def T(name, alias=None, namespace=None):
    return SchemaReference(name, alias, namespace)


def Q(table, **clauses):
    return QueryStatement(T(table) if isinstance(table, str) else table, **clauses)


def C(left, lookup, right, negate=False):
    return Condition(left, lookup, right, negate)


def where(*children, any_of=False, negated=False):
    connector = FilterConnector.OR if any_of else FilterConnector.AND
    return Conditions(list(children), connector, negated)


def eq(left, right):
    return C(left, L.EQ, right)


def sel(expression, alias):
    return SelectExpression(expression, alias)


def asc(expression):
    return OrderBy(expression, OrderDirection.ASC)


def desc(expression):
    return OrderBy(expression, OrderDirection.DESC)


def fields(*names, table=""):
    return [FieldReference(name, table) for name in names]


def rows(*dicts):
    return [RowData(dict(d)) for d in dicts]


def insert(table, *dicts, **options):
    """INSERT of rows given as dicts of plain constants (or expressions)."""
    return InsertData(
        T(table) if isinstance(table, str) else table,
        [RowData({k: v if _is_expr(v) else V(v) for k, v in d.items()}) for d in dicts],
        **options,
    )


def _is_expr(value):
    return type(value).__module__.startswith("orvane_core")


def prop(name, type_, **options):
    return Property(name, type_, **options)


def table(name, properties, constraints=None, indexes=None, namespace=None):
    return RegisterSchema(Schema(name, properties, namespace, constraints, indexes))


def ids(sql_rows):
    """The first column of every row, sorted."""
    return sorted(row[0] for row in sql_rows)


def as_json(value):
    """A JSON value read back from any driver, as Python data: psycopg decodes
    json/jsonb itself, asyncpg and SQLite return JSON text. Text that is not
    JSON stays text."""
    if isinstance(value, (str, bytes)):
        try:
            return json.loads(value)
        except ValueError:
            return value
    return value


def targets(names=TARGETS, fixture="db", **xfails):
    """Parametrizes `fixture` (`db`, or `pg` for PostgreSQL only) over the
    targets `names`, marking the targets named in `xfails` (with "-" written
    "_") as strict expected failures with the given reason."""
    params = []
    for name in names:
        reason = xfails.get(name.replace("-", "_"))
        marks = [pytest.mark.xfail(strict=True, reason=reason)] if reason else []
        params.append(pytest.param(name, marks=marks, id=name))
    return pytest.mark.parametrize(fixture, params, indirect=True)


def pg_targets(**xfails):
    """PostgreSQL targets for the `pg` fixture, with expected failures."""
    return targets(PG_TARGETS, "pg", **xfails)
