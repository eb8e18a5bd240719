"""The databases this tier runs on: PostgreSQL 15 and SQLite 3.45 or newer,
the versions whose behaviour the other tests assert."""

import apsw


def test_postgresql_server_is_version_15(pg):
    (version,), = pg.run("SELECT current_setting('server_version_num')")
    assert version.startswith("15"), version


def test_sqlite_is_the_one_apsw_bundles_and_at_least_3_45(lite):
    (version,), = lite.run("SELECT sqlite_version()")
    assert version == apsw.sqlite_lib_version()
    assert tuple(int(part) for part in version.split(".")[:2]) >= (3, 45), version
