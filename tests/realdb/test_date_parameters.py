"""Dates, times and timestamps bound as values wherever a value goes: inserted,
set, compared, in IN lists, BETWEEN and VALUES lists. The module binds them as
their ISO text (timestamps as UTC text); every driver must find the same rows
and PostgreSQL must store the same instants."""

import datetime

import pytest

from orvane_core.common.expressions import Cast
from orvane_core.common.mutations import RowData, UpdateData
from orvane_core.common.queries import FromValues
from orvane_core.common.schema import ArrayType, ScalarType
from realdb_support import C, F, L, Q, T, V, asc, eq, fields, ids, insert, prop, table, where

UTC = datetime.timezone.utc
PLUS_TWO = datetime.timezone(datetime.timedelta(hours=2))
date, time, stamp = datetime.date, datetime.time, datetime.datetime

DAYS = table("days", [
    prop("id", ScalarType.INTEGER, required=True), prop("d", ScalarType.DATE),
    prop("at", ScalarType.TIMESTAMPTZ), prop("naive", ScalarType.TIMESTAMP),
    prop("tm", ScalarType.TIME)])

# id: (d, at, naive, tm); row 2's instant is 2023-12-31 23:00 UTC.
ROWS = {
    1: (date(2024, 2, 29), stamp(2024, 2, 29, 12, 30, tzinfo=UTC), stamp(2024, 2, 29, 12, 30), time(8, 15)),
    2: (date(2023, 12, 31), stamp(2024, 1, 1, 1, 0, tzinfo=PLUS_TWO), stamp(2023, 12, 31, 23, 0),
        time(23, 59, 59, 500000)),
    3: (date(2024, 1, 1), stamp(2024, 1, 1, 0, 0, tzinfo=UTC), stamp(2024, 1, 1), time(0, 0)),
}


@pytest.fixture
def days(db):
    db.schema(DAYS)
    db.mutate(insert("days", *[dict(zip(["id", "d", "at", "naive", "tm"], (i, *r))) for i, r in ROWS.items()]))
    return db


@pytest.mark.parametrize("column, lookup, value, expected", [
    ("d", L.GT, date(2024, 1, 1), [1]),
    ("d", L.LTE, date(2024, 1, 1), [2, 3]),
    ("d", L.IN, [date(2024, 2, 29), date(2023, 12, 31)], [1, 2]),
    ("d", L.BETWEEN, [date(2023, 12, 31), date(2024, 1, 1)], [2, 3]),
    ("at", L.LT, stamp(2024, 1, 1, tzinfo=UTC), [2]),
    ("at", L.GTE, stamp(2024, 1, 1, 3, 0, tzinfo=datetime.timezone(datetime.timedelta(hours=3))), [1, 3]),
    ("at", L.EQ, stamp(2023, 12, 31, 23, 0), [2]),
    ("naive", L.EQ, stamp(2023, 12, 31, 23, 0), [2]),
    ("tm", L.GT, time(12, 0), [2]),
    ("tm", L.IN, [time(0, 0), time(8, 15)], [1, 3]),
])
def test_dates_and_times_as_filter_values(days, column, lookup, value, expected):
    assert ids(days.query(Q("days", only=fields("id"), where=where(C(F(column), lookup, V(value)))))) \
        == expected


def test_dates_and_times_are_stored_as_the_same_instants(days):
    read = days.query(Q("days", order_by=[asc(F("id"))]))
    if days.is_pg:
        assert read == [(i, *r) for i, r in ROWS.items()]
    else:
        # SQLite keeps the text the values were bound as.
        assert [row[1] for row in read] == [r[0].isoformat() for r in ROWS.values()]
        assert read[1][2] == "2023-12-31T23:00:00+00:00"


def test_dates_set_by_an_update_and_read_from_a_values_list(days):
    changed = days.mutate(UpdateData(T("days"), RowData({"d": V(date(2025, 1, 1)), "tm": V(time(1, 2, 3))}),
                                     where(C(F("at"), L.LT, V(stamp(2024, 1, 1, tzinfo=UTC)))),
                                     returning=fields("id")))
    assert changed == [(2,)]
    assert ids(days.query(Q("days", only=fields("id"), where=where(eq(F("d"), V(date(2025, 1, 1))),
                                                                   eq(F("tm"), V(time(1, 2, 3))))))) == [2]
    # A values list types an uncast number as text on PostgreSQL, so the
    # numbers carry their cast; the dates need none.
    listed = FromValues([[Cast(V(n), ScalarType.INTEGER), V(d)] for n, d in [(1, date(2024, 2, 29)),
                                                                   (2, date(2023, 12, 31))]],
                        "v", ["n", "day"])
    found = days.query(Q(listed, only=fields("n"), where=where(eq(F("day"), V(date(2023, 12, 31))))))
    assert found == [(2,)]


def test_a_list_of_dates_fills_a_date_array_on_postgresql(pg):
    pg.schema(table("cal", [prop("id", ScalarType.INTEGER), prop("days", ArrayType(ScalarType.DATE))]))
    listed = [date(2024, 2, 29), None, date(2023, 12, 31)]
    pg.mutate(insert("cal", {"id": 1, "days": listed}))
    assert pg.query(Q("cal", only=fields("days"))) == [(listed,)]
