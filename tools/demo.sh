#!/usr/bin/env bash
# Builds the upgrader and the sample generator (not the tests), generates
# a sample installation at data version "1.10 A11" in a temporary directory
# and upgrades it to "1.12 A39".
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
tools/build.sh corvak-upgrade corvak-sample

root=$(mktemp -d /tmp/corvak-demo.XXXXXX)
build/corvak-sample "$root/bbs" --version "1.10 A11"
status=0
(cd "$root/bbs" && "$OLDPWD/build/corvak-upgrade") || status=$?
echo
echo "Upgraded files are in $root/bbs (exit status $status)."
exit "$status"
