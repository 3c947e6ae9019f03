#!/usr/bin/env bash
# Builds the program, the sample generator and the tests into build/ (or,
# with --sanitize, into build-sanitize/ with AddressSanitizer and
# UndefinedBehaviorSanitizer).
set -euo pipefail
cd "$(dirname "$0")/.."

dir=build
flags=()
if [ "${1:-}" = "--sanitize" ]; then
  dir=build-sanitize
  flags=(-DCORVAK_SANITIZE=ON)
fi
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVAK_WERROR=ON "${flags[@]}" >/dev/null
cmake --build "$dir" -j "$(nproc)" >/dev/null
