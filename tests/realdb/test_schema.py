"""Tables made by compile_schema_mutation behave as declared: column types,
defaults, identity and generated columns, every constraint kind, indexes,
and the ALTER family, checked by the rows the database then accepts,
refuses and returns."""

from decimal import Decimal

import pytest

import _sql_core
from orvane_core.common.expressions import Collate, Combined, Count, Func
from orvane_core.common.mutations import DeleteData, UpdateData, RowData
from orvane_core.common.queries import OrderDirection
from orvane_core.common.schema import (
    AddConstraint,
    AddIndex,
    AddProperty,
    BuiltinIndexType,
    CheckConstraint,
    CreateCollation,
    CreateExtension,
    CustomType,
    DecimalType,
    DeleteConstraint,
    DeleteIndex,
    DeleteProperty,
    DeleteSchema,
    DictType,
    DropExtension,
    ExclusionConstraint,
    ExclusionElement,
    ForeignKeyConstraint,
    IdentityOptions,
    Index,
    IndexColumn,
    PrimaryKeyConstraint,
    ReferentialAction,
    RemoveCollation,
    RenameProperty,
    RenameSchema,
    ScalarType,
    TruncateSchema,
    UniqueConstraint,
    UpdateProperty,
    ValidateConstraint,
)
from realdb_support import (
    PG_TARGETS,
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

DESC = OrderDirection.DESC

CUSTOMERS = table(
    "customers",
    [
        prop("id", ScalarType.INTEGER, identity=True),
        prop("email", CustomType("varchar", {"length": 120}), required=True),
        prop("name", ScalarType.TEXT, required=True, default=V("anon")),
        prop("active", ScalarType.BOOLEAN, required=True, default=V(True)),
        prop("score", ScalarType.DOUBLE, default=V(0.5)),
        prop("joined", ScalarType.DATE, default=V("2024-01-01")),
        prop("email_lower", ScalarType.TEXT, generated=Func("lower", [F("email")])),
    ],
    constraints=[
        PrimaryKeyConstraint("pk_customers", ["id"]),
        UniqueConstraint("uq_customers_email", ["email"]),
        CheckConstraint("ck_customers_score", where(C(F("score"), L.GTE, V(0)))),
    ],
)


def orders(on_delete=ReferentialAction.CASCADE, on_update=ReferentialAction.NO_ACTION,
           customer_default=None):
    return table(
        "orders",
        [
            prop("id", ScalarType.INTEGER, identity=True),
            prop("customer_id", ScalarType.INTEGER, default=customer_default),
            prop("qty", ScalarType.INTEGER, required=True),
            prop("price", DecimalType(10, 2)),
            prop("status", ScalarType.TEXT, required=True, default=V("new")),
        ],
        constraints=[
            PrimaryKeyConstraint("pk_orders", ["id"]),
            ForeignKeyConstraint("fk_orders_customer", ["customer_id"], T("customers"), ["id"],
                                 on_delete=on_delete, on_update=on_update),
            CheckConstraint("ck_orders_qty", where(C(F("qty"), L.GT, V(0)))),
        ],
        indexes=[Index("ix_orders_customer", [IndexColumn("customer_id"), IndexColumn("qty", DESC)])],
    )


def shop(db, **order_options):
    """customers 1 (ann) and 2 (bob); orders 1 and 2 of ann, 3 of bob."""
    db.schema(CUSTOMERS, orders(**order_options))
    db.mutate(insert("customers", {"email": "ann@x.org", "name": "Ann"},
                     {"email": "bob@y.org", "name": "Bob"}))
    db.mutate(insert("orders", {"customer_id": 1, "qty": 2}, {"customer_id": 1, "qty": 5},
                     {"customer_id": 2, "qty": 1}))


def test_create_table_fills_defaults_identity_and_generated_columns(db):
    db.schema(CUSTOMERS)
    returned = db.mutate(insert(
        "customers", {"email": "Ann@X.org", "score": 2.5}, {"email": "bob@y.org", "score": 0.0},
        returning=fields("id", "name", "active", "score", "joined", "email_lower")))
    # SQLite keeps booleans as 1/0 and dates as text.
    assert [(i, n, bool(a), s, str(j), e) for i, n, a, s, j, e in returned] == [
        (1, "anon", True, 2.5, "2024-01-01", "ann@x.org"),
        (2, "anon", True, 0.0, "2024-01-01", "bob@y.org"),
    ]
    # A column left out takes its default; the identity goes on counting.
    db.mutate(insert("customers", {"email": "cy@z.org", "name": "Cy"}))
    assert db.query(Q("customers", only=fields("id", "name", "score"),
                      where=where(eq(F("email"), V("cy@z.org"))))) == [(3, "Cy", 0.5)]


@pytest.mark.parametrize("kind, mutation", [
    ("unique", insert("customers", {"email": "ann@x.org", "name": "Dup"})),
    ("check", insert("customers", {"email": "neg@x.org", "name": "Neg", "score": -1.0})),
    ("not_null", insert("customers", {"email": "nil@x.org", "name": None})),
    ("foreign_key", insert("orders", {"customer_id": 99, "qty": 1})),
    ("check", insert("orders", {"customer_id": 1, "qty": 0})),
    ("unique", insert("orders", {"id": 1, "customer_id": 2, "qty": 1})),
], ids=["unique", "check", "not-null", "foreign-key", "check-orders", "primary-key"])
def test_constraints_refuse_violating_rows(db, kind, mutation):
    shop(db)
    assert db.rejects(mutation) == kind
    # The refused row left nothing behind.
    assert db.query(Q("customers", only=[], expressions=[sel(Count(), "n")])) == [(2,)]
    assert db.query(Q("orders", only=[], expressions=[sel(Count(), "n")])) == [(3,)]


@pytest.mark.parametrize("action, parent_deleted, orders_left", [
    (ReferentialAction.CASCADE, True, [(3, 2)]),
    (ReferentialAction.SET_NULL, True, [(1, None), (2, None), (3, 2)]),
    (ReferentialAction.SET_DEFAULT, True, [(1, 2), (2, 2), (3, 2)]),
    (ReferentialAction.RESTRICT, False, [(1, 1), (2, 1), (3, 2)]),
    (ReferentialAction.NO_ACTION, False, [(1, 1), (2, 1), (3, 2)]),
], ids=lambda v: v.value if isinstance(v, ReferentialAction) else None)
def test_foreign_key_on_delete_actions(db, action, parent_deleted, orders_left):
    shop(db, on_delete=action, customer_default=V(2))
    delete_ann = DeleteData(T("customers"), where(eq(F("id"), V(1))))
    if parent_deleted:
        db.mutate(delete_ann)
    else:
        assert db.rejects(delete_ann) == "foreign_key"
    assert db.query(Q("orders", only=fields("id", "customer_id"), order_by=[asc(F("id"))])) \
        == orders_left


def test_foreign_key_on_update_cascade(db):
    shop(db, on_update=ReferentialAction.CASCADE)
    db.mutate(UpdateData(T("customers"), RowData({"id": V(10)}), where(eq(F("id"), V(1)))))
    assert db.query(Q("orders", only=fields("id", "customer_id"), order_by=[asc(F("id"))])) \
        == [(1, 10), (2, 10), (3, 2)]


def test_partial_unique_constraint_only_binds_rows_matching_its_condition(db):
    db.schema(table(
        "tickets",
        [prop("id", ScalarType.INTEGER, required=True), prop("seat", ScalarType.TEXT),
         prop("state", ScalarType.TEXT)],
        constraints=[PrimaryKeyConstraint("pk_tickets", ["id"]),
                     UniqueConstraint("uq_tickets_live_seat", ["seat"],
                                      where(eq(F("state"), V("live"))))],
    ))
    db.mutate(insert("tickets", {"id": 1, "seat": "A1", "state": "void"},
                     {"id": 2, "seat": "A1", "state": "void"},
                     {"id": 3, "seat": "A1", "state": "live"}))
    assert db.rejects(insert("tickets", {"id": 4, "seat": "A1", "state": "live"})) == "unique"
    assert ids(db.query(Q("tickets", only=fields("id")))) == [1, 2, 3]


@targets()
def test_percent_signs_in_ddl_literals_and_modulo_checks(db):
    db.schema(table(
        "codes",
        [prop("code", ScalarType.TEXT, required=True), prop("n", ScalarType.INTEGER),
         prop("label", ScalarType.TEXT, default=V("100%"))],
        constraints=[CheckConstraint("ck_codes_dash", where(C(F("code"), L.CONTAINS, V("-")))),
                     CheckConstraint("ck_codes_even", where(eq(Combined(F("n"), "%", V(2)), V(0))))],
    ))
    db.mutate(insert("codes", {"code": "a-1", "n": 4}))
    assert db.rejects(insert("codes", {"code": "a1", "n": 4})) == "check"
    assert db.rejects(insert("codes", {"code": "a-2", "n": 3})) == "check"
    assert db.query(Q("codes", only=fields("code", "label"))) == [("a-1", "100%")]


def test_bigint_identity_column(db):
    db.schema(table("events", [prop("id", ScalarType.BIGINT, identity=True),
                               prop("kind", ScalarType.TEXT)],
                    constraints=[PrimaryKeyConstraint("pk_events", ["id"])]))
    assert db.mutate(insert("events", {"kind": "a"}, {"kind": "b"}, returning=fields("id"))) \
        == [(1,), (2,)]


def test_identity_options_and_decimal_columns_on_postgresql(pg):
    pg.schema(table("ledger", [
        prop("id", ScalarType.BIGINT, identity=IdentityOptions(always=True, start=100, increment=10)),
        prop("amount", DecimalType(10, 2), required=True),
        prop("rate", DecimalType(5)),
    ], constraints=[PrimaryKeyConstraint("pk_ledger", ["id"])]))
    returned = pg.mutate(insert("ledger", {"amount": Decimal("1.005"), "rate": Decimal("2.4")},
                                {"amount": Decimal("12"), "rate": Decimal("7")},
                                returning=fields("id", "amount", "rate")))
    # NUMERIC(10, 2) rounds to two places; NUMERIC(5) to whole numbers.
    assert returned == [(100, Decimal("1.01"), Decimal("2")), (110, Decimal("12.00"), Decimal("7"))]
    # GENERATED ALWAYS refuses an explicit id.
    with pg.error() as caught:
        pg.mutate(insert("ledger", {"id": 1, "amount": Decimal("1")}))
    assert "non-DEFAULT" in caught.message


def test_index_methods_parameters_include_and_predicates_on_postgresql(pg):
    statements = pg.schema(table(
        "docs",
        [prop("id", ScalarType.INTEGER, required=True), prop("owner", ScalarType.TEXT, required=True),
         prop("qty", ScalarType.INTEGER), prop("note", ScalarType.TEXT),
         prop("status", ScalarType.TEXT), prop("body", DictType()),
         prop("span", CustomType("int4range")), prop("at", ScalarType.TIMESTAMPTZ)],
        constraints=[PrimaryKeyConstraint("pk_docs", ["id"])],
        indexes=[
            Index("ix_docs_open", [IndexColumn("owner"), IndexColumn("qty", DESC)],
                  index_type=BuiltinIndexType.BTREE, include=["note"],
                  condition=where(eq(F("status"), V("open"))), parameters={"fillfactor": "70"}),
            Index("ix_docs_owner", [IndexColumn("owner")], index_type=BuiltinIndexType.HASH),
            Index("ix_docs_body", [IndexColumn("body", op_class="jsonb_path_ops")],
                  index_type=BuiltinIndexType.GIN, parameters={"fastupdate": "off"}),
            Index("ix_docs_span", [IndexColumn("span")], index_type=BuiltinIndexType.GIST),
            Index("ix_docs_at", [IndexColumn("at")], index_type=BuiltinIndexType.BRIN,
                  parameters={"pages_per_range": "16"}),
            Index("ux_docs_owner_qty", [IndexColumn("owner"), IndexColumn("qty")], unique=True),
        ],
    ))
    assert len(statements) == 7
    # How PostgreSQL itself describes the indexes it made.
    assert pg.run("SELECT indexname, indexdef FROM pg_indexes WHERE tablename = 'docs'"
                  " ORDER BY indexname") == [
        ("ix_docs_at", "CREATE INDEX ix_docs_at ON public.docs USING brin (at)"
                       " WITH (pages_per_range='16')"),
        ("ix_docs_body", "CREATE INDEX ix_docs_body ON public.docs USING gin (body jsonb_path_ops)"
                         " WITH (fastupdate=off)"),
        ("ix_docs_open", "CREATE INDEX ix_docs_open ON public.docs USING btree (owner, qty DESC)"
                         " INCLUDE (note) WITH (fillfactor='70') WHERE (status = 'open'::text)"),
        ("ix_docs_owner", "CREATE INDEX ix_docs_owner ON public.docs USING hash (owner)"),
        ("ix_docs_span", "CREATE INDEX ix_docs_span ON public.docs USING gist (span)"),
        ("pk_docs", "CREATE UNIQUE INDEX pk_docs ON public.docs USING btree (id)"),
        ("ux_docs_owner_qty", "CREATE UNIQUE INDEX ux_docs_owner_qty ON public.docs"
                              " USING btree (owner, qty)"),
    ]
    pg.mutate(insert("docs", {"id": 1, "owner": "ann", "qty": 1}))
    assert pg.rejects(insert("docs", {"id": 2, "owner": "ann", "qty": 1})) == "unique"


def test_indexes_on_sqlite(lite):
    lite.schema(table(
        "docs",
        [prop("id", ScalarType.INTEGER, required=True), prop("owner", ScalarType.TEXT),
         prop("qty", ScalarType.INTEGER), prop("status", ScalarType.TEXT)],
        constraints=[PrimaryKeyConstraint("pk_docs", ["id"])],
        indexes=[
            Index("ix_docs_owner_qty", [IndexColumn("owner"), IndexColumn("qty", DESC)],
                  index_type=BuiltinIndexType.BTREE, parameters={"fillfactor": "70"}),
            Index("ux_docs_live_owner", [IndexColumn("owner")], unique=True,
                  condition=where(eq(F("status"), V("live")))),
        ],
    ))
    assert lite.run("SELECT name, \"unique\", partial FROM pragma_index_list('docs')"
                    " WHERE origin = 'c' ORDER BY name") == [
        ("ix_docs_owner_qty", 0, 0), ("ux_docs_live_owner", 1, 1)]
    assert lite.run("SELECT name, desc FROM pragma_index_xinfo('ix_docs_owner_qty') WHERE key = 1"
                    " ORDER BY seqno") == [("owner", 0), ("qty", 1)]
    lite.mutate(insert("docs", {"id": 1, "owner": "ann", "status": "gone"},
                       {"id": 2, "owner": "ann", "status": "gone"},
                       {"id": 3, "owner": "ann", "status": "live"}))
    assert lite.rejects(insert("docs", {"id": 4, "owner": "ann", "status": "live"})) == "unique"
    # A covering index cannot be written for SQLite and is refused before any SQL.
    with pytest.raises(_sql_core.UnsupportedFeatureError, match="INCLUDE"):
        lite.schema(AddIndex(T("docs"), Index("ix_docs_cover", [IndexColumn("owner")],
                                              include=["qty"])))


def test_add_and_drop_index(db):
    shop(db)
    db.schema(AddIndex(T("customers"), Index("ux_customers_name", [IndexColumn("name")], unique=True)))
    refused = insert("customers", {"email": "ann2@x.org", "name": "Ann"})
    assert db.rejects(refused) == "unique"
    db.schema(DeleteIndex(T("customers"), "ux_customers_name", if_exists=True))
    db.mutate(refused)
    assert db.query(Q("customers", only=fields("name"), where=where(eq(F("name"), V("Ann"))))) \
        == [("Ann",), ("Ann",)]


def test_add_rename_and_drop_columns(db):
    db.schema(table("notes", [prop("id", ScalarType.INTEGER, required=True),
                              prop("body", ScalarType.TEXT)],
                    constraints=[PrimaryKeyConstraint("pk_notes", ["id"])]))
    db.mutate(insert("notes", {"id": 1, "body": "one"}, {"id": 2, "body": "two"}))
    db.schema(AddProperty(T("notes"), prop("pinned", ScalarType.BOOLEAN, required=True,
                                           default=V(False))),
              AddProperty(T("notes"), prop("tag", CustomType("varchar", {"length": 8}))),
              RenameProperty(T("notes"), "body", "text"))
    db.mutate(insert("notes", {"id": 3, "text": "three", "pinned": True, "tag": "x"}))
    read = db.query(Q("notes", only=fields("id", "text", "pinned", "tag"), order_by=[asc(F("id"))]))
    assert [(i, t, bool(p), g) for i, t, p, g in read] == [
        (1, "one", False, None), (2, "two", False, None), (3, "three", True, "x")]
    db.schema(DeleteProperty(T("notes"), "tag"))
    assert [(i, t, bool(p)) for i, t, p in db.query(Q("notes", where=where(eq(F("id"), V(3)))))] \
        == [(3, "three", True)]


def test_rename_truncate_and_drop_table(db):
    db.schema(table("notes", [prop("id", ScalarType.INTEGER, identity=True),
                              prop("body", ScalarType.TEXT)],
                    constraints=[PrimaryKeyConstraint("pk_notes", ["id"])]))
    db.mutate(insert("notes", {"body": "a"}, {"body": "b"}))
    db.schema(RenameSchema(T("notes"), "memos"))
    assert db.query(Q("memos", order_by=[asc(F("id"))])) == [(1, "a"), (2, "b")]
    db.schema(TruncateSchema(T("memos"), restart_identity=True))
    assert db.query(Q("memos")) == []
    db.schema(DeleteSchema(T("memos"), if_exists=True, cascade=True))
    db.schema(DeleteSchema(T("memos"), if_exists=True))  # IF EXISTS: no error the second time
    with db.error() as caught:
        db.query(Q("memos"))
    assert "memos" in caught.message


@targets()
def test_truncate_restarts_identity(db):
    db.schema(table("notes", [prop("id", ScalarType.INTEGER, identity=True),
                              prop("body", ScalarType.TEXT)],
                    constraints=[PrimaryKeyConstraint("pk_notes", ["id"])]))
    db.mutate(insert("notes", {"body": "a"}, {"body": "b"}))
    db.schema(TruncateSchema(T("notes"), restart_identity=True, cascade=True))
    assert db.mutate(insert("notes", {"body": "c"}, returning=fields("id"))) == [(1,)]


def tickets(**identity):
    return table("tickets", [prop("id", ScalarType.INTEGER, identity=IdentityOptions(**identity)),
                             prop("seat", ScalarType.TEXT)],
                 constraints=[PrimaryKeyConstraint("pk_tickets", ["id"])])


@targets(PG_TARGETS)
def test_identity_start_and_increment(db):
    db.schema(tickets(start=100, increment=10))
    assert db.mutate(insert("tickets", {"seat": "a"}, {"seat": "b"}, returning=fields("id"))) \
        == [(100,), (110,)]


def test_identity_start_on_sqlite_and_its_one_step(lite):
    # AUTOINCREMENT counts up by 1: another step is refused before any SQL,
    # a start is kept.
    with pytest.raises(_sql_core.UnsupportedFeatureError, match="increment of 10"):
        lite.schema(tickets(start=100, increment=10))
    lite.schema(tickets(start=100, increment=1))
    assert lite.mutate(insert("tickets", {"seat": "a"}, {"seat": "b"}, returning=fields("id"))) \
        == [(100,), (101,)]


def test_update_property_changes_type_nullability_and_default_on_postgresql(pg):
    pg.schema(table("stock", [prop("sku", ScalarType.TEXT, required=True),
                              prop("qty", ScalarType.TEXT)]))
    pg.mutate(insert("stock", {"sku": "a", "qty": "7"}, {"sku": "b", "qty": "12"}))
    statements = pg.schema(UpdateProperty(T("stock"), prop("qty", ScalarType.INTEGER, required=True,
                                                          default=V(1))))
    assert len(statements) == 3
    # Numbers now: 7 sorts before 12, and they add up.
    assert pg.query(Q("stock", only=fields("sku", "qty"), order_by=[asc(F("qty"))])) \
        == [("a", 7), ("b", 12)]
    pg.mutate(insert("stock", {"sku": "c"}))
    assert pg.query(Q("stock", only=fields("qty"), where=where(eq(F("sku"), V("c"))))) == [(1,)]
    assert pg.rejects(insert("stock", {"sku": "d", "qty": None})) == "not_null"
    # To a decimal type: the USING cast keeps the values.
    pg.schema(UpdateProperty(T("stock"), prop("qty", DecimalType(10, 2))))
    assert pg.query(Q("stock", only=fields("qty"), order_by=[asc(F("qty"))])) \
        == [(Decimal("1.00"),), (Decimal("7.00"),), (Decimal("12.00"),)]
    pg.mutate(insert("stock", {"sku": "e", "qty": None}))  # nullable again, no default
    assert pg.query(Q("stock", only=fields("qty"), where=where(eq(F("sku"), V("e"))))) == [(None,)]


def test_add_validate_and_drop_constraints_on_postgresql(pg):
    shop(pg)
    # NOT VALID leaves the existing row that breaks the check alone...
    pg.mutate(insert("orders", {"customer_id": 2, "qty": 50}))
    pg.schema(AddConstraint(T("orders"), CheckConstraint("ck_orders_small",
                                                         where(C(F("qty"), L.LT, V(10)))),
                            not_valid=True))
    # ...but holds for new rows,
    assert pg.rejects(insert("orders", {"customer_id": 2, "qty": 11})) == "check"
    # and validating it finds that row.
    with pg.error() as caught:
        pg.schema(ValidateConstraint(T("orders"), "ck_orders_small"))
    assert caught.kind == "check"
    pg.mutate(DeleteData(T("orders"), where(eq(F("qty"), V(50)))))
    pg.schema(ValidateConstraint(T("orders"), "ck_orders_small"))
    pg.schema(DeleteConstraint(T("orders"), "ck_orders_small"))
    pg.mutate(insert("orders", {"customer_id": 2, "qty": 11}))
    # A partial unique constraint added later becomes a unique index.
    statements = pg.schema(AddConstraint(T("orders"), UniqueConstraint(
        "uq_orders_new_per_customer", ["customer_id", "qty"], where(eq(F("status"), V("new"))))))
    assert statements == ['CREATE UNIQUE INDEX "uq_orders_new_per_customer" ON "orders"'
                          ' ("customer_id", "qty") WHERE "status" = \'new\'']
    assert pg.rejects(insert("orders", {"customer_id": 2, "qty": 11})) == "unique"
    pg.mutate(insert("orders", {"customer_id": 2, "qty": 11, "status": "done"}))
    # So does a foreign key, enforced at once.
    pg.schema(DeleteConstraint(T("orders"), "fk_orders_customer"))
    pg.mutate(insert("orders", {"customer_id": 77, "qty": 1}))
    pg.mutate(DeleteData(T("orders"), where(eq(F("customer_id"), V(77)))))
    pg.schema(AddConstraint(T("orders"), ForeignKeyConstraint(
        "fk_orders_customer_again", ["customer_id"], T("customers"), ["id"])))
    assert pg.rejects(insert("orders", {"customer_id": 77, "qty": 1})) == "foreign_key"


def test_exclusion_constraint_on_postgresql(pg):
    pg.schema(table("bookings", [prop("room", ScalarType.TEXT), prop("during", CustomType("int4range"))],
                    constraints=[ExclusionConstraint("ex_bookings_overlap",
                                                     [ExclusionElement("during", "&&")])]))
    span = lambda lo, hi: Func("int4range", [V(lo), V(hi)])  # noqa: E731
    pg.mutate(insert("bookings", {"room": "a", "during": span(1, 5)},
                     {"room": "a", "during": span(5, 9)}))  # touching ranges do not overlap
    assert pg.rejects(insert("bookings", {"room": "b", "during": span(4, 6)})) == "exclusion"


def test_extension_and_its_operator_on_postgresql(pg):
    """pg_trgm's similarity operator is "%", which the format style must write
    as "%%"."""
    pg.schema(CreateExtension("pg_trgm", if_not_exists=True))
    pg.schema(table("words", [prop("w", ScalarType.TEXT)]))
    pg.mutate(insert("words", {"w": "postgresql"}, {"w": "postgres"}, {"w": "sqlite"}))
    similar = pg.query(Q("words", only=fields("w"),
                         where=where(C(F("w"), L.TRIGRAM_SIMILAR, V("postgre"))),
                         order_by=[asc(F("w"))]))
    assert similar == [("postgres",), ("postgresql",)]
    pg.schema(DropExtension("pg_trgm", if_exists=True, cascade=True))
    with pg.error():
        pg.query(Q("words", where=where(C(F("w"), L.TRIGRAM_SIMILAR, V("postgre")))))


def test_collation_on_postgresql(pg):
    pg.schema(CreateCollation("ci", "und-u-ks-level2", provider="icu", deterministic=False))
    pg.schema(table("people", [prop("name", ScalarType.TEXT)]))
    pg.mutate(insert("people", {"name": "Alice"}, {"name": "ALICE"}, {"name": "bob"}))
    found = pg.query(Q("people", only=fields("name"),
                       where=where(eq(Collate(F("name"), "ci"), V("alice"))),
                       order_by=[asc(F("name"))]))
    assert found == [("ALICE",), ("Alice",)]
    pg.schema(RemoveCollation("ci", if_exists=True))
    with pg.error() as caught:
        pg.query(Q("people", where=where(eq(Collate(F("name"), "ci"), V("alice")))))
    assert "ci" in caught.message
