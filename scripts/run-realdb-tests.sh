#!/usr/bin/env bash
# Runs the real-database tests (tests/realdb) against a throwaway PostgreSQL 15
# cluster made by pg_virtualenv and against the SQLite that apsw bundles.
#
# pg_virtualenv creates the cluster, exports PGHOST, PGPORT, PGUSER,
# PGPASSWORD and PGDATABASE for the command it runs, and drops the cluster when
# the command ends. "-t" keeps the cluster in a temporary directory even when
# run as root (as CI does): without it, root gets the system-wide cluster name
# 15/regress, which a second run or a leftover of a killed run would block.
# The port is chosen here, since clusters in temporary directories do not see
# each other's ports.
#
# Environment: REALDB_PYTHON (default .venv/bin/python) and PYTHONPATH (default
# build/python:host). Extra arguments go to pytest.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

PG_VERSION=15
python=${REALDB_PYTHON:-.venv/bin/python}
export PYTHONPATH=${PYTHONPATH:-build/python:host}

if [ ! -x "/usr/lib/postgresql/$PG_VERSION/bin/postgres" ] || ! command -v pg_virtualenv > /dev/null; then
    echo "PostgreSQL $PG_VERSION server or pg_virtualenv missing; run scripts/install-system-deps.sh" >&2
    exit 1
fi

# A port nothing listens on, TCP or Unix socket.
port_free() {
    "$python" - "$1" <<'PY'
import os, socket, sys
port = int(sys.argv[1])
if os.path.exists(f"/var/run/postgresql/.s.PGSQL.{port}") or os.path.exists(f"/tmp/.s.PGSQL.{port}"):
    sys.exit(1)
for family, host in ((socket.AF_INET, "127.0.0.1"), (socket.AF_INET6, "::1")):
    with socket.socket(family, socket.SOCK_STREAM) as s:
        try:
            s.bind((host, port))
        except OSError as e:
            if family == socket.AF_INET6 and e.errno == 99:  # no IPv6 loopback here
                continue
            sys.exit(1)
PY
}
PGPORT=
for candidate in $(seq 15432 15531); do
    if port_free "$candidate"; then
        PGPORT=$candidate
        break
    fi
done
if [ -z "$PGPORT" ]; then
    echo "no free port for the test cluster in 15432-15531" >&2
    exit 1
fi
export PGPORT

# The tests fail, rather than skip, when the cluster is not there.
export REALDB_POSTGRES=required

exec pg_virtualenv -t -v "$PG_VERSION" \
    -i '--encoding=UTF8 --locale=C.UTF-8' \
    -o 'timezone=UTC' \
    "$python" -m pytest tests/realdb -q -p no:cacheprovider "$@"
