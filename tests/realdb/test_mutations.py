"""Data mutations from compile_mutation change the rows they should and
return what RETURNING asks for: multi-row inserts, ON CONFLICT DO NOTHING and
DO UPDATE, inserts from queries and with CTEs, updates and deletes with
filters, FROM tables, sub-queries and CTEs; and parameter values of every
kind reach the database intact."""

import datetime
import uuid

import pytest

from orvane_core.common.conditions import Conditions
from orvane_core.common.expressions import (
    Combined,
    Count,
    Exists,
    FieldReference,
    Max,
)
from orvane_core.common.mutations import (
    ConflictAction,
    DeleteData,
    InsertFromSelect,
    OnConflict,
    RowData,
    UpdateData,
)
from orvane_core.common.queries import CTE, SubQueryStatement
from orvane_core.common.schema import (
    AddIndex,
    Index,
    IndexColumn,
    PrimaryKeyConstraint,
    ScalarType,
)
from realdb_support import (
    C,
    F,
    L,
    Q,
    T,
    V,
    asc,
    eq,
    fields,
    ids,
    insert,
    prop,
    sel,
    table,
    targets,
    where,
)

STOCK = table(
    "stock",
    [prop("sku", ScalarType.TEXT, required=True), prop("qty", ScalarType.INTEGER, required=True,
                                                      default=V(0)),
     prop("price", ScalarType.DOUBLE), prop("updates", ScalarType.INTEGER, required=True,
                                            default=V(0))],
    constraints=[PrimaryKeyConstraint("pk_stock", ["sku"])],
)


@pytest.fixture
def stock(db):
    """stock: a (qty 1, price 1.5), b (qty 4, price 2.0), c (qty 9, no price)."""
    db.schema(STOCK)
    db.mutate(insert("stock", {"sku": "a", "qty": 1, "price": 1.5},
                     {"price": 2.0, "qty": 4, "sku": "b"},
                     {"sku": "c", "qty": 9, "price": None}))
    return db


def everything(db):
    return db.query(Q("stock", only=fields("sku", "qty", "price", "updates"),
                      order_by=[asc(F("sku"))]))


def conflict(*columns, action=ConflictAction.NOTHING, update=None, condition=None):
    return OnConflict(fields(*columns), action,
                      None if update is None else fields(*update), condition)


def test_multi_row_insert_in_the_first_rows_column_order_with_returning(stock):
    returned = stock.mutate(insert(
        "stock", {"sku": "d", "qty": 2}, {"qty": 3, "sku": "e"},
        returning=[FieldReference("sku"), sel(Combined(F("qty"), "*", V(10)), "tenfold"),
                   FieldReference("updates")]))
    assert sorted(returned) == [("d", 20, 0), ("e", 30, 0)]
    assert everything(stock)[3:] == [("d", 2, None, 0), ("e", 3, None, 0)]


def test_on_conflict_do_nothing_inserts_only_new_rows(stock):
    returned = stock.mutate(insert("stock", {"sku": "a", "qty": 100}, {"sku": "z", "qty": 7},
                                   on_conflict=conflict("sku"), returning=fields("sku")))
    assert returned == [("z",)]
    assert everything(stock) == [("a", 1, 1.5, 0), ("b", 4, 2.0, 0), ("c", 9, None, 0),
                                 ("z", 7, None, 0)]


def test_on_conflict_do_update_sets_the_listed_columns_from_the_proposed_row(stock):
    returned = stock.mutate(insert(
        "stock", {"sku": "a", "qty": 100, "price": 9.0}, {"sku": "y", "qty": 5, "price": 3.0},
        on_conflict=conflict("sku", action=ConflictAction.UPDATE, update=["qty"]),
        returning=fields("sku", "qty", "price")))
    assert sorted(returned) == [("a", 100, 1.5), ("y", 5, 3.0)]


def test_on_conflict_do_update_without_a_list_sets_every_inserted_column(stock):
    stock.mutate(insert("stock", {"sku": "b", "qty": 40, "price": 4.25},
                        on_conflict=conflict("sku", action=ConflictAction.UPDATE)))
    assert everything(stock)[1] == ("b", 40, 4.25, 0)


@targets()
def test_on_conflict_target_naming_a_partial_unique_index(db):
    db.schema(table("accounts", [prop("id", ScalarType.INTEGER, required=True),
                                 prop("email", ScalarType.TEXT), prop("active", ScalarType.BOOLEAN),
                                 prop("name", ScalarType.TEXT)],
                    constraints=[PrimaryKeyConstraint("pk_accounts", ["id"])]),
              AddIndex(T("accounts"), Index("ux_accounts_live_email", [IndexColumn("email")],
                                            unique=True, condition=where(eq(F("active"), V(True))))))
    db.mutate(insert("accounts", {"id": 1, "email": "a@x", "active": True, "name": "old"},
                     {"id": 2, "email": "a@x", "active": False, "name": "gone"}))
    db.mutate(insert("accounts", {"id": 3, "email": "a@x", "active": True, "name": "new"},
                     on_conflict=conflict("email", action=ConflictAction.UPDATE, update=["name"],
                                          condition=where(eq(F("active"), V(True))))))
    assert db.query(Q("accounts", only=fields("id", "name"), order_by=[asc(F("id"))])) \
        == [(1, "new"), (2, "gone")]


def test_insert_from_a_query(stock):
    stock.schema(table("archive", [prop("sku", ScalarType.TEXT), prop("qty", ScalarType.INTEGER)]))
    returned = stock.mutate(InsertFromSelect(
        T("archive"), Q("stock", only=fields("sku", "qty"), where=where(C(F("qty"), L.GT, V(1)))),
        columns=fields("sku", "qty"), returning=fields("sku", "qty")))
    assert sorted(returned) == [("b", 4), ("c", 9)]
    assert sorted(stock.query(Q("archive"))) == [("b", 4), ("c", 9)]


def test_insert_with_a_cte_feeding_its_values(stock):
    top = CTE("top", Q("stock", only=[], expressions=[sel(Max(F("qty")), "m")]))
    returned = stock.mutate(insert(
        "stock", {"sku": "max", "qty": SubQueryStatement(Q("top", only=fields("m")))},
        ctes=[top], returning=fields("qty")))
    assert returned == [(9,)]


def test_update_with_expressions_returns_the_changed_rows(stock):
    returned = stock.mutate(UpdateData(
        T("stock"),
        RowData({"qty": Combined(F("qty"), "+", V(10)), "updates": Combined(F("updates"), "+", V(1))}),
        where(C(F("qty"), L.LT, V(5))),
        returning=fields("sku", "qty", "updates")))
    assert sorted(returned) == [("a", 11, 1), ("b", 14, 1)]
    assert everything(stock)[2] == ("c", 9, None, 0)


def test_update_from_another_table(stock):
    stock.schema(table("prices", [prop("sku", ScalarType.TEXT), prop("price", ScalarType.DOUBLE)]))
    stock.mutate(insert("prices", {"sku": "a", "price": 10.0}, {"sku": "c", "price": 30.0}))
    returned = stock.mutate(UpdateData(
        T("stock"), RowData({"price": F("price", "p")}),
        where(eq(F("sku", "stock"), F("sku", "p"))),
        from_tables=[T("prices", "p")], returning=fields("sku", "price", table="stock")))
    assert sorted(returned) == [("a", 10.0), ("c", 30.0)]
    assert [row[2] for row in everything(stock)] == [10.0, 2.0, 30.0]


def test_update_every_row_and_with_a_cte(stock):
    stock.mutate(UpdateData(T("stock"), RowData({"updates": V(5)}), None))
    assert [row[3] for row in everything(stock)] == [5, 5, 5]
    big = CTE("big", Q("stock", only=fields("sku"), where=where(C(F("qty"), L.GTE, V(4)))))
    returned = stock.mutate(UpdateData(
        T("stock"), RowData({"updates": V(0)}),
        where(C(F("sku"), L.IN, SubQueryStatement(Q("big", only=fields("sku"))))),
        returning=fields("sku"), ctes=[big]))
    assert ids(returned) == ["b", "c"]


def test_delete_with_filters_returns_the_deleted_rows(stock):
    returned = stock.mutate(DeleteData(
        T("stock"), where(C(F("sku"), L.IN, V(["a", "c", "zz"]))),
        returning=[FieldReference("sku"), sel(Combined(F("qty"), "*", V(2)), "twice")]))
    assert sorted(returned) == [("a", 2), ("c", 18)]
    assert [row[0] for row in everything(stock)] == ["b"]


def test_delete_with_exists_sub_query_and_cte(stock):
    stock.schema(table("holds", [prop("sku", ScalarType.TEXT)]))
    stock.mutate(insert("holds", {"sku": "b"}))
    held = Exists(SubQueryStatement(Q("holds", where=where(eq(F("sku", "holds"), F("sku", "stock"))))))
    returned = stock.mutate(DeleteData(T("stock"), Conditions([held], negated=True),
                                       returning=fields("sku")))
    assert ids(returned) == ["a", "c"]
    gone = CTE("gone", Q("holds", only=fields("sku")))
    returned = stock.mutate(DeleteData(
        T("stock"), where(C(F("sku"), L.IN, SubQueryStatement(Q("gone", only=fields("sku"))))),
        returning=fields("sku"), ctes=[gone]))
    assert returned == [("b",)]


def test_delete_every_row(stock):
    assert len(stock.mutate(DeleteData(T("stock"), None, returning=fields("sku")))) == 3
    assert stock.query(Q("stock", only=[], expressions=[sel(Count(), "n")])) == [(0,)]


VALUES_TABLE = table("vals", [
    prop("id", ScalarType.INTEGER, required=True), prop("t", ScalarType.TEXT),
    prop("i", ScalarType.BIGINT), prop("f", ScalarType.DOUBLE), prop("b", ScalarType.BOOLEAN),
    prop("raw", ScalarType.BYTEA)])


def test_parameter_values_reach_the_database_intact(db):
    db.schema(VALUES_TABLE)
    sent = [
        (1, "it's \"quoted\" \\ %s %% ? $1 \u00e9\u4e2d\U0001f600", 2**63 - 1, 0.1, True, b"\x00\xff'\\"),
        (2, "", -(2**63), -1.5e300, False, b""),
        (3, None, None, None, None, None),
    ]
    names = ["id", "t", "i", "f", "b", "raw"]
    db.mutate(insert("vals", *[dict(zip(names, row)) for row in sent]))
    read = db.query(Q("vals", order_by=[asc(F("id"))]))
    # SQLite keeps booleans as 1/0.
    assert [(*row[:4], None if row[4] is None else bool(row[4]), row[5]) for row in read] == sent
    # The same values as filters find their rows.
    for column, value, row_id in [("t", sent[0][1], 1), ("i", 2**63 - 1, 1), ("i", -(2**63), 2),
                                  ("f", 0.1, 1), ("b", False, 2), ("raw", b"\x00\xff'\\", 1)]:
        assert db.query(Q("vals", only=fields("id"), where=where(eq(F(column), V(value))))) \
            == [(row_id,)], column


def test_date_and_time_parameters(db):
    db.schema(table("days", [prop("id", ScalarType.INTEGER), prop("d", ScalarType.DATE),
                             prop("at", ScalarType.TIMESTAMPTZ)]))
    db.mutate(insert("days", {"id": 1, "d": datetime.date(2024, 2, 29),
                              "at": datetime.datetime(2024, 2, 29, 12, 30, tzinfo=datetime.timezone.utc)},
                     {"id": 2, "d": datetime.date(2023, 12, 31),
                      "at": datetime.datetime(2023, 12, 31, 23, 59)}))
    after = where(C(F("d"), L.GT, V(datetime.date(2024, 1, 1))))
    assert db.query(Q("days", only=fields("id"), where=after)) == [(1,)]
    before = where(C(F("at"), L.LT, V(datetime.datetime(2024, 1, 1))))
    assert db.query(Q("days", only=fields("id"), where=before)) == [(2,)]


def test_uuid_interval_and_decimal_parameters_on_postgresql(pg):
    import decimal

    pg.schema(table("misc", [prop("u", ScalarType.UUID), prop("span", ScalarType.INTERVAL),
                             prop("amount", ScalarType.NUMERIC)]))
    key = uuid.UUID("12345678-1234-5678-1234-567812345678")
    span = datetime.timedelta(days=2, seconds=30, microseconds=5)
    amount = decimal.Decimal("123456789012345678901234567890.000000001")
    pg.mutate(insert("misc", {"u": key, "span": span, "amount": amount}))
    assert pg.query(Q("misc")) == [(key, span, amount)]
    assert pg.query(Q("misc", only=fields("u"), where=where(eq(F("span"), V(span)),
                                                            eq(F("amount"), V(amount))))) == [(key,)]
    # An int beyond 64 bits travels as a decimal.
    assert pg.query(Q("misc", only=fields("u"),
                      where=where(C(F("amount"), L.LT, V(2**100))))) == [(key,)]
