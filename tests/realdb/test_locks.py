"""Lock commands on PostgreSQL: advisory locks are queries that return a row
and really take (or release) the lock another session then sees; table locks
are LOCK TABLE statements inside the transaction."""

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
from orvane_core.common.schema import ScalarType
from realdb_support import T, prop, table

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
