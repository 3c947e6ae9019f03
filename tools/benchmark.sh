#!/usr/bin/env bash
# Builds the program and runs the benchmark (see tools/benchmark.py).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
tools/build.sh
exec python3 tools/benchmark.py "$@"
