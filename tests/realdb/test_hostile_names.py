"""Names and values that try to break out of their quoting reach the database
as data: tables, columns, constraints and indexes named with quotes,
semicolons, backslashes, newlines, non-ASCII letters and SQL keywords are
created, filled, filtered, ordered, changed and renamed, and nothing else
happens. A sentinel table `t` with its rows must outlive every statement."""

import pytest

from orvane_core.common.expressions import FieldReference
from orvane_core.common.mutations import ConflictAction, DeleteData, OnConflict, RowData, UpdateData
from orvane_core.common.queries import CTE
from orvane_core.common.schema import (
    AddProperty,
    CheckConstraint,
    DictType,
    Index,
    IndexColumn,
    PrimaryKeyConstraint,
    RenameProperty,
    RenameSchema,
    ScalarType,
)
from realdb_support import (
    C,
    F,
    J,
    L,
    Q,
    T,
    V,
    as_json,
    asc,
    desc,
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

TEXT, INTEGER = ScalarType.TEXT, ScalarType.INTEGER

BOBBY = 'x"; DROP TABLE t; --'

# Column names: the key column is a keyword, the rest text columns. No name
# holds a dot: a dotted field name is a path into a JSON column.
KEY = "select"
COLUMNS = [BOBBY, "it's", 'say "hi"', "semi;colon", "back\\slash", "new\nline", "Ünïcødé 名前", "order",
           "100% %s %(x)s $1 ? :n"]
DEFAULTED = "order"
DEFAULT = "'); DROP TABLE t; -- %s %% $1 ? \\"

# Values, each also used as the filter value of the hostile column.
VALUES = [
    "'; DROP TABLE t; --",
    '"; DROP TABLE t; --',
    "back\\slash\\",
    "new\nline\r\n\ttab",
    "Ünïcødé 名前 😀",
    "select * from t; order by 1",
    "%_\\% LIKE wildcards",
    "$1 %s %% ? :name @x",
    "",
]
FORBIDDEN = "forbidden'; DROP TABLE t; -- 100%"

TABLE_NAMES = [BOBBY, "Ünïcødé 名前", "order", "it's;\n--\\", "50% %s $1 ?"]


def placeholder(db):
    return {"pg-format": "%s", "pg-dollar": "$1", "sqlite": "?"}[db.target]


def tables_in(db):
    if db.is_pg:
        found = db.run("SELECT tablename FROM pg_tables WHERE schemaname = current_schema()")
    else:
        found = db.run("SELECT name FROM sqlite_master WHERE type = 'table'")
    return sorted(name for (name,) in found)


def columns_of(db, name):
    if db.is_pg:
        sql = ("SELECT column_name FROM information_schema.columns WHERE table_schema = current_schema()"
               f" AND table_name = {placeholder(db)} ORDER BY ordinal_position")
    else:
        sql = f"SELECT name FROM pragma_table_info({placeholder(db)}) ORDER BY cid"
    return [column for (column,) in db.run(sql, [name])]


def make_sentinel(db):
    db.schema(table("t", [prop("id", INTEGER, required=True), prop("note", TEXT)]))
    db.mutate(insert("t", {"id": 1, "note": "keep"}, {"id": 2, "note": "me"}))


def assert_sentinel_intact(db):
    assert db.query(Q("t", order_by=[asc(F("id"))])) == [(1, "keep"), (2, "me")]


def hostile_table(name):
    return table(
        name,
        [prop(KEY, INTEGER, required=True)]
        + [prop(column, TEXT, default=V(DEFAULT) if column == DEFAULTED else None)
           for column in COLUMNS],
        constraints=[
            PrimaryKeyConstraint("pk'; DROP TABLE t; --", [KEY]),
            CheckConstraint('ck"; DROP TABLE t; --', where(C(F(BOBBY), L.NEQ, V(FORBIDDEN)))),
        ],
        indexes=[Index('ix"\'; DROP TABLE t; --', [IndexColumn(BOBBY), IndexColumn("Ünïcødé 名前")])],
    )


def row(key, value):
    """Row `key`: the hostile column holds `value`, the others the other
    values in turn; the defaulted column is left out."""
    data = {KEY: key, BOBBY: value}
    for offset, column in enumerate(COLUMNS[1:], start=1):
        if column != DEFAULTED:
            data[column] = VALUES[(key + offset) % len(VALUES)]
    return data


def expected_row(key, value):
    data = row(key, value)
    return (key, *[data.get(column, DEFAULT) for column in COLUMNS])


@pytest.fixture
def hostile(db, request):
    """The sentinel and a hostile table named request.param, filled with
    one row per value."""
    name = request.param
    make_sentinel(db)
    db.schema(hostile_table(name))
    returned = db.mutate(insert(name, *[row(key, value) for key, value in enumerate(VALUES)],
                                returning=fields(KEY, BOBBY, DEFAULTED)))
    assert sorted(returned) == sorted((key, value, DEFAULT) for key, value in enumerate(VALUES))
    return db, name


pytestmark = pytest.mark.parametrize("hostile", TABLE_NAMES, indirect=True,
                                     ids=["bobby", "unicode", "keyword", "quote-newline", "placeholders"])


def test_table_and_columns_are_made_with_their_names_exactly(hostile):
    db, name = hostile
    assert tables_in(db) == sorted(["t", name])
    assert columns_of(db, name) == [KEY, *COLUMNS]
    assert_sentinel_intact(db)


def test_rows_read_back_whole_and_ordered_by_the_hostile_column(hostile):
    db, name = hostile
    expected = sorted((expected_row(key, value) for key, value in enumerate(VALUES)),
                      key=lambda r: r[1])
    assert db.query(Q(name, order_by=[asc(F(BOBBY))])) == expected
    assert db.query(Q(name, only=fields(BOBBY, KEY), order_by=[desc(F(BOBBY))])) \
        == [(r[1], r[0]) for r in reversed(expected)]
    # Qualified by the hostile table name too.
    assert db.query(Q(T(name), only=[FieldReference(BOBBY, name)],
                      order_by=[asc(F(BOBBY, name))])) == [(r[1],) for r in expected]
    assert_sentinel_intact(db)


MATCHES = {
    L.EQ: lambda stored, value: stored == value,
    L.CONTAINS: lambda stored, value: value in stored,
    L.STARTSWITH: lambda stored, value: stored.startswith(value),
    L.ENDSWITH: lambda stored, value: stored.endswith(value),
}


@pytest.mark.parametrize("lookup", list(MATCHES), ids=lambda lookup: lookup.value)
def test_each_value_finds_the_rows_it_matches_as_text(hostile, lookup):
    """Quotes, wildcards and backslashes in the value are plain characters."""
    db, name = hostile
    for value in VALUES:
        found = ids(db.query(Q(name, only=fields(KEY), where=where(C(F(BOBBY), lookup, V(value))))))
        assert found == [k for k, stored in enumerate(VALUES) if MATCHES[lookup](stored, value)], value
    both = where(C(F(BOBBY), L.IN, V([VALUES[0], VALUES[4]])), C(F(KEY), L.GT, V(-1)))
    assert ids(db.query(Q(name, only=fields(KEY), where=both))) == [0, 4]
    assert_sentinel_intact(db)


def test_updates_deletes_and_upserts_touch_only_their_rows(hostile):
    db, name = hostile
    changed = db.mutate(UpdateData(T(name), RowData({"it's": V(VALUES[1]), "order": F(BOBBY)}),
                                   where(eq(F(BOBBY), V(VALUES[0]))), returning=fields(KEY, "order")))
    assert changed == [(0, VALUES[0])]
    upsert = insert(name, row(2, "replaced 'value'"), row(100, "new; row"),
                    on_conflict=OnConflict(fields(KEY), ConflictAction.UPDATE, fields(BOBBY)),
                    returning=fields(KEY, BOBBY))
    assert sorted(db.mutate(upsert)) == [(2, "replaced 'value'"), (100, "new; row")]
    deleted = db.mutate(DeleteData(T(name), where(C(F(BOBBY), L.IN, V([VALUES[3], VALUES[5]]))),
                                   returning=fields(BOBBY)))
    assert sorted(deleted) == sorted([(VALUES[3],), (VALUES[5],)])
    assert ids(db.query(Q(name, only=fields(KEY)))) == [0, 1, 2, 4, 6, 7, 8, 100]
    assert db.rejects(insert(name, {KEY: 200, BOBBY: FORBIDDEN})) == "check"
    assert db.rejects(insert(name, {KEY: 1, BOBBY: "duplicate key"})) == "unique"
    assert tables_in(db) == sorted(["t", name])
    assert_sentinel_intact(db)


def test_renames_and_added_columns_keep_their_names(hostile):
    db, name = hostile
    column, renamed_table = "it's;\n\"new\" --", name + " ' \" ;"
    db.schema(AddProperty(T(name), prop(column, TEXT, default=V(FORBIDDEN))),
              RenameProperty(T(name), BOBBY, "order by"),
              RenameSchema(T(name), renamed_table))
    assert tables_in(db) == sorted(["t", renamed_table])
    assert columns_of(db, renamed_table) == [KEY, "order by", *COLUMNS[1:], column]
    found = db.query(Q(renamed_table, only=fields("order by", column),
                       where=where(eq(F("order by"), V(VALUES[0])))))
    assert found == [(VALUES[0], FORBIDDEN)]
    assert_sentinel_intact(db)


def test_aliases_and_cte_names_are_quoted_like_tables(hostile):
    db, name = hostile
    alias, output, cte_name = "a\"'; --", 'k"; DROP TABLE t; --', "with 'cte'\n\"; --"
    aliased = Q(T(name, alias=alias), only=[FieldReference(BOBBY, alias)],
                expressions=[sel(F(KEY, alias), output)],
                where=where(C(F(BOBBY, alias), L.IN, V([VALUES[1], VALUES[2]]))),
                order_by=[desc(F(output))])
    assert db.query(aliased) == [(VALUES[2], 2), (VALUES[1], 1)]
    through_cte = Q(cte_name, only=fields(KEY), where=where(eq(F(BOBBY), V(VALUES[5]))),
                    ctes=[CTE(cte_name, Q(name, only=fields(KEY, BOBBY)))])
    assert db.query(through_cte) == [(5,)]
    assert_sentinel_intact(db)


# Keys of a JSON column: a dotted field name is a path, so keys hold no dot.
JSON_COLUMN = 'doc"; DROP TABLE t; --'
JSON_KEYS = ["it's", "semi;colon", "new\nline", "Ünïcødé 名前", "100% %s $1 ?", "select", "*", "#-1"]
# Keys that SQLite's -> and ->> read as JSON path syntax when given bare: a
# double quote or backslash, or a leading "[" or "$".
PATH_SYNTAX_KEYS = ['say "hi"', "back\\slash", "[0]", "$", "\\u0078"]


def check_json_keys(db, name, keys):
    """A document with `keys` in a JSON column of the hostile table: each key
    read as text and compared as JSON finds its own value."""
    document = {key: f"value of {key}" for key in keys}
    document["x"] = "not this"
    db.schema(AddProperty(T(name), prop(JSON_COLUMN, DictType())))
    db.mutate(UpdateData(T(name), RowData({JSON_COLUMN: J(document)}), where(eq(F(KEY), V(3)))))
    for key in keys:
        path = f"{JSON_COLUMN}.{key}"
        read = db.query(Q(name, only=[], expressions=[sel(F(path, output_type=TEXT), "v")],
                          where=where(eq(F(KEY), V(3)))))
        assert read == [(document[key],)], key
        found = db.query(Q(name, only=fields(KEY), where=where(eq(F(path), J(document[key])))))
        assert found == [(3,)], key
    assert_sentinel_intact(db)


def test_json_keys_are_data_in_paths(hostile):
    db, name = hostile
    check_json_keys(db, name, JSON_KEYS)
    nested = f"{JSON_COLUMN}.it's.new\nline"
    db.mutate(UpdateData(T(name), RowData({JSON_COLUMN: J({"it's": {"new\nline": [1, "x'y"]}})}),
                         where(eq(F(KEY), V(4)))))
    read = db.query(Q(name, only=[], expressions=[sel(F(nested), "v")], where=where(eq(F(KEY), V(4)))))
    assert [as_json(v) for (v,) in read] == [[1, "x'y"]]


def test_json_keys_that_look_like_path_syntax(hostile):
    db, name = hostile
    check_json_keys(db, name, PATH_SYNTAX_KEYS)
