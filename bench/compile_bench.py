"""Compile throughput of `_sql_core` against SQLAlchemy Core and against the
cost of reading the input.

For every statement of the workload (workload.py) three things are timed in
one process, interleaved round by round, and the median of the rounds is
reported as microseconds per call:

  module      SqlGenerator.compile_*(statement): SQL text and parameter list.
  SQLAlchemy  stmt.compile(dialect=...) of a statement of the same SQL shape
              for the same dialect and placeholder style, plus the positional
              parameter list (what the module hands back). compile() builds a
              new compiler and compiles on every call: SQLAlchemy's compiled
              cache belongs to Connection.execute and is not involved. The
              compile-only time is shown too.
  floor       floor.py: a pure-Python walk that reads exactly the attributes
              the module reads, of the same objects, in the same order, and
              does nothing else.

Before timing, the harness checks that the module and SQLAlchemy bind the
same parameters, and that the floor reads the same (object, attribute)
sequence as the module (by tracing attribute reads on the host classes).

Run with `make bench`, or:
    PYTHONPATH=build/python:host .venv/bin/python bench/compile_bench.py
"""

from __future__ import annotations

import argparse
import gc
import importlib.util
import inspect
import os
import platform
import statistics
import sys
import time
from datetime import date
from itertools import repeat
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import _sql_core  # noqa: E402
import floor  # noqa: E402
import sqlalchemy  # noqa: E402
from sqlalchemy.dialects import postgresql, sqlite  # noqa: E402
from workload import WORKLOAD, sa_tables  # noqa: E402

# The acceptance thresholds: SQLAlchemy/module and module/floor.
MIN_SPEEDUP = 30.0
MAX_FLOOR_RATIO = 0.5

GENERATORS = {
    "postgresql": _sql_core.SqlGenerator("postgresql", param_style="format"),
    "sqlite": _sql_core.SqlGenerator("sqlite"),
}
SA_DIALECTS = {
    "postgresql": postgresql.psycopg2.dialect(paramstyle="format"),
    "sqlite": sqlite.pysqlite.dialect(),
}
# IN lists are written out in full, as the module writes them.
SA_COMPILE_KWARGS = {"render_postcompile": True}

# Known differences of shape that are SQLAlchemy's own choice.
PARAM_NOTES = {
    "json paths (sqlite)": "SQLAlchemy's SQLite dialect writes OFFSET ? after every LIMIT",
}


def load_baseline(directory):
    """Another build of the module (e.g. one from before a change), loaded
    beside the imported one so that both are timed in the same process."""
    path = next(Path(directory).glob("_sql_core*.so"))
    found = importlib.util.spec_from_file_location("_sql_core", path)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return {
        "postgresql": module.SqlGenerator("postgresql", param_style="format"),
        "sqlite": module.SqlGenerator("sqlite"),
    }


# ---- the timed calls ----------------------------------------------------------------


def sa_callables(entry, tables):
    """(compile + positional params, compile only) for one entry."""
    stmt = entry.build_sa(tables)
    dialect = SA_DIALECTS[entry.dialect]
    if isinstance(stmt, list):  # DDL: one compile per statement, no parameters
        def ddl():
            return [(ddl_stmt.compile(dialect=dialect).string, []) for ddl_stmt in stmt]
        return ddl, ddl

    kwargs = SA_COMPILE_KWARGS

    def with_params():
        compiled = stmt.compile(dialect=dialect, compile_kwargs=kwargs)
        values = compiled.construct_params()
        return compiled.string, [values[name] for name in compiled.positiontup]

    def compile_only():
        return stmt.compile(dialect=dialect, compile_kwargs=kwargs)

    return with_params, compile_only


# CPU time of this thread: on a shared machine, time spent waiting for a core
# while other processes run is not counted against whoever was being timed.
CLOCKS = {"cpu": time.thread_time, "wall": time.perf_counter}
clock = CLOCKS["cpu"]


class Contender:
    def __init__(self, label, func, arg):
        self.label = label
        self.func = func
        self.arg = arg
        self.n = 1
        self.samples = []

    def batch(self):
        """Seconds per call over one batch of self.n calls."""
        func, arg, now = self.func, self.arg, clock
        if arg is None:
            start = now()
            for _ in repeat(None, self.n):
                func()
            return (now() - start) / self.n
        start = now()
        for _ in repeat(None, self.n):
            func(arg)
        return (now() - start) / self.n

    def calibrate(self, target):
        self.n = 1
        while True:
            per_call = self.batch()
            if per_call * self.n >= target / 4 or self.n >= 1 << 22:
                break
            self.n *= 4
        self.n = max(1, int(target / max(per_call, 1e-9)))

    @property
    def median_us(self):
        return statistics.median(self.samples) * 1e6


# ---- checks before timing ----------------------------------------------------------------


def normalise(value):
    """A parameter as a comparable plain value."""
    if type(value).__name__ == "JsonValue":
        return ("json", value.value)
    if isinstance(value, date):  # the module binds dates as ISO text
        return value.isoformat()
    return value


def check_params(entry, module_out, sa_out):
    if entry.method == "compile_schema_mutation":
        ok = len(module_out) == len(sa_out) and all(p == [] for _, p in module_out)
        return ok, f"{len(module_out)} statements (SQLAlchemy: {len(sa_out)})"
    mod = [normalise(v) for v in module_out[1]]
    alc = [normalise(v) for v in sa_out[1]]
    if mod == alc:
        return True, f"{len(mod)} parameters, equal"
    if entry.name in PARAM_NOTES and alc[: len(mod)] == mod:
        return True, f"{len(mod)} parameters, equal; {PARAM_NOTES[entry.name]}"
    return False, f"parameters differ:\n  module:     {mod[:12]}\n  SQLAlchemy: {alc[:12]}"


def host_classes():
    classes = []
    for name, module in list(sys.modules.items()):
        if not name.startswith("orvane_core") or module is None:
            continue
        for obj in vars(module).values():
            if inspect.isclass(obj) and obj.__module__ == name and obj not in classes:
                classes.append(obj)
    return classes


def trace_reads(call, arg):
    """The (object id, type name, attribute) reads that call(arg) makes on
    host objects, in order."""
    log = []
    patched = []
    base = object.__getattribute__

    def traced(self, name):
        log.append((id(self), type(self).__qualname__, name))
        return base(self, name)

    for cls in host_classes():
        if "__getattribute__" in cls.__dict__:
            continue
        type.__setattr__(cls, "__getattribute__", traced)
        patched.append(cls)
    try:
        call(arg)
    finally:
        for cls in patched:
            type.__delattr__(cls, "__getattribute__")
    return log


def check_floor(entry, module_call, host):
    module_reads = trace_reads(module_call, host)
    floor_reads = trace_reads(floor.BY_METHOD[entry.method], host)
    if module_reads == floor_reads:
        return True, f"{len(module_reads)} attribute reads, same sequence"
    for i, (a, b) in enumerate(zip(module_reads, floor_reads)):
        if a != b:
            break
    else:
        i = min(len(module_reads), len(floor_reads))
    return False, (f"floor reads differ at read {i} of {len(module_reads)} "
                   f"(module {module_reads[i:i + 3]}, floor {floor_reads[i:i + 3]})")


# ---- main ----------------------------------------------------------------------------


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rounds", type=int, default=15, help="timed rounds (median taken)")
    parser.add_argument("--batch-ms", type=float, default=10.0, help="length of one timed batch")
    parser.add_argument("--only", help="substring of the statements to run")
    parser.add_argument("--show", action="store_true", help="print the SQL of both compilers")
    parser.add_argument("--no-compile-only", action="store_true",
                        help="skip timing SQLAlchemy's compile without parameters")
    parser.add_argument("--clock", choices=sorted(CLOCKS), default="cpu",
                        help="cpu: this thread's CPU time (default); wall: elapsed time")
    parser.add_argument("--baseline", metavar="DIR",
                        help="also time the _sql_core build in DIR (e.g. from before a change)")
    args = parser.parse_args(argv)
    global clock
    clock = CLOCKS[args.clock]

    tables = sa_tables()
    baseline = load_baseline(args.baseline) if args.baseline else None
    entries = [e for e in WORKLOAD if not args.only or args.only in e.name]

    rows = []
    failures = []
    print("checks:")
    for entry in entries:
        host = entry.build_host()
        module_call = getattr(GENERATORS[entry.dialect], entry.method)
        sa_with_params, sa_compile_only = sa_callables(entry, tables)
        module_out = module_call(host)
        sa_out = sa_with_params()
        if args.show:
            print(f"\n-- {entry.name}")
            if entry.method == "compile_schema_mutation":
                for (m_sql, _), (s_sql, _) in zip(module_out, sa_out):
                    print(f"module:     {m_sql}\nSQLAlchemy: {' '.join(s_sql.split())}")
            else:
                print(f"module:     {module_out[0]}\nSQLAlchemy: {' '.join(sa_out[0].split())}")
        for what, (ok, detail) in (("params", check_params(entry, module_out, sa_out)),
                                   ("floor", check_floor(entry, module_call, host))):
            print(f"  {entry.name:<22} {what:<7} {'ok' if ok else 'FAILED'}: {detail}")
            if not ok:
                failures.append(f"{entry.name}: {what}")
        contenders = [
            Contender("module", module_call, host),
            Contender("sqlalchemy", sa_with_params, None),
            Contender("floor", floor.BY_METHOD[entry.method], host),
        ]
        if not args.no_compile_only:
            contenders.append(Contender("sa compile", sa_compile_only, None))
        if baseline:
            baseline_call = getattr(baseline[entry.dialect], entry.method)
            if baseline_call(host) != module_out:
                print(f"  {entry.name:<22} baseline gives different output")
            contenders.append(Contender("baseline", baseline_call, host))
        rows.append((entry, contenders))
    if failures:
        print("checks failed: " + "; ".join(failures))
        return 1

    target = args.batch_ms / 1000
    gc.collect()
    gc.disable()
    try:
        for _, contenders in rows:
            for c in contenders:
                c.calibrate(target)
        for r in range(args.rounds):
            for _, contenders in rows:
                k = r % len(contenders)  # rotate who goes first
                for c in contenders[k:] + contenders[:k]:
                    c.samples.append(c.batch())
            gc.collect()
    finally:
        gc.enable()

    print()
    print(f"Python {platform.python_version()}, SQLAlchemy {sqlalchemy.__version__}, "
          f"_sql_core {_sql_core.__version__} from {Path(_sql_core.__file__).parent}")
    print(f"{args.rounds} interleaved rounds of ~{args.batch_ms:g} ms batches; median us per call "
          f"({'thread CPU time' if args.clock == 'cpu' else 'wall time'}); "
          f"load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} CPUs")
    print()
    header = (f"{'statement':<22} {'module':>9} {'SQLAlchemy':>11} {'(compile)':>10} {'floor':>9}"
              f" {'SA/module':>10} {'module/floor':>13}")
    if baseline:
        header += f" {'baseline':>9} {'module/baseline':>16}"
    print(header)
    print("-" * len(header))
    worst_speedup, worst_floor = float("inf"), 0.0
    for entry, contenders in rows:
        by = {c.label: c.median_us for c in contenders}
        speedup = by["sqlalchemy"] / by["module"]
        floor_ratio = by["module"] / by["floor"]
        worst_speedup = min(worst_speedup, speedup)
        worst_floor = max(worst_floor, floor_ratio)
        compile_only = f"{by['sa compile']:10.1f}" if "sa compile" in by else f"{'-':>10}"
        line = (f"{entry.name:<22} {by['module']:9.2f} {by['sqlalchemy']:11.1f} {compile_only}"
                f" {by['floor']:9.2f} {speedup:9.1f}x {floor_ratio:13.3f}")
        if baseline:
            line += f" {by['baseline']:9.2f} {by['module'] / by['baseline']:16.3f}"
        print(line)
    print()
    ok_speed = worst_speedup >= MIN_SPEEDUP
    ok_floor = worst_floor <= MAX_FLOOR_RATIO
    print(f"worst SQLAlchemy/module: {worst_speedup:.1f}x (need >= {MIN_SPEEDUP:g}x): "
          f"{'ok' if ok_speed else 'MISSED'}")
    print(f"worst module/floor:      {worst_floor:.3f} (need <= {MAX_FLOOR_RATIO:g}): "
          f"{'ok' if ok_floor else 'MISSED'}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
