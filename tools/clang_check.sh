#!/usr/bin/env bash
# Builds everything with clang++ into build-clang/, warnings as errors, and
# runs clang-tidy's static analyzer over the program's sources; any finding
# fails.
set -euo pipefail
cd "$(dirname "$0")/.."
echo "corvak: building everything into build-clang/ (Release, clang++)" >&2
start=$SECONDS
cmake -S . -B build-clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Release -DCORVAK_WERROR=ON \
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
cmake --build build-clang -j "$(nproc)" >/dev/null
echo "corvak: built build-clang/ in $((SECONDS - start)) s; running clang-tidy's static analyzer" >&2
find driver convert commit records support -name '*.cpp' -print0 | sort -z |
  xargs -0 -P "$(nproc)" -n 4 clang-tidy -p build-clang --quiet --checks='-*,clang-analyzer-*' \
    --warnings-as-errors='*' 2>&1 | { grep -v -e 'warnings generated' -e '^Suppressed ' -e 'Use -header-filter' || true; }
# xargs exits non-zero when any clang-tidy did, and with it the script.
echo "corvak: the static analyzer found nothing" >&2
