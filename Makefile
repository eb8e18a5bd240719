# Development loop: `make test` builds everything and runs every test suite.

SHELL := /bin/bash

PYTHON ?= python3
BUILD_TYPE ?= Release
CMAKE_ARGS ?=

VENV := .venv
VENV_BIN := $(CURDIR)/$(VENV)/bin
VENV_PYTHON := $(VENV_BIN)/python
DEPS_STAMP := $(VENV)/.deps-stamp
BUILD_DIR := build
TEST_PYTHONPATH := $(BUILD_DIR)/python:host

# cmake, ninja and ctest come from the virtual environment.
export PATH := $(VENV_BIN):$(PATH)

.PHONY: all deps build test test-cpp test-python test-realdb typecheck test-install test-leak test-sanitize demo bench clean distclean

all: build

deps: $(DEPS_STAMP)

$(DEPS_STAMP): requirements-dev.txt scripts/install-system-deps.sh scripts/check-sqlite-version.py
	scripts/install-system-deps.sh
	test -x $(VENV_PYTHON) || $(PYTHON) -m venv $(VENV)
	$(VENV_PYTHON) -m pip install --disable-pip-version-check -q -r requirements-dev.txt
	$(VENV_PYTHON) scripts/check-sqlite-version.py
	touch $@

$(BUILD_DIR)/build.ninja: | $(DEPS_STAMP)
	cmake -S . -B $(BUILD_DIR) -G Ninja \
	    -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) \
	    -DPython3_EXECUTABLE=$(VENV_PYTHON) \
	    $(CMAKE_ARGS)

build: deps $(BUILD_DIR)/build.ninja
	cmake --build $(BUILD_DIR)

test: test-cpp test-python test-leak test-realdb typecheck test-install test-sanitize

test-cpp: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure

test-python: build
	PYTHONPATH=$(TEST_PYTHONPATH) $(VENV_PYTHON) -m pytest tests/python -q

# Memory and reference counts stay flat over LEAK_CALLS compile calls of a
# mixed workload, failing calls included (tests/leak/leak_check.py).
LEAK_CALLS ?= 1000000
test-leak: build
	PYTHONPATH=$(TEST_PYTHONPATH) $(VENV_PYTHON) tests/leak/leak_check.py --calls $(LEAK_CALLS)

# AddressSanitizer and UBSan: the module and the C++ tests built with
# -fsanitize=address,undefined (Debug at -O1, line tables only, to keep the
# build short) in $(ASAN_BUILD_DIR). The C++ tests run with leak detection.
# The Python tests then run against the sanitized module; the interpreter is
# not instrumented, so the sanitizer runtimes are preloaded into it, and
# leak detection is off there because the interpreter keeps much of its own
# memory until exit (test-leak covers the module's). Fewer property-based
# examples than in test-python: everything runs several times slower.
ASAN_BUILD_DIR := build-asan
SANITIZER_PRELOAD = $(shell $(CXX) -print-file-name=libasan.so) $(shell $(CXX) -print-file-name=libubsan.so)
UBSAN_ENV := UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

$(ASAN_BUILD_DIR)/build.ninja: | $(DEPS_STAMP)
	cmake -S . -B $(ASAN_BUILD_DIR) -G Ninja \
	    -DCMAKE_BUILD_TYPE=Debug \
	    "-DCMAKE_CXX_FLAGS_DEBUG=-g1 -O1" \
	    -DKESTRO_SANITIZE=ON \
	    -DPython3_EXECUTABLE=$(VENV_PYTHON)

test-sanitize: deps $(ASAN_BUILD_DIR)/build.ninja
	cmake --build $(ASAN_BUILD_DIR)
	ASAN_OPTIONS=detect_leaks=1 $(UBSAN_ENV) ctest --test-dir $(ASAN_BUILD_DIR) --output-on-failure
	LD_PRELOAD="$(SANITIZER_PRELOAD)" ASAN_OPTIONS=detect_leaks=0 $(UBSAN_ENV) KESTRO_PROPERTY_EXAMPLES=50 \
	    PYTHONPATH=$(ASAN_BUILD_DIR)/python:host $(VENV_PYTHON) -m pytest tests/python -q -p no:cacheprovider

# Tests against a throwaway PostgreSQL 15 cluster (pg_virtualenv) and the
# SQLite that apsw bundles; see scripts/run-realdb-tests.sh.
test-realdb: build
	PYTHONPATH=$(TEST_PYTHONPATH) REALDB_PYTHON=$(VENV_PYTHON) bash scripts/run-realdb-tests.sh

# The type stub against the built module: mypy must find the stub and accept
# the example caller (stubtest passes silently when it finds no stub), then
# stubtest compares the stub with the module. No cache, so a stale one cannot
# hide a change.
typecheck: build
	MYPYPATH=$(BUILD_DIR)/python $(VENV_PYTHON) -m mypy --strict --no-incremental --cache-dir=/dev/null tests/typing/sql_core_usage.py
	MYPYPATH=$(BUILD_DIR)/python PYTHONPATH=$(BUILD_DIR)/python $(VENV_PYTHON) -m mypy.stubtest _sql_core

# Builds the sdist and a wheel from it, installs the wheel into a fresh
# virtual environment and uses it from outside the repository.
test-install: deps
	scripts/check-install.sh $(VENV_PYTHON)

demo: build
	PYTHONPATH=$(TEST_PYTHONPATH) $(VENV_PYTHON) examples/demo.py

# Benchmarks (never part of `make test`): bench/compile_bench.py times the
# workload against SQLAlchemy Core and against a pure-Python read of the
# input; kestro_bench times extraction, rendering and output conversion
# apart. Google Benchmark is installed here only. Options pass through
# BENCH_ARGS and KESTRO_BENCH_ARGS (e.g. KESTRO_BENCH_ARGS=--benchmark_filter=render).
bench: build
	scripts/install-system-deps.sh --bench
	cmake $(BUILD_DIR) > /dev/null
	PYTHONPATH=$(TEST_PYTHONPATH) $(VENV_PYTHON) bench/compile_bench.py $(BENCH_ARGS)
	@if ninja -C $(BUILD_DIR) -t query kestro_bench > /dev/null 2>&1; then \
	    cmake --build $(BUILD_DIR) --target kestro_bench && $(BUILD_DIR)/kestro_bench $(KESTRO_BENCH_ARGS); \
	else \
	    echo "kestro_bench skipped: Google Benchmark (libbenchmark-dev) not found"; \
	fi

clean:
	rm -rf $(BUILD_DIR) $(ASAN_BUILD_DIR)
	find . -name __pycache__ -type d -not -path './$(VENV)/*' -prune -exec rm -rf {} +
	rm -rf .pytest_cache .hypothesis .mypy_cache

distclean: clean
	rm -rf $(VENV)
