#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# Runs the end-to-end tests and the differential test against the Windows programs under wine.
# Works with no wine prefix yet, in ~/.wine or wherever WINEPREFIX points, and leaves no wine
# process behind.
#
#   tests/windows_test.sh EXE BLOCKS_EXE END_TO_END_TESTS
set -euo pipefail

exe=$1
blocks_exe=$2
end_to_end=$3
here=$(cd "$(dirname "$0")" && pwd)
export WINEDEBUG=-all
# A new prefix would offer to install Mono and Gecko, which nothing here needs.
export WINEDLLOVERRIDES="mscoree,mshtml="
# wine hands the program its arguments in the locale's character set: UTF-8, as a user's is.
export LANG=C.UTF-8 LC_ALL=C.UTF-8
export WINEPREFIX=${WINEPREFIX:-$HOME/.wine}

# One wine server for all the runs: started afresh for each, wine takes a second or more.
# The server needs the prefix's folder to exist; wineboot then fills a new prefix, which
# takes a while and talks while it does.
mkdir -p "$WINEPREFIX"
wineserver -p
trap 'wineserver -k 2>/dev/null || true; wineserver -w 2>/dev/null || true' EXIT
wineboot --init >/dev/null 2>&1
wine "$exe" -V >/dev/null 2>&1

ZAZ2ADE_LAUNCHER=wine ZAZ2ADE_BINARY=$exe ZAZ2ADE_BLOCKS_BINARY=$blocks_exe "$end_to_end"
ZAZ2ADE_LAUNCHER=wine python3 "$here/reference_test.py" "$exe" 150
