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

.PHONY: all deps build test test-cpp test-python test-realdb typecheck test-install demo clean distclean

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

test: test-cpp test-python test-realdb typecheck test-install

test-cpp: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure

test-python: build
	PYTHONPATH=$(TEST_PYTHONPATH) $(VENV_PYTHON) -m pytest tests/python -q

# Tests against a throwaway PostgreSQL 15 cluster (pg_virtualenv) and the
# SQLite that apsw bundles; see scripts/run-realdb-tests.sh.
test-realdb: build
	PYTHONPATH=$(TEST_PYTHONPATH) REALDB_PYTHON=$(VENV_PYTHON) bash scripts/run-realdb-tests.sh

demo: build
	PYTHONPATH=$(TEST_PYTHONPATH) $(VENV_PYTHON) examples/demo.py

clean:
	rm -rf $(BUILD_DIR)
	find . -name __pycache__ -type d -not -path './$(VENV)/*' -prune -exec rm -rf {} +
	rm -rf .pytest_cache .hypothesis .mypy_cache

distclean: clean
	rm -rf $(VENV)
