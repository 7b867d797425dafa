#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# Runs the end-to-end tests and the differential test against the Windows program under wine.
#
#   tests/windows_test.sh EXE END_TO_END_TESTS
set -euo pipefail

exe=$1
end_to_end=$2
here=$(cd "$(dirname "$0")" && pwd)
export WINEDEBUG=-all
# wine hands the program its arguments in the locale's character set: UTF-8, as a user's is.
export LANG=C.UTF-8 LC_ALL=C.UTF-8

# One wine server for all the runs: started afresh for each, wine takes a second or more.
wineserver -p
trap 'wineserver -k || true' EXIT
# The first run sets up wine's prefix and talks about it; keep that out of the tests.
wine "$exe" -V >/dev/null 2>&1

ZAZ2ADE_LAUNCHER=wine ZAZ2ADE_BINARY=$exe "$end_to_end"
ZAZ2ADE_LAUNCHER=wine python3 "$here/reference_test.py" "$exe" 150
