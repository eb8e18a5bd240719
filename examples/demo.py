"""End-to-end demo: a few realistic statements written with the host
statement classes, compiled for PostgreSQL with the SQL and parameters
printed, then compiled for SQLite and run against an in-memory database.

Run with `make demo` (or PYTHONPATH=build/python:host python examples/demo.py
after `make build`).
"""

from datetime import date
from decimal import Decimal

import apsw

import _sql_core
from orvane_core.common.locks import LockCommand, LockIdentifier, LockReference, LockScope
from orvane_core.common.schema import (
    CheckConstraint,
    ForeignKeyConstraint,
    Index,
    IndexColumn,
    PrimaryKeyConstraint,
    Property,
    ReferentialAction,
    RegisterSchema,
    Schema,
    ScalarType,
    UniqueConstraint,
)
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
    all_of(cond(col("id"), FieldLookup.EQ, Value(4)), cond(col("status"), FieldLookup.EQ, Value("paid"))),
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


# The tables the statements above work on.
def table(name, properties, **definition):
    return RegisterSchema(Schema(name, properties, namespace="shop", **definition))


SHOP = SchemaReference("customers", namespace="shop")
tables = [
    table("customers", [
        Property("id", ScalarType.BIGINT, required=True, identity=True),
        Property("name", ScalarType.TEXT, required=True),
        Property("country", ScalarType.TEXT, required=True),
    ], constraints=[PrimaryKeyConstraint("customers_pkey", ["id"])]),
    table("orders", [
        Property("id", ScalarType.BIGINT, required=True, identity=True),
        Property("customer_id", ScalarType.BIGINT, required=True),
        Property("status", ScalarType.TEXT, required=True, default=Value("new")),
        Property("total", ScalarType.NUMERIC, required=True),
        Property("created_at", ScalarType.DATE, required=True),
        Property("shipped_at", ScalarType.TIMESTAMPTZ),
        Property("revision", ScalarType.INTEGER, required=True, default=Value(0)),
    ], constraints=[
        PrimaryKeyConstraint("orders_pkey", ["id"]),
        ForeignKeyConstraint("orders_customer_fkey", ["customer_id"], SHOP, ["id"],
                             on_delete=ReferentialAction.CASCADE),
        CheckConstraint("orders_total_check", all_of(cond(col("total"), FieldLookup.GTE, Value(0)))),
    ], indexes=[Index("orders_customer_idx", [IndexColumn("customer_id")])]),
    table("products", [
        Property("id", ScalarType.BIGINT, required=True, identity=True),
        Property("sku", ScalarType.TEXT, required=True),
        Property("name", ScalarType.TEXT, required=True),
        Property("price", ScalarType.NUMERIC, required=True),
        Property("stock", ScalarType.INTEGER, required=True),
    ], constraints=[PrimaryKeyConstraint("products_pkey", ["id"]),
                    UniqueConstraint("products_sku_key", ["sku"])]),
    table("carts", [
        Property("id", ScalarType.BIGINT, required=True, identity=True),
        Property("checked_out", ScalarType.TIMESTAMPTZ),
        Property("updated_at", ScalarType.DATE, required=True),
    ], constraints=[PrimaryKeyConstraint("carts_pkey", ["id"])]),
]

# Serialise stock changes: a table lock, and an advisory lock on a key.
lock_orders = LockCommand([LockReference(SchemaReference("orders", namespace="shop"))])
lock_checkout = LockCommand([LockReference(LockIdentifier("checkout:1042"))], scope=LockScope.SESSION)

# Some rows for the SQLite run.
seed = [
    InsertData(SchemaReference("customers", namespace="shop"), [
        RowData({"name": Value(name), "country": Value(country)})
        for name, country in [("Astrid", "SE"), ("Bjorn", "SE"), ("Chiara", "IT")]
    ]),
    InsertData(SchemaReference("orders", namespace="shop"), [
        RowData({"customer_id": Value(customer), "status": Value(status),
                 "total": Value(Decimal(total)), "created_at": Value(day)})
        for customer, status, total, day in [
            (1, "paid", "120.00", date(2024, 2, 1)), (1, "shipped", "80.50", date(2024, 3, 9)),
            (1, "paid", "15.00", date(2024, 4, 2)), (2, "paid", "300.00", date(2024, 1, 20)),
            (2, "paid", "10.00", date(2024, 5, 5)), (2, "new", "99.00", date(2024, 5, 6)),
            (2, "shipped", "42.00", date(2024, 6, 1)), (3, "paid", "999.00", date(2024, 2, 2)),
        ]
    ]),
    InsertData(SchemaReference("carts", namespace="shop"), [
        RowData({"checked_out": Value(None), "updated_at": Value(day)})
        for day in [date(2024, 3, 1), date(2024, 7, 1)]
    ]),
]


def show(title, generator, compile_method, statement):
    sql, params = getattr(generator, compile_method)(statement)
    print(f"-- {title} [{generator.param_style}]")
    print(sql)
    print(f"params: {params!r}")
    print()


def show_schema(title, generator, statement):
    print(f"-- {title} [{generator.dialect}]")
    for sql, params in generator.compile_schema_mutation(statement):
        print(sql + ";")
    print()


def sqlite_params(params):
    # SQLite keeps exact decimals as text (the DECIMAL_TEXT columns); binding a
    # Decimal is the driver adapter's job, as for any application.
    return [str(p) if isinstance(p, Decimal) else p for p in params]


def run_on_sqlite():
    """Compiles every statement for SQLite and runs it in memory."""
    sqlite = _sql_core.SqlGenerator("sqlite")
    db = apsw.Connection(":memory:")
    db.execute("ATTACH DATABASE ':memory:' AS shop")
    print(f"== SQLite {apsw.sqlite_lib_version()}, in memory")
    print()
    for statement in tables:
        for sql, params in sqlite.compile_schema_mutation(statement):
            db.execute(sql, params)
    for statement in seed:
        sql, params = sqlite.compile_mutation(statement)
        db.execute(sql, sqlite_params(params))

    def run(title, compile_method, statement):
        sql, params = getattr(sqlite, compile_method)(statement)
        print(f"-- {title}")
        print(sql)
        print(f"params: {params!r}")
        rows = db.execute(sql, sqlite_params(params)).fetchall()
        print(f"rows:   {rows!r}" if rows else f"changes: {db.changes()}")
        print()

    run("Top customers", "compile_query", top_customers)
    run("Upsert products", "compile_mutation", upsert_products)
    run("Upsert products again (now updates)", "compile_mutation", upsert_products)
    run("Ship an order", "compile_mutation", ship_order)
    run("Purge abandoned carts", "compile_mutation", purge_carts)


def main():
    dollar = _sql_core.SqlGenerator("postgresql", param_style="dollar")
    fmt = _sql_core.SqlGenerator("postgresql", param_style="format")
    show_schema("Orders table", dollar, tables[1])
    show("Top customers", dollar, "compile_query", top_customers)
    show("Upsert products", dollar, "compile_mutation", upsert_products)
    show("Ship an order", dollar, "compile_mutation", ship_order)
    show("Purge abandoned carts", dollar, "compile_mutation", purge_carts)
    show("Top customers", fmt, "compile_query", top_customers)
    show("Lock the orders table", dollar, "compile_lock_command", lock_orders)
    show("Advisory lock on a checkout", dollar, "compile_lock_command", lock_checkout)
    run_on_sqlite()


if __name__ == "__main__":
    main()
