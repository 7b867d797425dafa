#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# Runs representative command lines under valgrind's memcheck: a conversion, each kind of
# failure, usage and version; and the block listing's. Fails on any memcheck error or an
# unexpected exit status.
#
#   tests/memcheck.sh BINARY [BLOCKS_BINARY]
set -euo pipefail

binary=$(realpath "$1")
blocks=$(realpath "${2:-$(dirname "$1")/zaz2ade-blocks}")
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

PYTHONPATH="$here/tests" python3 - <<'END'
import bix_format as bix
files = {
    "small.bix": bix.encode_blocks([(40, b"\xA5")]),
    "empty.bix": bix.encode(1, []),
    "many_gaps.bix": bix.encode(32767, []),
    "huge_end.bix": bix.encode(4, [(0, b"\x01\x02\x03", 2**31 - 1)]),
    "short.bix": b"BI",
}
for name, data in files.items():
    with open(name, "wb") as f:
        f.write(data)
END
mkdir folder
ln small.bix same.wav

failures=0
# check_program PROGRAM STATUS ARGUMENT...
check_program() {
    local program=$1 expected=$2
    shift 2
    local status=0
    valgrind --quiet --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite \
        "$program" "$@" >/dev/null 2>memcheck.log || status=$?
    if [ "$status" -ne "$expected" ]; then
        echo "memcheck: '$(basename "$program") $*' exited $status, expected $expected" >&2
        cat memcheck.log >&2
        failures=$((failures + 1))
    else
        echo "memcheck: clean, status $status: $(basename "$program") $*"
    fi
}
check() { check_program "$binary" "$@"; }
check_blocks() { check_program "$blocks" "$@"; }

check 0 "$here/examples/demo.bix" demo.wav
check 0 -i -s 4 small.bix small.wav
check 0 many_gaps.bix /dev/null
check 0 huge_end.bix huge.wav
check 1
check 0 -V
check 2 missing.bix out.wav
check 3 small.bix no/such/folder/out.wav
check 3 small.bix same.wav
check 3 small.bix ./small.bix
check 4 demo.wav out.wav
check 4 empty.bix out.wav
check 4 short.bix out.wav
check 6 -s 4294967392 small.bix out.wav
check 11 small.bix /dev/full
check 12 folder out.wav
check_blocks 0 "$here/examples/demo.bix"
check_blocks 0 -j "$here/examples/demo.bix"
check_blocks 0 many_gaps.bix
check_blocks 0 huge_end.bix
check_blocks 1
check_blocks 2 missing.bix
check_blocks 4 empty.bix
check_blocks 4 demo.wav
check_blocks 12 folder
[ "$failures" -eq 0 ]
