#!/usr/bin/env bash
# Builds and runs the whole test suite twice: as built for use (Release),
# and with AddressSanitizer and UndefinedBehaviorSanitizer; then builds with
# clang++ and runs its static analyzer.
set -euo pipefail
cd "$(dirname "$0")/.."
say() { echo "corvak: $*" >&2; }
tools/setup.sh
tools/build.sh
tools/build.sh --sanitize
say "running the tests of build/ on $(nproc) processors"
ctest --test-dir build --output-on-failure -j "$(nproc)"
say "running the tests of build-sanitize/ on $(nproc) processors"
ctest --test-dir build-sanitize --output-on-failure -j "$(nproc)"
tools/clang_check.sh
