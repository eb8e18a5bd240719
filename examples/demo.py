"""End-to-end demo: a few realistic statements written with the host
statement classes, compiled for PostgreSQL, with the SQL and parameters
printed.

Run with `make demo` (or PYTHONPATH=build/python:host python examples/demo.py
after `make build`).
"""

from datetime import date
from decimal import Decimal

import _sql_core
from orvane_core.common.conditions import Condition, Conditions, FieldLookup
from orvane_core.common.expressions import (
    Combined,
    Count,
    FieldReference,
    FieldReferenceExpression,
    Now,
    SelectExpression,
    Sum,
    Value,
)
from orvane_core.common.mutations import (
    ConflictAction,
    DeleteData,
    InsertData,
    OnConflict,
    RowData,
    UpdateData,
)
from orvane_core.common.queries import (
    GroupBy,
    JoinQuery,
    JoinType,
    Limit,
    OrderBy,
    OrderDirection,
    QueryStatement,
    SchemaReference,
)


def col(name, table=""):
    """A column used as a value."""
    return FieldReferenceExpression(FieldReference(name, table))


def cond(left, lookup, right):
    return Condition(left, lookup, right)


def all_of(*children):
    return Conditions(list(children))


# Revenue per customer in Sweden since the start of the year: the ten best
# customers with more than two paid orders.
top_customers = QueryStatement(
    SchemaReference("orders", alias="o", namespace="shop"),
    only=[FieldReference("id", "c"), FieldReference("name", "c")],
    expressions=[
        SelectExpression(Count(), "order_count"),
        SelectExpression(Sum(col("total", "o")), "revenue"),
    ],
    joins=[
        JoinQuery(
            SchemaReference("customers", alias="c", namespace="shop"),
            JoinType.INNER,
            all_of(cond(col("customer_id", "o"), FieldLookup.EQ, col("id", "c"))),
        )
    ],
    where=all_of(
        cond(col("country", "c"), FieldLookup.EQ, Value("SE")),
        cond(col("status", "o"), FieldLookup.IN, Value(["paid", "shipped"])),
        cond(col("created_at", "o"), FieldLookup.GTE, Value(date(2024, 1, 1))),
    ),
    group_by=[GroupBy(col("id", "c")), GroupBy(col("name", "c"))],
    having=all_of(cond(Count(), FieldLookup.GT, Value(2))),
    order_by=[OrderBy(col("revenue"), OrderDirection.DESC)],
    limit=Limit(10),
)

# Upsert two products by SKU, refreshing price and stock, and get their ids.
upsert_products = InsertData(
    SchemaReference("products", namespace="shop"),
    [
        RowData({"sku": Value("TEA-001"), "name": Value("Green tea"),
                 "price": Value(Decimal("4.50")), "stock": Value(120)}),
        # Same columns in another order: lined up with the first row.
        RowData({"name": Value("Black tea"), "sku": Value("TEA-002"),
                 "stock": Value(80), "price": Value(Decimal("3.90"))}),
    ],
    on_conflict=OnConflict(
        [FieldReference("sku")],
        ConflictAction.UPDATE,
        update_fields=[FieldReference("price"), FieldReference("stock")],
    ),
    returning=[FieldReference("id"), FieldReference("sku")],
)

# Mark an order shipped and bump its revision.
ship_order = UpdateData(
    SchemaReference("orders", namespace="shop"),
    RowData({
        "status": Value("shipped"),
        "shipped_at": Now(),
        "revision": Combined(col("revision"), "+", Value(1)),
    }),
    all_of(cond(col("id"), FieldLookup.EQ, Value(1042)), cond(col("status"), FieldLookup.EQ, Value("paid"))),
    returning=[FieldReference("id"), FieldReference("revision")],
)

# Drop abandoned carts older than the cut-off.
purge_carts = DeleteData(
    SchemaReference("carts", namespace="shop"),
    all_of(
        cond(col("checked_out"), FieldLookup.ISNULL, Value(True)),
        cond(col("updated_at"), FieldLookup.LT, Value(date(2024, 6, 1))),
    ),
)


def show(title, generator, compile_method, statement):
    sql, params = getattr(generator, compile_method)(statement)
    print(f"-- {title} [{generator.param_style}]")
    print(sql)
    print(f"params: {params!r}")
    print()


def main():
    dollar = _sql_core.SqlGenerator("postgresql", param_style="dollar")
    fmt = _sql_core.SqlGenerator("postgresql", param_style="format")
    show("Top customers", dollar, "compile_query", top_customers)
    show("Upsert products", dollar, "compile_mutation", upsert_products)
    show("Ship an order", dollar, "compile_mutation", ship_order)
    show("Purge abandoned carts", dollar, "compile_mutation", purge_carts)
    show("Top customers", fmt, "compile_query", top_customers)


if __name__ == "__main__":
    main()
