"""The fixed compile workload of the benchmarks.

Each entry is one statement written twice: with the host statement classes
(what `_sql_core` compiles) and with SQLAlchemy Core, as a statement of the
same SQL shape for the same dialect and placeholder style. Both sides get
the same prebuilt objects on every call, so neither is timed building its
input.

compile_bench.py times the entries; kestro_bench (render_bench.cpp) imports
this module to get the same host objects.
"""

from __future__ import annotations

from dataclasses import dataclass
from datetime import date
from decimal import Decimal
from typing import Any, Callable

from orvane_core.common.conditions import Condition, Conditions, FieldLookup
from orvane_core.common.enums import ScalarType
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
from orvane_core.common.mutations import ConflictAction, InsertData, OnConflict, RowData, UpdateData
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
from orvane_core.common.schema import (
    BuiltinIndexType,
    CheckConstraint,
    CustomType,
    DecimalType,
    ForeignKeyConstraint,
    Index,
    IndexColumn,
    PrimaryKeyConstraint,
    Property,
    ReferentialAction,
    RegisterSchema,
    Schema,
    UniqueConstraint,
)

INSERT_ROWS = 100


def col(path: str, table: str = "", output_type: Any = None) -> FieldReferenceExpression:
    """A column (dotted text: a JSON path) used as a value."""
    return FieldReferenceExpression(FieldReference(path, table), output_type)


def all_of(*children: Any) -> Conditions:
    return Conditions(list(children))


def product_row(i: int) -> dict:
    """Row i of the insert, as column -> Python value."""
    return {
        "sku": f"SKU-{i:05d}",
        "name": f"Product {i}",
        "price": Decimal(f"{i % 97 + 1}.{i % 100:02d}"),
        "stock": i * 7 % 500,
    }


# ---- host statements -----------------------------------------------------------


def host_simple() -> QueryStatement:
    return QueryStatement(
        SchemaReference("users"),
        only=[FieldReference("id"), FieldReference("name"), FieldReference("email")],
        where=all_of(
            Condition(col("status"), FieldLookup.EQ, Value("active")),
            Condition(col("age"), FieldLookup.GTE, Value(18)),
        ),
    )


def host_join_aggregate() -> QueryStatement:
    return QueryStatement(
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
                all_of(Condition(col("customer_id", "o"), FieldLookup.EQ, col("id", "c"))),
            )
        ],
        where=all_of(
            Condition(col("country", "c"), FieldLookup.EQ, Value("SE")),
            Condition(col("status", "o"), FieldLookup.IN, Value(["paid", "shipped"])),
            Condition(col("created_at", "o"), FieldLookup.GTE, Value(date(2024, 1, 1))),
        ),
        group_by=[GroupBy(col("id", "c")), GroupBy(col("name", "c"))],
        having=all_of(Condition(Count(), FieldLookup.GT, Value(2))),
        order_by=[OrderBy(col("revenue"), OrderDirection.DESC)],
        limit=Limit(10),
    )


def host_json_paths() -> QueryStatement:
    return QueryStatement(
        SchemaReference("events"),
        only=[FieldReference("id"), FieldReference("payload")],
        where=all_of(
            Condition(col("payload.user.country", output_type=ScalarType.TEXT), FieldLookup.EQ, Value("SE")),
            Condition(col("payload.score", output_type=ScalarType.INTEGER), FieldLookup.GTE, Value(10)),
            Condition(col("payload.kind", output_type=ScalarType.TEXT), FieldLookup.IN, Value(["click", "view"])),
        ),
        limit=Limit(50),
    )


def host_insert_upsert() -> InsertData:
    rows = [RowData({k: Value(v) for k, v in product_row(i).items()}) for i in range(INSERT_ROWS)]
    return InsertData(
        SchemaReference("products", namespace="shop"),
        rows,
        on_conflict=OnConflict(
            [FieldReference("sku")],
            ConflictAction.UPDATE,
            update_fields=[FieldReference("price"), FieldReference("stock")],
        ),
        returning=[FieldReference("id"), FieldReference("sku")],
    )


def host_update() -> UpdateData:
    return UpdateData(
        SchemaReference("orders", namespace="shop"),
        RowData({
            "status": Value("shipped"),
            "shipped_at": Now(),
            "revision": Combined(col("revision"), "+", Value(1)),
        }),
        all_of(
            Condition(col("id"), FieldLookup.EQ, Value(1042)),
            Condition(col("status"), FieldLookup.EQ, Value("paid")),
        ),
    )


def host_register_schema() -> RegisterSchema:
    properties = [
        Property("id", ScalarType.BIGINT, required=True, identity=True),
        Property("customer_id", ScalarType.BIGINT, required=True),
        Property("sku", CustomType("varchar", {"length": 64}), required=True),
        Property("status", ScalarType.TEXT, required=True, default=Value("new")),
        Property("quantity", ScalarType.INTEGER, required=True, default=Value(1)),
        Property("price", DecimalType(12, 2), required=True),
        Property("note", ScalarType.TEXT),
        Property("payload", ScalarType.JSONB),
        Property("created_at", ScalarType.TIMESTAMPTZ, required=True, default=Now()),
        Property("updated_at", ScalarType.TIMESTAMPTZ),
    ]
    schema = Schema(
        "orders",
        properties,
        namespace="shop",
        constraints=[
            PrimaryKeyConstraint("orders_pkey", ["id"]),
            ForeignKeyConstraint(
                "orders_customer_fkey",
                ["customer_id"],
                SchemaReference("customers", namespace="shop"),
                ["id"],
                on_delete=ReferentialAction.CASCADE,
            ),
            UniqueConstraint("orders_sku_key", ["customer_id", "sku"]),
            CheckConstraint("orders_quantity_check", all_of(Condition(col("quantity"), FieldLookup.GT, Value(0)))),
        ],
        indexes=[
            Index("orders_status_idx", [IndexColumn("status"), IndexColumn("created_at", OrderDirection.DESC)]),
            Index("orders_payload_idx", [IndexColumn("payload")], index_type=BuiltinIndexType.GIN),
        ],
    )
    return RegisterSchema(schema)


# ---- SQLAlchemy Core statements of the same shape -----------------------------------
# Imported lazily: kestro_bench only needs the host side.


def sa_tables():
    import sqlalchemy as sa
    from sqlalchemy.dialects import postgresql

    md = sa.MetaData()
    t = {}
    t["users"] = sa.Table(
        "users", md,
        sa.Column("id", sa.BigInteger), sa.Column("name", sa.Text), sa.Column("email", sa.Text),
        sa.Column("status", sa.Text), sa.Column("age", sa.Integer),
    )
    t["customers"] = sa.Table(
        "customers", md,
        sa.Column("id", sa.BigInteger, primary_key=True), sa.Column("name", sa.Text),
        sa.Column("country", sa.Text),
        schema="shop",
    )
    t["orders_q"] = sa.Table(
        "orders", md,
        sa.Column("id", sa.BigInteger), sa.Column("customer_id", sa.BigInteger),
        sa.Column("total", sa.Numeric), sa.Column("status", sa.Text),
        sa.Column("created_at", sa.Date), sa.Column("shipped_at", sa.DateTime(timezone=True)),
        sa.Column("revision", sa.Integer),
        schema="shop",
    )
    t["events"] = sa.Table(
        "events", md, sa.Column("id", sa.BigInteger), sa.Column("payload", postgresql.JSONB),
    )
    t["products"] = sa.Table(
        "products", md,
        sa.Column("id", sa.BigInteger), sa.Column("sku", sa.Text), sa.Column("name", sa.Text),
        sa.Column("price", sa.Numeric), sa.Column("stock", sa.Integer),
        schema="shop",
    )
    # The table of the DDL statement lives in a metadata of its own, with
    # the customers table its foreign key refers to.
    ddl_md = sa.MetaData()
    sa.Table("customers", ddl_md, sa.Column("id", sa.BigInteger, primary_key=True), schema="shop")
    orders = sa.Table(
        "orders", ddl_md,
        sa.Column("id", sa.BigInteger, sa.Identity(), nullable=False),
        sa.Column("customer_id", sa.BigInteger, nullable=False),
        sa.Column("sku", sa.String(64), nullable=False),
        sa.Column("status", sa.Text, nullable=False, server_default=sa.text("'new'")),
        sa.Column("quantity", sa.Integer, nullable=False, server_default=sa.text("1")),
        sa.Column("price", sa.Numeric(12, 2), nullable=False),
        sa.Column("note", sa.Text),
        sa.Column("payload", postgresql.JSONB),
        sa.Column("created_at", sa.DateTime(timezone=True), nullable=False, server_default=sa.func.now()),
        sa.Column("updated_at", sa.DateTime(timezone=True)),
        sa.PrimaryKeyConstraint("id", name="orders_pkey"),
        sa.ForeignKeyConstraint(
            ["customer_id"], ["shop.customers.id"], name="orders_customer_fkey",
            ondelete="CASCADE", onupdate="NO ACTION",
        ),
        sa.UniqueConstraint("customer_id", "sku", name="orders_sku_key"),
        schema="shop",
    )
    orders.append_constraint(sa.CheckConstraint(orders.c.quantity > 0, name="orders_quantity_check"))
    t["orders_ddl"] = orders
    t["orders_ddl_indexes"] = [
        sa.Index("orders_status_idx", orders.c.status, orders.c.created_at.desc()),
        sa.Index("orders_payload_idx", orders.c.payload, postgresql_using="gin"),
    ]
    return t


def sa_simple(t):
    import sqlalchemy as sa

    u = t["users"]
    return sa.select(u.c.id, u.c.name, u.c.email).where(u.c.status == "active", u.c.age >= 18)


def sa_join_aggregate(t):
    import sqlalchemy as sa

    o = t["orders_q"].alias("o")
    c = t["customers"].alias("c")
    revenue = sa.func.sum(o.c.total).label("revenue")
    return (
        sa.select(c.c.id, c.c.name, sa.func.count().label("order_count"), revenue)
        .select_from(o.join(c, o.c.customer_id == c.c.id))
        .where(c.c.country == "SE", o.c.status.in_(["paid", "shipped"]), o.c.created_at >= date(2024, 1, 1))
        .group_by(c.c.id, c.c.name)
        .having(sa.func.count() > 2)
        .order_by(revenue.desc())
        .limit(10)
    )


def sa_json_paths(t):
    import sqlalchemy as sa

    e = t["events"]
    key = sa.literal_column
    p = e.c.payload
    return (
        sa.select(e.c.id, p)
        .where(
            p.op("->")(key("'user'")).op("->>")(key("'country'")) == "SE",
            sa.cast(p.op("->>")(key("'score'")), sa.Integer) >= 10,
            p.op("->>")(key("'kind'")).in_(["click", "view"]),
        )
        .limit(50)
    )


def sa_insert_upsert(t):
    from sqlalchemy.dialects.postgresql import insert

    p = t["products"]
    stmt = insert(p).values([product_row(i) for i in range(INSERT_ROWS)])
    return stmt.on_conflict_do_update(
        index_elements=[p.c.sku],
        set_={"price": stmt.excluded.price, "stock": stmt.excluded.stock},
    ).returning(p.c.id, p.c.sku)


def sa_update(t):
    import sqlalchemy as sa

    o = t["orders_q"]
    return (
        sa.update(o)
        .where(o.c.id == 1042, o.c.status == "paid")
        .values(status="shipped", shipped_at=sa.func.now(), revision=o.c.revision + 1)
    )


def sa_register_schema(t):
    """CREATE TABLE then the two CREATE INDEX statements, like RegisterSchema."""
    from sqlalchemy.schema import CreateIndex, CreateTable

    return [CreateTable(t["orders_ddl"])] + [CreateIndex(ix) for ix in t["orders_ddl_indexes"]]


# ---- the workload --------------------------------------------------------------------


@dataclass(frozen=True)
class Entry:
    name: str            # row label
    dialect: str         # "postgresql" or "sqlite"
    method: str          # the SqlGenerator method that compiles it
    build_host: Callable[[], Any]
    build_sa: Callable[[dict], Any]  # one statement, or a list for DDL


# PostgreSQL with "%s" placeholders (the module's default style, and what
# SQLAlchemy's psycopg2 dialect writes with paramstyle="format"); SQLite with
# "?" on both sides.
WORKLOAD = [
    Entry("simple select", "postgresql", "compile_query", host_simple, sa_simple),
    Entry("join+aggregate", "postgresql", "compile_query", host_join_aggregate, sa_join_aggregate),
    Entry("json paths (pg)", "postgresql", "compile_query", host_json_paths, sa_json_paths),
    Entry("json paths (sqlite)", "sqlite", "compile_query", host_json_paths, sa_json_paths),
    Entry("insert 100 upsert", "postgresql", "compile_mutation", host_insert_upsert, sa_insert_upsert),
    Entry("update", "postgresql", "compile_mutation", host_update, sa_update),
    Entry("register schema", "postgresql", "compile_schema_mutation", host_register_schema, sa_register_schema),
]


def host_statements() -> list:
    """(entry name, dialect, method, host object) for every entry."""
    return [(e.name, e.dialect, e.method, e.build_host()) for e in WORKLOAD]
