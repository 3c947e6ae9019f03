#!/usr/bin/env bash
# Installs what the build and the tests need, only when it is missing.
set -euo pipefail

missing=()
command -v cmake >/dev/null || missing+=(cmake)
command -v g++ >/dev/null || missing+=(g++)
command -v make >/dev/null || missing+=(make)
[ -f /usr/include/gtest/gtest.h ] || missing+=(libgtest-dev)
# JSON, for the report a script reads (header-only: nothing to ship).
[ -f /usr/include/nlohmann/json.hpp ] || missing+=(nlohmann-json3-dev)
command -v strace >/dev/null || missing+=(strace)
# The second compiler and its static analyzer (tools/clang_check.sh).
command -v clang++ >/dev/null || missing+=(clang)
command -v clang-tidy >/dev/null || missing+=(clang-tidy)
[ -x /usr/bin/time ] || missing+=(time)
command -v groff >/dev/null || missing+=(groff-base)
# A FAT file system through FUSE, for the test of a file system without owners.
command -v mkfs.vfat >/dev/null || missing+=(dosfstools)
command -v fusefat >/dev/null || missing+=(fusefat)

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
fi
