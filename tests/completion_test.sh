#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# Drives the bash completion as bash does, with COMP_WORDS and COMP_CWORD, in a folder of
# BIX, WAV and other files, and checks what it offers at each place on the command line.
#
#   tests/completion_test.sh COMPLETION_FILE
set -euo pipefail

source "$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
touch tape.bix TAPE2.BIX other.txt song.wav 'with space.bix'
mkdir folder

failures=0
# expect "WORDS..." EXPECTED: the line typed so far (the last word is being completed) and
# the candidates, sorted, joined by "|".
expect() {
    local line=$1 expected=$2
    read -r -a COMP_WORDS <<<"zaz2ade $line"
    [[ $line == *" " || -z $line ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    _zaz2ade
    local got
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd '|')
    if [[ $got == "$expected" ]]; then
        echo "completion: ok: zaz2ade $line"
    else
        echo "completion: 'zaz2ade $line' offered '$got', expected '$expected'" >&2
        failures=$((failures + 1))
    fi
}

expect "-" "-V|-h|-i|-s"
expect "-i -" "-V|-h|-i|-s"
expect "" "TAPE2.BIX|folder|tape.bix|with space.bix"
expect "t" "tape.bix"
expect "-i -s 100 " "TAPE2.BIX|folder|tape.bix|with space.bix"
expect "tape.bix " "folder|song.wav"
expect "-s 20 tape.bix -i " "folder|song.wav"
expect "tape.bix song.wav " ""
expect "-s " "(default 96)|4..127"
expect "-s 1" "(default 96)|4..127"
expect "tape.bix -s " "(default 96)|4..127"

if [ "$failures" -ne 0 ]; then
    echo "completion: $failures failed" >&2
    exit 1
fi
