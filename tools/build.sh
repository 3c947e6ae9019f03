#!/usr/bin/env bash
# Builds into build/ (or, with --sanitize, into build-sanitize/ with
# AddressSanitizer and UndefinedBehaviorSanitizer) the targets named after
# the options, or, with none named, everything: the program, the sample
# generator and the tests. build/ is the Release configuration that a
# packager builds, here with warnings as errors.
#   tools/build.sh [--sanitize] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."

dir=build
type=Release
flags=()
if [ "${1:-}" = "--sanitize" ]; then
  dir=build-sanitize
  type=RelWithDebInfo
  flags=(-DCORVAK_SANITIZE=ON)
  shift
fi
targets=()
for target in "$@"; do targets+=(--target "$target"); done
what=${*:-everything}
echo "corvak: building $what into $dir/ ($type, g++${flags:+, sanitizers})" >&2
start=$SECONDS
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE="$type" -DCORVAK_WERROR=ON "${flags[@]}" >/dev/null
cmake --build "$dir" -j "$(nproc)" "${targets[@]}" >/dev/null
echo "corvak: built $dir/ in $((SECONDS - start)) s" >&2
