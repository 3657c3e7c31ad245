#!/usr/bin/env bash
# The manual pages as built: formatted without a single warning, and with
# the project's version in their headers. Usage: man_pages_test.sh VERSION PAGE...
set -uo pipefail
version=$1
shift
command -v groff >/dev/null || { echo "skipped: groff is not installed"; exit 77; }
failures=0
for page in "$@"; do
  warnings=$(LC_ALL=C groff -man -ww -z "$page" 2>&1)
  [ -z "$warnings" ] || { echo "$page: $warnings"; failures=$((failures + 1)); }
  head -n 1 "$page" | grep -q "\"hexmend $version\"" ||
    { echo "$page: the header lacks the version $version"; failures=$((failures + 1)); }
  for section in NAME SYNOPSIS DESCRIPTION FILES LIMITS EXAMPLES "EXIT STATUS"; do
    grep -qx ".SH $section" "$page" || { echo "$page: no $section section"; failures=$((failures + 1)); }
  done
done
echo "$# pages checked, $failures failed"
[ "$failures" = 0 ]
