#!/usr/bin/env bash
# Installs the Debian packages the build needs, if any are missing.
set -euo pipefail

# postgresql-15 (with pg_virtualenv from postgresql-common) runs the
# real-database tests, scripts/run-realdb-tests.sh.
packages=(g++ rapidjson-dev libgtest-dev postgresql-15)
# `make bench` (scripts/install-system-deps.sh --bench) also needs Google
# Benchmark for kestro_bench; the tests do not.
if [ "${1:-}" = "--bench" ]; then
    packages+=(libbenchmark-dev)
fi

missing=()
for pkg in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$pkg")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

sudo=()
if [ "$(id -u)" -ne 0 ]; then
    sudo=(sudo)
fi

echo "Installing Debian packages: ${missing[*]}"
"${sudo[@]}" apt-get update -q
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
