"""Lock commands: advisory locks as SELECTs of the advisory-lock functions,
table locks as LOCK TABLE, and every combination that is refused."""

from enum import Enum

import pytest

import _sql_core
from _sql_core import SqlGenerator
from expr_helpers import recorder
from orvane_core.common.locks import (
    LockAction,
    LockCommand,
    LockIdentifier,
    LockMode,
    LockParameter,
    LockReference,
    LockScope,
)
from orvane_core.common.queries import SchemaReference

FEATURE = _sql_core.UnsupportedFeatureError
INVALID = _sql_core.InvalidValueError

PG = SqlGenerator("postgresql", param_style="dollar")

A, R = LockAction.ACQUIRE, LockAction.RELEASE
SH, EX = LockMode.SHARED, LockMode.EXCLUSIVE
WAIT, NOWAIT, SKIP = LockParameter.WAIT, LockParameter.NOWAIT, LockParameter.SKIP_LOCKED
SESSION, TX = LockScope.SESSION, LockScope.TRANSACTION

# Settings the host enumerations do not offer; only `value` is read.
Odd = Enum("Odd", {"GLOBAL": "GLOBAL", "ROW": "ROW", "acquire": "acquire", "UPGRADE": "UPGRADE"})


def keys(*names):
    return [LockReference(LockIdentifier(name)) for name in names]


def tables(*refs):
    return [LockReference(ref) for ref in refs]


def command(objects, action=A, mode=EX, parameter=WAIT, scope=TX, timeout=None):
    return LockCommand(objects, action=action, mode=mode, parameter=parameter, scope=scope,
                       timeout=timeout)


def expect_error(error, message, lock, generator=PG):
    with pytest.raises(error) as caught:
        generator.compile_lock_command(lock)
    assert type(caught.value) is error
    assert caught.value.args == (message,)


# --- Advisory locks --------------------------------------------------------------------

ADVISORY = [
    (A, SH, WAIT, TX, "pg_advisory_xact_lock_shared"),
    (A, SH, WAIT, SESSION, "pg_advisory_lock_shared"),
    (A, SH, NOWAIT, TX, "pg_try_advisory_xact_lock_shared"),
    (A, SH, NOWAIT, SESSION, "pg_try_advisory_lock_shared"),
    (A, EX, WAIT, TX, "pg_advisory_xact_lock"),
    (A, EX, WAIT, SESSION, "pg_advisory_lock"),
    (A, EX, NOWAIT, TX, "pg_try_advisory_xact_lock"),
    (A, EX, NOWAIT, SESSION, "pg_try_advisory_lock"),
    (R, SH, WAIT, SESSION, "pg_advisory_unlock_shared"),
    (R, SH, NOWAIT, SESSION, "pg_advisory_unlock_shared"),
    (R, EX, WAIT, SESSION, "pg_advisory_unlock"),
    (R, EX, NOWAIT, SESSION, "pg_advisory_unlock"),
]


@pytest.mark.parametrize(("action", "mode", "parameter", "scope", "function"), ADVISORY)
def test_advisory_function_per_combination(action, mode, parameter, scope, function):
    lock = command(keys("jobs:42"), action, mode, parameter, scope)
    assert PG.compile_lock_command(lock) == (
        f"SELECT {function}(hashtextextended($1, $2))", ["jobs:42", 0])


@pytest.mark.parametrize(("style", "placeholders"), [
    ("dollar", ["$1, $2", "$3, $4"]),
    ("format", ["%s, %s", "%s, %s"]),
    ("qmark", ["?, ?", "?, ?"]),
])
def test_advisory_keys_become_one_select_item_each(style, placeholders):
    lock = command(keys("a", "it's"), parameter=NOWAIT)
    first, second = placeholders
    assert SqlGenerator("postgresql", param_style=style).compile_lock_command(lock) == (
        f"SELECT pg_try_advisory_xact_lock(hashtextextended({first})), "
        f"pg_try_advisory_xact_lock(hashtextextended({second}))",
        ["a", 0, "it's", 0])


def combination(action, mode, parameter, scope):
    return (f"Unsupported feature: advisory lock: action={action}, mode={mode}, "
            f"parameter={parameter}, scope={scope} not supported")


TIMEOUT = ("Unsupported feature: PG advisory locks do not respect lock_timeout; "
           "use parameter=NOWAIT for non-blocking")
SKIP_LOCKED = "Unsupported feature: SKIP_LOCKED is not applicable to advisory locks"
RELEASE_IN_TX = ("Unsupported feature: RELEASE on a TRANSACTION-scoped advisory lock is invalid: "
                 "pg_advisory_xact_lock auto-releases at commit/rollback and has no unlock "
                 "counterpart")

ADVISORY_REFUSED = [
    # (action, mode, parameter, scope, timeout, message); the checks run in
    # this order: timeout, SKIP_LOCKED, release in transaction scope, the table.
    (A, EX, WAIT, TX, 5.0, TIMEOUT),
    (A, EX, WAIT, TX, 0, TIMEOUT),
    (R, EX, SKIP, TX, 1.5, TIMEOUT),
    (A, EX, SKIP, SESSION, None, SKIP_LOCKED),
    (R, EX, SKIP, TX, None, SKIP_LOCKED),
    (R, SH, WAIT, TX, None, RELEASE_IN_TX),
    (R, Odd.UPGRADE, Odd.GLOBAL, TX, None, RELEASE_IN_TX),
    (A, EX, WAIT, Odd.GLOBAL, None, combination("ACQUIRE", "EXCLUSIVE", "WAIT", "GLOBAL")),
    (A, Odd.ROW, NOWAIT, SESSION, None, combination("ACQUIRE", "ROW", "NOWAIT", "SESSION")),
    (Odd.acquire, EX, WAIT, TX, None, combination("acquire", "EXCLUSIVE", "WAIT", "TRANSACTION")),
    (Odd.UPGRADE, SH, Odd.GLOBAL, SESSION, None,
     combination("UPGRADE", "SHARED", "GLOBAL", "SESSION")),
]


@pytest.mark.parametrize(("action", "mode", "parameter", "scope", "timeout", "message"),
                         ADVISORY_REFUSED)
def test_advisory_refusals(action, mode, parameter, scope, timeout, message):
    expect_error(FEATURE, message, command(keys("k"), action, mode, parameter, scope, timeout))


# --- Table locks -----------------------------------------------------------------------

TABLE_LOCKS = [
    # (mode, parameter, scope, timeout, SQL); scope and timeout do not matter
    (SH, NOWAIT, TX, None, 'LOCK TABLE "public"."accounts", "ledger" IN SHARE MODE NOWAIT'),
    (EX, WAIT, TX, None, 'LOCK TABLE "public"."accounts", "ledger" IN EXCLUSIVE MODE'),
    (EX, SKIP, TX, None, 'LOCK TABLE "public"."accounts", "ledger" IN EXCLUSIVE MODE'),
    (SH, WAIT, SESSION, 3.0, 'LOCK TABLE "public"."accounts", "ledger" IN SHARE MODE'),
    (EX, NOWAIT, Odd.GLOBAL, 1, 'LOCK TABLE "public"."accounts", "ledger" IN EXCLUSIVE MODE NOWAIT'),
]


@pytest.mark.parametrize(("mode", "parameter", "scope", "timeout", "sql"), TABLE_LOCKS)
def test_table_lock(mode, parameter, scope, timeout, sql):
    refs = tables(SchemaReference("accounts", alias="a", namespace="public"),
                  SchemaReference("ledger"))
    lock = command(refs, A, mode, parameter, scope, timeout)
    assert PG.compile_lock_command(lock) == (sql, [])


@pytest.mark.parametrize(("action", "mode", "message"), [
    (R, EX, "LOCK TABLE cannot be explicitly released; tables unlock on transaction end"),
    (Odd.acquire, EX, "LOCK TABLE cannot be explicitly released; tables unlock on transaction end"),
    # The action is judged before the mode.
    (R, Odd.ROW, "LOCK TABLE cannot be explicitly released; tables unlock on transaction end"),
    (A, Odd.ROW, "LOCK TABLE mode=ROW not supported"),
])
def test_table_lock_refusals(action, mode, message):
    lock = command(tables(SchemaReference("t")), action, mode)
    expect_error(FEATURE, "Unsupported feature: " + message, lock)


# --- Locked objects -------------------------------------------------------------------

MIXED = ("Unsupported feature: LockCommand with mixed LockIdentifier and SchemaReference "
         "targets is not supported")


class Table:
    """Looks like a table reference but is not recognised as one."""

    name = "t"
    alias = None
    namespace = None


@pytest.mark.parametrize(("objects", "error", "message"), [
    ([], INVALID, "Invalid value: LockCommand.locked_objects cannot be empty"),
    (keys("k") + tables(SchemaReference("t")), FEATURE, MIXED),
    (tables(SchemaReference("t")) + keys("k"), FEATURE, MIXED),
    ([LockReference(Table())], FEATURE,
     "Unsupported feature: Unsupported LockReference.reference type: Table"),
    ([LockReference("jobs")], FEATURE,
     "Unsupported feature: Unsupported LockReference.reference type: str"),
    # An unrecognised reference is reported before the mix is looked at.
    (keys("k") + tables(SchemaReference("t")) + [LockReference(None)], FEATURE,
     "Unsupported feature: Unsupported LockReference.reference type: NoneType"),
    ([LockReference(LockIdentifier(7))], TypeError,
     "'int' object cannot be converted to 'PyString'"),
    ((LockReference(LockIdentifier("k")),), TypeError,
     "'tuple' object cannot be converted to 'PyList'"),
])
def test_locked_object_errors(objects, error, message):
    # Settings valid for both kinds, so only the objects can be at fault.
    expect_error(error, message, command(objects))


def test_settings_are_read_before_the_objects():
    lock = command([], mode="EXCLUSIVE")  # a plain str has no `value`
    with pytest.raises(AttributeError):
        PG.compile_lock_command(lock)


# --- SQLite -----------------------------------------------------------------------------

SQLITE_REFUSAL = "Unsupported feature: LockCommand is not supported by the SQLite dialect"


@pytest.mark.parametrize(("lock", "error", "message"), [
    (command(keys("k")), FEATURE, SQLITE_REFUSAL),
    (command(tables(SchemaReference("t"))), FEATURE, SQLITE_REFUSAL),
    # Extraction errors come first.
    (command([]), INVALID, "Invalid value: LockCommand.locked_objects cannot be empty"),
    (command(keys("k") + tables(SchemaReference("t"))), FEATURE, MIXED),
    (command(keys("k"), timeout=1.0), FEATURE, TIMEOUT),
])
def test_sqlite_refuses_lock_commands_after_extraction(lock, error, message):
    expect_error(error, message, lock, SqlGenerator("sqlite"))


def test_attributes_are_read_in_order():
    lock, log = recorder("LockCommand", action=A, mode=EX, parameter=WAIT, scope=TX, timeout=None,
                         locked_objects=keys("k"))
    PG.compile_lock_command(lock)
    assert log == ["action", "mode", "parameter", "scope", "timeout", "locked_objects"]
