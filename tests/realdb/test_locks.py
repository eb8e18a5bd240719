"""Lock commands on PostgreSQL: advisory locks are queries that return a row
and really take (or release) the lock another session then sees; table locks
are LOCK TABLE statements inside the transaction."""

import re

import pytest

from orvane_core.common.locks import (
    LockAction,
    LockCommand,
    LockIdentifier,
    LockMode,
    LockParameter,
    LockReference,
    LockScope,
)
from orvane_core.common.queries import Lock
from orvane_core.common.schema import ScalarType
from realdb_support import Q, T, insert, prop, table

ACQUIRE, RELEASE = LockAction.ACQUIRE, LockAction.RELEASE
SHARED, EXCLUSIVE = LockMode.SHARED, LockMode.EXCLUSIVE
WAIT, NOWAIT = LockParameter.WAIT, LockParameter.NOWAIT
SESSION, TRANSACTION = LockScope.SESSION, LockScope.TRANSACTION


def keys(*names):
    return [LockReference(LockIdentifier(name)) for name in names]


def command(objects, action=ACQUIRE, mode=EXCLUSIVE, parameter=WAIT, scope=SESSION):
    return LockCommand(objects, action=action, mode=mode, parameter=parameter, scope=scope)


def peer_try(peer, key, shared=False):
    """Whether the peer session gets the advisory lock on `key` at once
    (released again right away)."""
    kind = "_shared" if shared else ""
    (got,), = peer.run(f"SELECT pg_try_advisory_lock{kind}(hashtextextended(%s, 0))", [key])
    if got:
        peer.run(f"SELECT pg_advisory_unlock{kind}(hashtextextended(%s, 0))", [key])
    return got


def held_advisory_locks(pg):
    return pg.run("SELECT mode FROM pg_locks WHERE locktype = 'advisory'"
                  " AND pid = pg_backend_pid() ORDER BY mode")


def test_session_lock_is_taken_and_released(pg):
    peer = pg.peer()
    taken = pg.lock(command(keys("job-1")))
    assert len(taken) == 1 and len(taken[0]) == 1  # one call, a void result
    assert held_advisory_locks(pg) == [("ExclusiveLock",)]
    assert not peer_try(peer, "job-1")
    assert peer_try(peer, "job-2")
    assert pg.lock(command(keys("job-1"), action=RELEASE)) == [(True,)]
    assert peer_try(peer, "job-1")
    # Nothing left to release.
    assert pg.lock(command(keys("job-1"), action=RELEASE)) == [(False,)]


def test_try_locks_report_whether_they_got_the_lock(pg):
    peer = pg.peer()
    peer.run("SELECT pg_advisory_lock(hashtextextended(%s, 0))", ["busy"])
    assert pg.lock(command(keys("free-1", "free-2"), parameter=NOWAIT)) == [(True, True)]
    assert pg.lock(command(keys("busy"), parameter=NOWAIT)) == [(False,)]
    assert pg.lock(command(keys("busy"), parameter=NOWAIT, scope=TRANSACTION)) == [(False,)]
    assert pg.lock(command(keys("x-1"), parameter=NOWAIT, scope=TRANSACTION)) == [(True,)]
    assert not peer_try(peer, "x-1")


def test_shared_locks_admit_other_shared_holders(pg):
    peer = pg.peer()
    assert len(pg.lock(command(keys("doc"), mode=SHARED))) == 1
    assert peer_try(peer, "doc", shared=True)
    assert not peer_try(peer, "doc")
    assert pg.lock(command(keys("doc"), action=RELEASE, mode=SHARED, parameter=NOWAIT)) \
        == [(True,)]
    assert peer_try(peer, "doc")
    assert pg.lock(command(keys("doc"), mode=SHARED, parameter=NOWAIT, scope=TRANSACTION)) \
        == [(True,)]
    assert held_advisory_locks(pg) == [("ShareLock",)]


def test_transaction_lock_is_held_by_the_transaction(pg):
    peer = pg.peer()
    assert len(pg.lock(command(keys("batch", "other"), scope=TRANSACTION))) == 1
    assert held_advisory_locks(pg) == [("ExclusiveLock",), ("ExclusiveLock",)]
    assert not peer_try(peer, "batch")
    assert not peer_try(peer, "other", shared=True)


@pytest.mark.parametrize("mode, held", [(SHARED, "ShareLock"), (EXCLUSIVE, "ExclusiveLock")])
def test_lock_table_inside_a_transaction(pg, mode, held):
    pg.schema(table("accounts", [prop("id", ScalarType.INTEGER)]),
              table("ledger", [prop("id", ScalarType.INTEGER)]))
    assert pg.lock(command([LockReference(T("accounts")), LockReference(T("ledger"))],
                           mode=mode, scope=TRANSACTION)) == []
    assert pg.run("SELECT relation::regclass::text, mode FROM pg_locks"
                  " WHERE pid = pg_backend_pid() AND relation IN ('accounts'::regclass,"
                  " 'ledger'::regclass) AND mode = '" + held + "' ORDER BY 1") \
        == [("accounts", held), ("ledger", held)]


def test_lock_table_nowait_gives_up_at_once(pg):
    peer = pg.peer()
    ns = peer.namespace
    peer.schema(table("accounts", [prop("id", ScalarType.INTEGER)], namespace=ns))
    with peer.conn.transaction():
        peer.run(f'LOCK TABLE "{ns}"."accounts" IN ACCESS EXCLUSIVE MODE')
        with pg.error() as caught:
            pg.lock(command([LockReference(T("accounts", namespace=ns))], mode=SHARED,
                            parameter=NOWAIT))
        assert caught.kind == "lock_not_available"
        assert "could not obtain lock" in caught.message
    # Free again: the same command goes through.
    assert pg.lock(command([LockReference(T("accounts", namespace=ns))], mode=SHARED,
                           parameter=NOWAIT)) == []


# --- every advisory lock function against a second session -----------------

# The functions the module emits for acquiring, with the command that gives
# each.
ADVISORY_ACQUIRE = [
    ("pg_advisory_lock", EXCLUSIVE, WAIT, SESSION),
    ("pg_try_advisory_lock", EXCLUSIVE, NOWAIT, SESSION),
    ("pg_advisory_lock_shared", SHARED, WAIT, SESSION),
    ("pg_try_advisory_lock_shared", SHARED, NOWAIT, SESSION),
    ("pg_advisory_xact_lock", EXCLUSIVE, WAIT, TRANSACTION),
    ("pg_try_advisory_xact_lock", EXCLUSIVE, NOWAIT, TRANSACTION),
    ("pg_advisory_xact_lock_shared", SHARED, WAIT, TRANSACTION),
    ("pg_try_advisory_xact_lock_shared", SHARED, NOWAIT, TRANSACTION),
]
acquire_cases = pytest.mark.parametrize("function, mode, parameter, scope", ADVISORY_ACQUIRE,
                                        ids=[case[0] for case in ADVISORY_ACQUIRE])

# How long a probe of the peer, or of the test's session, waits for a lock.
SHORT_WAIT = "200ms"


def functions_called(sql):
    return re.findall(r"(\w+)\(hashtextextended\(", sql)


def peer_waits_for(peer, key, shared):
    """Whether the peer's blocking acquire of `key` gives up after a short
    wait. The peer is in autocommit, so the transaction lock it may take is
    gone when the statement ends."""
    import psycopg

    kind = "_shared" if shared else ""
    peer.run(f"SET lock_timeout = '{SHORT_WAIT}'")
    try:
        peer.run(f"SELECT pg_advisory_xact_lock{kind}(hashtextextended(%s, 0))", [key])
    except psycopg.errors.LockNotAvailable:
        return True
    return False


def peer_view(peer, key):
    """What the peer gets on `key` at once: (exclusive try, shared try,
    exclusive wait, shared wait), each True when it got the lock."""
    return (peer_try(peer, key), peer_try(peer, key, shared=True),
            not peer_waits_for(peer, key, False), not peer_waits_for(peer, key, True))


def end_transaction(pg):
    """Ends the test session's transaction; the test goes on in a new one."""
    if pg.target == "pg-format":
        pg.conn.rollback()
    else:
        pg.run("ROLLBACK")
        pg.run("BEGIN")


@acquire_cases
def test_advisory_lock_holds_against_a_second_session(pg, function, mode, parameter, scope):
    peer = pg.peer()
    acquire = command(keys("k-1", "k-2"), mode=mode, parameter=parameter, scope=scope)
    sql, params = pg.gen.compile_lock_command(acquire)
    assert functions_called(sql) == [function, function] and params == ["k-1", 0, "k-2", 0]
    got = pg.lock(acquire)
    if parameter is NOWAIT:
        assert got == [(True, True)]
    else:
        assert len(got) == 1 and len(got[0]) == 2
    shared = mode is SHARED
    held = "ShareLock" if shared else "ExclusiveLock"
    assert held_advisory_locks(pg) == [(held,), (held,)]
    # Another shared holder is admitted only next to a shared lock; an
    # exclusive one never, waiting or not.
    assert peer_view(peer, "k-1") == (False, shared, False, shared)
    assert peer_view(peer, "k-2") == (False, shared, False, shared)
    assert peer_view(peer, "k-3") == (True, True, True, True)

    if scope is SESSION:
        # Unlocking in the other mode releases nothing.
        other = EXCLUSIVE if shared else SHARED
        assert pg.lock(command(keys("k-1"), action=RELEASE, mode=other)) == [(False,)]
        assert peer_view(peer, "k-1") == (False, shared, False, shared)
        assert pg.lock(command(keys("k-1", "k-2"), action=RELEASE, mode=mode, parameter=parameter)) \
            == [(True, True)]
    else:
        # Still held after the statement; the end of the transaction lets go.
        assert peer_view(peer, "k-1") == (False, shared, False, shared)
        end_transaction(pg)
    assert held_advisory_locks(pg) == []
    assert peer_view(peer, "k-1") == (True, True, True, True)
    assert peer_view(peer, "k-2") == (True, True, True, True)


@acquire_cases
def test_advisory_lock_held_by_a_second_session(pg, function, mode, parameter, scope):
    """Against the peer's exclusive lock every form fails (a try at once, a
    waiting one after the lock timeout); against its shared lock only the
    exclusive forms; once the peer lets go every form gets the lock."""
    peer = pg.peer()
    acquire = command(keys("busy"), mode=mode, parameter=parameter, scope=scope)
    assert functions_called(pg.gen.compile_lock_command(acquire)[0]) == [function]
    for peer_function in ("pg_advisory_lock", "pg_advisory_lock_shared", None):
        if peer_function:
            peer.run(f"SELECT {peer_function}(hashtextextended(%s, 0))", ["busy"])
        admitted = peer_function is None or (peer_function.endswith("_shared") and mode is SHARED)
        if parameter is NOWAIT:
            assert pg.lock(acquire) == [(admitted,)], peer_function
        elif admitted:
            assert len(pg.lock(acquire)) == 1
        else:
            with pg.error() as caught:
                pg.run(f"SET LOCAL lock_timeout = '{SHORT_WAIT}'")
                pg.lock(acquire)
            assert caught.kind == "lock_not_available", peer_function
        assert bool(held_advisory_locks(pg)) == admitted
        peer.run("SELECT pg_advisory_unlock_all()")
        if admitted and peer_function:
            # Let go again so that the peer's next lock is granted.
            if scope is SESSION:
                pg.lock(command(keys("busy"), action=RELEASE, mode=mode))
            else:
                end_transaction(pg)


@pytest.mark.parametrize("mode, parameter", [(SHARED, WAIT), (SHARED, NOWAIT), (EXCLUSIVE, WAIT),
                                             (EXCLUSIVE, NOWAIT)])
def test_advisory_unlock_releases_one_level_of_a_session_lock(pg, mode, parameter):
    """Session locks stack: each unlock takes off one acquire, and the peer
    gets the key only after the last."""
    peer = pg.peer()
    release = command(keys("nested"), action=RELEASE, mode=mode, parameter=parameter)
    function = "pg_advisory_unlock_shared" if mode is SHARED else "pg_advisory_unlock"
    assert functions_called(pg.gen.compile_lock_command(release)[0]) == [function]
    for _ in range(2):
        pg.lock(command(keys("nested"), mode=mode))
    assert pg.lock(release) == [(True,)]
    assert not peer_try(peer, "nested")
    assert pg.lock(release) == [(True,)]
    assert peer_try(peer, "nested")
    assert pg.lock(release) == [(False,)]


# --- LOCK TABLE against a second session --------------------------------------


def peer_select(peer, ref):
    peer.query(Q(ref))


def peer_select_for_update(peer, ref):
    peer.query(Q(ref, lock=Lock()))


def peer_insert(peer, ref):
    peer.mutate(insert(ref, {"id": 2}))


def peer_lock_share(peer, ref):
    with peer.conn.transaction():
        peer.run(*peer.gen.compile_lock_command(command([LockReference(ref)], mode=SHARED)))


# The test's session holds SHARE (SHARED) or EXCLUSIVE (EXCLUSIVE) on the
# table; whether each statement of the peer must wait for it.
TABLE_LOCK_CASES = [
    (SHARED, peer_select, False),
    (SHARED, peer_select_for_update, False),
    (SHARED, peer_insert, True),
    (SHARED, peer_lock_share, False),
    (EXCLUSIVE, peer_select, False),
    (EXCLUSIVE, peer_select_for_update, True),
    (EXCLUSIVE, peer_insert, True),
    (EXCLUSIVE, peer_lock_share, True),
]


@pytest.mark.parametrize("mode, statement, waits", TABLE_LOCK_CASES,
                         ids=[f"{m.value}-{s.__name__}" for m, s, _ in TABLE_LOCK_CASES])
def test_lock_table_holds_against_a_second_session(pg, mode, statement, waits):
    import psycopg

    peer = pg.peer()
    ref = T("accounts", namespace=peer.namespace)
    peer.schema(table("accounts", [prop("id", ScalarType.INTEGER)], namespace=peer.namespace))
    peer.mutate(insert(ref, {"id": 1}))
    assert pg.lock(command([LockReference(ref)], mode=mode, scope=TRANSACTION)) == []
    peer.run(f"SET lock_timeout = '{SHORT_WAIT}'")
    if waits:
        with pytest.raises(psycopg.errors.LockNotAvailable):
            statement(peer, ref)
    else:
        statement(peer, ref)
    # The lock goes with the transaction; then the peer is never kept waiting.
    end_transaction(pg)
    for each in (peer_select, peer_select_for_update, peer_insert, peer_lock_share):
        each(peer, ref)
