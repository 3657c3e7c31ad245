#!/usr/bin/env bash
# Prints why each test of the last ctest run in BUILD was skipped: a test
# script's "skipped: ..." line, or the message after a GoogleTest "Skipped".
set -eu
log=${1:-build}/Testing/Temporary/LastTest.log
[ -f "$log" ] || exit 0
awk '
  /^[0-9]+\/[0-9]+ Test: / { name = $3; next }
  /^skipped: / { print name ": " substr($0, 10); next }
  / Skipped$/ { getline reason; print name ": " reason }
' "$log" | sort -u
