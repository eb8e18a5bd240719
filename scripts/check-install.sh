#!/usr/bin/env bash
# Packaging check: builds the sdist, and the wheel from that sdist, from this
# tree (nothing from build/ is used), installs the wheel into a fresh virtual
# environment and checks what a user gets:
#   - the wheel holds exactly the extension module, the stub-only package
#     _sql_core-stubs and the metadata (with the licence);
#   - the installed module imports from outside the repository, and its
#     __version__ equals the installed distribution's version;
#   - mypy, pointed at that environment only, finds the installed stubs
#     (tests/typing/sql_core_usage.py checks clean under --strict);
#   - one PostgreSQL query compiles, built with the host classes of host/.
#
# Usage: scripts/check-install.sh [PYTHON]
#   PYTHON: interpreter with requirements-dev.txt installed (default .venv's).
# The extension is compiled once, with CMAKE_BUILD_PARALLEL_LEVEL (default 2)
# jobs.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
python=${1:-$repo/.venv/bin/python}
# Made absolute (the checks run from another directory), symlinks kept: a
# virtual environment's python is one.
[[ $python == */* ]] || python=$(command -v "$python")
python=$(cd "$(dirname "$python")" && pwd)/$(basename "$python")
work=$(mktemp -d "${TMPDIR:-/tmp}/sql-core-install.XXXXXX")
trap 'rm -rf "$work"' EXIT

step() { printf '\n== check-install: %s\n' "$*"; }

# Nothing of the development setup (build/python or host/ on PYTHONPATH, a
# MYPYPATH) may reach the checks; host/ is put back for the last step only.
unset PYTHONPATH MYPYPATH PYTHONHOME VIRTUAL_ENV
# The pinned cmake and ninja live beside the interpreter.
PATH="$(dirname "$python"):$PATH"

step "building sdist and wheel (no build isolation: pinned scikit-build-core, cmake, ninja)"
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-2}
# scikit-build-core builds in a fresh temporary directory of its own. The
# compiler's output is shown only when the build fails.
if ! "$python" -m build --no-isolation --outdir "$work/dist" "$repo" >"$work/build.log" 2>&1; then
    tail -n 100 "$work/build.log" >&2
    echo "check-install: building the sdist or wheel failed (last 100 lines above)" >&2
    exit 1
fi
grep -E '^(\*\*\* |Successfully built)' "$work/build.log" || true

shopt -s nullglob
sdists=("$work"/dist/*.tar.gz)
wheels=("$work"/dist/*.whl)
shopt -u nullglob
if [[ ${#sdists[@]} -ne 1 || ${#wheels[@]} -ne 1 ]]; then
    echo "check-install: expected one sdist and one wheel, got: $(ls "$work/dist")" >&2
    exit 1
fi

step "contents of $(basename "${sdists[0]}") and $(basename "${wheels[0]}")"
"$python" - "${sdists[0]}" "${wheels[0]}" <<'EOF'
import sys
import sysconfig
import tarfile
import zipfile

sdist, wheel = sys.argv[1], sys.argv[2]
problems = []

with tarfile.open(sdist) as tar:
    root = tar.getnames()[0].split("/")[0]
    sdist_names = {name[len(root) + 1:] for name in tar.getnames()
                   if name.startswith(root + "/")}
for needed in ["pyproject.toml", "CMakeLists.txt", "LICENSE", "README.md", "PKG-INFO",
               "src/sql/module.cpp", "stubs/_sql_core-stubs/__init__.pyi",
               "stubs/_sql_core-stubs/py.typed"]:
    if needed not in sdist_names:
        problems.append(f"sdist lacks {needed}")
for name in sdist_names:
    if name.split("/")[0] in {"build", ".venv", ".git", "dist"}:
        problems.append(f"sdist holds {name}")

with zipfile.ZipFile(wheel) as zf:
    names = set(zf.namelist())
dist_info = {name for name in names if name.split("/")[0].endswith(".dist-info")}
module = "_sql_core" + sysconfig.get_config_var("EXT_SUFFIX")
want = {module, "_sql_core-stubs/__init__.pyi", "_sql_core-stubs/py.typed"}
if names - dist_info != want:
    problems.append(f"wheel files outside .dist-info: {sorted(names - dist_info)}, "
                    f"want {sorted(want)}")
for suffix in ["/METADATA", "/WHEEL", "/RECORD", "/licenses/LICENSE"]:
    if not any(name.endswith(suffix) for name in dist_info):
        problems.append(f"wheel lacks .dist-info{suffix}")

if problems:
    sys.exit("check-install: " + "\n  ".join(["package contents are wrong:", *problems]))
print(f"sdist: {len(sdist_names)} entries; wheel: {sorted(names - dist_info)} + .dist-info")
EOF

step "installing the wheel into a fresh virtual environment"
venv=$work/venv
"$python" -m venv --without-pip "$venv"
"$python" -m pip --disable-pip-version-check --python "$venv/bin/python" \
    install --no-index --no-deps -q "${wheels[0]}"

# Every check runs from an empty directory outside the repository.
run=$work/run
mkdir "$run"
cd "$run"

step "importing the installed module (isolated mode: no PYTHONPATH, no user site)"
"$venv/bin/python" -I - "$venv" <<'EOF'
import importlib.metadata
import pathlib
import sys
import sysconfig

import _sql_core

venv = pathlib.Path(sys.argv[1]).resolve()
platlib = pathlib.Path(sysconfig.get_paths()["platlib"]).resolve()
location = pathlib.Path(_sql_core.__file__).resolve()
if location.parent != platlib or venv not in location.parents:
    sys.exit(f"check-install: _sql_core imported from {location}, not from {platlib}")

meta = importlib.metadata.metadata("sql-core")
version = importlib.metadata.version("sql-core")
if _sql_core.__version__ != version:
    sys.exit(f"check-install: _sql_core.__version__ {_sql_core.__version__!r} "
             f"!= installed sql-core version {version!r}")
expected = {"Name": "sql-core", "License-Expression": "MIT", "Requires-Python": ">=3.11",
            "License-File": "LICENSE"}
wrong = {key: meta.get(key) for key, value in expected.items() if meta.get(key) != value}
if wrong or "Typing :: Typed" not in meta.get_all("Classifier", []):
    sys.exit(f"check-install: metadata differs from {expected} (+ Typing :: Typed): {wrong}")

files = {str(f) for f in importlib.metadata.files("sql-core")}
for stub in ["_sql_core-stubs/__init__.pyi", "_sql_core-stubs/py.typed"]:
    if stub not in files or not (platlib / stub).is_file():
        sys.exit(f"check-install: {stub} is not installed")
print(f"_sql_core {_sql_core.__version__} from {location}")
EOF

step "type-checking a caller against the installed stubs (mypy --strict)"
cp "$repo/tests/typing/sql_core_usage.py" "$run/"
MYPY_CACHE_DIR=/dev/null "$python" -m mypy --strict --python-executable "$venv/bin/python" \
    sql_core_usage.py

step "compiling a PostgreSQL query with the installed module (host/ on PYTHONPATH)"
PYTHONPATH=$repo/host "$venv/bin/python" -s - "$venv" "$repo" <<'EOF'
import pathlib
import sys

import _sql_core
import orvane_core
from orvane_core.common.conditions import Condition, Conditions, FieldLookup
from orvane_core.common.expressions import FieldReference, FieldReferenceExpression, Value
from orvane_core.common.queries import QueryStatement, SchemaReference

venv, repo = (pathlib.Path(arg).resolve() for arg in sys.argv[1:])
if venv not in pathlib.Path(_sql_core.__file__).resolve().parents:
    sys.exit(f"check-install: _sql_core imported from {_sql_core.__file__}")
if repo / "host" not in pathlib.Path(orvane_core.__file__).resolve().parents:
    sys.exit(f"check-install: orvane_core imported from {orvane_core.__file__}")

query = QueryStatement(
    SchemaReference("users"),
    where=Conditions([Condition(FieldReferenceExpression(FieldReference("id")),
                                FieldLookup.EQ, Value(42))]),
)
got = _sql_core.SqlGenerator("postgresql", param_style="dollar").compile_query(query)
want = ('SELECT * FROM "users" WHERE "id" = $1', [42])
if got != want:
    sys.exit(f"check-install: compile_query gave {got!r}, want {want!r}")
print(got)
EOF

step "passed"
