"""Real databases for the generated SQL, one target per parameter style, each
driven by the driver a host would use for it:

    pg-format  PostgreSQL 15 through psycopg 3   ("%s")
    pg-dollar  PostgreSQL 15 through asyncpg      ("$1")
    sqlite     SQLite 3.45+ through apsw          ("?")

A test asks for `db` (every target), `pg` (both PostgreSQL targets) or
`lite` (SQLite). Each target wraps one connection and runs what the module
compiles exactly as it comes back: the SQL text unchanged and the parameter
list as is, except that `JsonValue` parameters go through `adapt_param`, the
one adapter a host supplies.

PostgreSQL: the cluster comes from scripts/run-realdb-tests.sh
(pg_virtualenv), which exports PGHOST, PGPORT, PGUSER, PGPASSWORD and
PGDATABASE. Each test runs inside a transaction that is rolled back, so tables
made by one test never reach another. SQLite: a fresh in-memory database per
test.
"""

import asyncio
import contextlib
import json
import os
import re
from dataclasses import dataclass

import apsw
import pytest

import _sql_core
from orvane_core.common.data_models import JsonValue
from orvane_core.common.enums import ScalarType
from realdb_support import PG_TARGETS, TARGETS


# Safety nets so that a wrong lock can never hang the run.
PG_SETTINGS = {"lock_timeout": "5s", "statement_timeout": "60s"}

# SQLSTATE and SQLite messages of the errors the tests expect, by kind.
PG_ERROR_KINDS = {
    "23502": "not_null",
    "23503": "foreign_key",
    "23505": "unique",
    "23514": "check",
    "23P01": "exclusion",
    "55P03": "lock_not_available",
}
SQLITE_ERROR_KINDS = {
    "NOT NULL constraint failed": "not_null",
    "FOREIGN KEY constraint failed": "foreign_key",
    "UNIQUE constraint failed": "unique",
    "CHECK constraint failed": "check",
}


def adapt_param(value, target):
    """The host's adapter for JSON parameters: psycopg gets its typed JSON
    wrappers, asyncpg and SQLite take JSON text. Everything else passes
    unchanged."""
    if not isinstance(value, JsonValue):
        return value
    if target == "pg-format":
        from psycopg.types.json import Json, Jsonb

        return (Jsonb if value.scalar_type is ScalarType.JSONB else Json)(value.value)
    return json.dumps(value.value)


@dataclass
class DbError:
    """A database error caught by `Db.error`: its kind when it is one of the
    known ones (see PG_ERROR_KINDS), and its message."""

    kind: str = ""
    message: str = ""


class Db:
    """One connection of one target, with the module's generator for it."""

    dialect = ""

    def __init__(self, target, style):
        self.target = target
        self.gen = _sql_core.SqlGenerator(
            "sqlite" if target == "sqlite" else "postgresql", param_style=style
        )

    @property
    def is_pg(self):
        return self.dialect == "postgresql"

    # --- driver specifics -------------------------------------------------
    def _execute(self, sql, params):
        raise NotImplementedError

    def _savepoint(self):
        raise NotImplementedError

    def _classify(self, error):
        raise NotImplementedError

    # --- running what the module compiles --------------------------------
    def run(self, sql, params=()):
        """Executes one statement; its rows as tuples ([] when it returns
        none)."""
        return self._execute(sql, [adapt_param(p, self.target) for p in params])

    def query(self, query):
        return self.run(*self.gen.compile_query(query))

    def mutate(self, mutation):
        return self.run(*self.gen.compile_mutation(mutation))

    def lock(self, command):
        return self.run(*self.gen.compile_lock_command(command))

    def schema(self, *mutations):
        """Compiles and runs schema mutations; the SQL texts run."""
        done = []
        for mutation in mutations:
            for sql, params in self.gen.compile_schema_mutation(mutation):
                self.run(sql, params)
                done.append(sql)
        return done

    @contextlib.contextmanager
    def error(self):
        """Expects a database error from the block; the block runs in a
        savepoint so that the test's transaction goes on. Yields the DbError
        that is filled in when the block fails."""
        caught = DbError()
        with pytest.raises(Exception) as info:
            with self._savepoint():
                yield caught
        kind, message = self._classify(info.value)
        if message is None:
            raise info.value
        caught.kind, caught.message = kind, message

    def rejects(self, mutation):
        """Runs a data mutation that the database must refuse; the error
        kind ("unique", "check", ...)."""
        sql, params = self.gen.compile_mutation(mutation)
        with self.error() as caught:
            self.run(sql, params)
        return caught.kind


# --- PostgreSQL ------------------------------------------------------------


class PsycopgDb(Db):
    dialect = "postgresql"

    def __init__(self, conn):
        super().__init__("pg-format", "format")
        self.conn = conn

    def _execute(self, sql, params):
        cur = self.conn.execute(sql, params)
        return [tuple(row) for row in cur.fetchall()] if cur.description else []

    @contextlib.contextmanager
    def _savepoint(self):
        # Plain SQL: psycopg's transaction() would open and commit a
        # transaction of its own when none is open yet.
        self.conn.execute("SAVEPOINT realdb_check")
        try:
            yield
        except BaseException:
            self.conn.execute("ROLLBACK TO SAVEPOINT realdb_check")
            raise
        self.conn.execute("RELEASE SAVEPOINT realdb_check")

    def _classify(self, error):
        import psycopg

        if not isinstance(error, psycopg.Error):
            return "", None
        return PG_ERROR_KINDS.get(error.sqlstate or "", ""), str(error)


class AsyncpgDb(Db):
    dialect = "postgresql"

    def __init__(self, conn, loop):
        super().__init__("pg-dollar", "dollar")
        self.conn, self.loop = conn, loop

    def _execute(self, sql, params):
        rows = self.loop.run_until_complete(self.conn.fetch(sql, *params))
        return [tuple(row) for row in rows]

    @contextlib.contextmanager
    def _savepoint(self):
        tx = self.conn.transaction()
        self.loop.run_until_complete(tx.start())
        try:
            yield
        except BaseException:
            self.loop.run_until_complete(tx.rollback())
            raise
        self.loop.run_until_complete(tx.commit())

    def _classify(self, error):
        import asyncpg

        if not isinstance(error, asyncpg.PostgresError):
            return "", None
        return PG_ERROR_KINDS.get(error.sqlstate or "", ""), str(error)


class Peer:
    """A second PostgreSQL session (psycopg, autocommit) for what one session
    cannot show alone: locks held by the test's session, rows committed for it
    to lock. What it creates lives in its own schema, dropped at the end."""

    def __init__(self, namespace):
        import psycopg

        self.conn = psycopg.connect(autocommit=True, options=_pg_options())
        self.gen = _sql_core.SqlGenerator("postgresql", param_style="format")
        self.namespace = namespace
        self.conn.execute(f'CREATE SCHEMA "{namespace}"')

    def run(self, sql, params=()):
        cur = self.conn.execute(sql, [adapt_param(p, "pg-format") for p in params])
        return [tuple(row) for row in cur.fetchall()] if cur.description else []

    def schema(self, *mutations):
        for mutation in mutations:
            for sql, params in self.gen.compile_schema_mutation(mutation):
                self.run(sql, params)

    def mutate(self, mutation):
        return self.run(*self.gen.compile_mutation(mutation))

    def query(self, query):
        return self.run(*self.gen.compile_query(query))

    def close(self):
        self.conn.rollback()
        self.conn.execute("SELECT pg_advisory_unlock_all()")
        self.conn.execute(f'DROP SCHEMA "{self.namespace}" CASCADE')
        self.conn.close()


def _pg_options():
    return " ".join(f"-c {key}={value}" for key, value in PG_SETTINGS.items())


def _require_postgres():
    if os.environ.get("PGHOST") and os.environ.get("PGPORT"):
        return
    message = "no PostgreSQL cluster: run the tier with scripts/run-realdb-tests.sh"
    if os.environ.get("REALDB_POSTGRES") == "required":
        pytest.fail(message)
    pytest.skip(message)


@pytest.fixture(scope="session")
def psycopg_conn():
    _require_postgres()
    import psycopg

    conn = psycopg.connect(autocommit=False, options=_pg_options())
    yield conn
    conn.close()


@pytest.fixture(scope="session")
def asyncpg_conn():
    _require_postgres()
    import asyncpg

    loop = asyncio.new_event_loop()
    # No statement cache: tests create and drop tables of the same names, and
    # a cached plan would outlive its table.
    conn = loop.run_until_complete(
        asyncpg.connect(statement_cache_size=0, server_settings=PG_SETTINGS)
    )
    yield conn, loop
    loop.run_until_complete(conn.close())
    loop.close()


_peer_counter = iter(range(1_000_000))


def _pg_db(request, target):
    if target == "pg-format":
        conn = request.getfixturevalue("psycopg_conn")
        db = PsycopgDb(conn)

        def end():
            conn.rollback()
            conn.execute("SELECT pg_advisory_unlock_all()")
            conn.rollback()

    else:
        conn, loop = request.getfixturevalue("asyncpg_conn")
        db = AsyncpgDb(conn, loop)
        tx = conn.transaction()
        loop.run_until_complete(tx.start())

        def end():
            loop.run_until_complete(tx.rollback())
            loop.run_until_complete(conn.execute("SELECT pg_advisory_unlock_all()"))

    peers = []

    def peer():
        """The second session, made on first use."""
        if not peers:
            peers.append(Peer(f"realdb_peer_{os.getpid()}_{next(_peer_counter)}"))
        return peers[0]

    db.peer = peer
    return db, end, peers


# --- SQLite ------------------------------------------------------------------


class SqliteDb(Db):
    dialect = "sqlite"

    def __init__(self, conn):
        super().__init__("sqlite", "qmark")
        self.conn = conn

    def _execute(self, sql, params):
        return [tuple(row) for row in self.conn.execute(sql, params)]

    def _savepoint(self):
        return self.conn

    def _classify(self, error):
        if not isinstance(error, apsw.Error):
            return "", None
        message = str(error)
        for prefix, kind in SQLITE_ERROR_KINDS.items():
            if prefix in message:
                return kind, message
        return "", message


def _sqlite_db():
    conn = apsw.Connection(":memory:")
    # Connection setup a host does: enforce foreign keys, and give REGEXP a
    # function (SQLite has the operator but no implementation).
    conn.execute("PRAGMA foreign_keys = ON")
    conn.create_scalar_function(
        "regexp",
        lambda pattern, value: None if value is None else int(re.search(pattern, value) is not None),
        2,
        deterministic=True,
    )
    return SqliteDb(conn)


# --- fixtures ----------------------------------------------------------------


def _make(request, target):
    if target == "sqlite":
        db = _sqlite_db()
        yield db
        db.conn.close()
        return
    db, end, peers = _pg_db(request, target)
    try:
        yield db
    finally:
        # The test's session lets go of its locks before the peer drops what
        # it made.
        end()
        for peer in peers:
            peer.close()


@pytest.fixture(params=TARGETS)
def db(request):
    yield from _make(request, request.param)


@pytest.fixture(params=PG_TARGETS)
def pg(request):
    yield from _make(request, request.param)


@pytest.fixture
def lite(request):
    yield from _make(request, "sqlite")
