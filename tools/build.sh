#!/usr/bin/env bash
# Builds into build/ (or, with --sanitize, into build-sanitize/ with
# AddressSanitizer and UndefinedBehaviorSanitizer) the targets named after
# the options, or, with none named, everything: the program, the sample
# generator and the tests.
#   tools/build.sh [--sanitize] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."

dir=build
flags=()
if [ "${1:-}" = "--sanitize" ]; then
  dir=build-sanitize
  flags=(-DCORVAK_SANITIZE=ON)
  shift
fi
targets=()
for target in "$@"; do targets+=(--target "$target"); done
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVAK_WERROR=ON "${flags[@]}" >/dev/null
cmake --build "$dir" -j "$(nproc)" "${targets[@]}" >/dev/null
