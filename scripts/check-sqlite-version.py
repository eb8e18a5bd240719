"""Fails unless the SQLite bundled with apsw is recent enough for the tests."""

import sys

import apsw

MINIMUM = (3, 45)

version = apsw.sqlite_lib_version()
if tuple(int(part) for part in version.split(".")[:2]) < MINIMUM:
    sys.exit(f"apsw bundles SQLite {version}; {'.'.join(map(str, MINIMUM))} or newer is needed")
