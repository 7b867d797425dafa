#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# Drives the bash completion as bash does, with COMP_WORDS split at blanks and at ":",
# COMP_CWORD, COMP_LINE and COMP_POINT, in a folder of BIX, WAV and other files, and checks
# what it offers at each place on the command line, of zaz2ade and of zaz2ade-blocks: first
# on its own, then with bash-completion's helpers loaded where they are installed, which also
# join names with ":".
#
#   tests/completion_test.sh COMPLETION_FILE
set -euo pipefail

source "$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/names" "$work/names/folder" "$work/colon"
touch "$work/colon/a:b.bix" "$work/colon/out.wav" "$work/colon/other.txt"
cd "$work/names"
touch tape.bix TAPE2.BIX other.txt song.wav 'with space.bix'

failures=0
command=zaz2ade
# expect "WORDS..." EXPECTED: the line typed so far after $command (the last word is being
# completed) and the candidates, sorted, joined by "|".
expect() {
    local line=$1 expected=$2 word
    COMP_LINE="$command $line"
    COMP_POINT=${#COMP_LINE}
    COMP_WORDS=()
    for word in $COMP_LINE; do
        # As bash's COMP_WORDBREAKS has it: each ":" is a word of its own.
        while [[ $word == *:* ]]; do
            [[ -n ${word%%:*} ]] && COMP_WORDS+=("${word%%:*}")
            COMP_WORDS+=(":")
            word=${word#*:}
        done
        [[ -n $word ]] && COMP_WORDS+=("$word")
    done
    [[ $line == *" " || $line == *: || -z $line ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    # As in an interactive shell, where completions run: bash-completion's helpers count on it.
    set +eu
    "$(complete -p "$command" | awk '{ print $3 }')"
    set -eu
    local got
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd '|')
    if [[ $got == "$expected" ]]; then
        echo "completion ($mode): ok: $COMP_LINE"
    else
        echo "completion ($mode): '$COMP_LINE' offered '$got', expected '$expected'" >&2
        failures=$((failures + 1))
    fi
}

run_table() {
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
    command=zaz2ade-blocks
    expect "-" "-V|-h|-j"
    expect "" "TAPE2.BIX|folder|tape.bix|with space.bix"
    expect "-j " "TAPE2.BIX|folder|tape.bix|with space.bix"
    expect "T" "TAPE2.BIX"
    expect "tape.bix " ""
    command=zaz2ade
}

mode=plain
run_table
helpers=${BASH_COMPLETION:-/usr/share/bash-completion/bash_completion}
if [ -r "$helpers" ]; then
    set +eu
    source "$helpers"
    set -eu
    mode=bash-completion
    run_table
    cd "$work/colon"
    # Bash puts back only what follows the last ":" of the word.
    expect "a:b.bix o" "out.wav"
    expect "a:" "b.bix"
    expect "-i a:b.bix " "out.wav"
    command=zaz2ade-blocks expect "a:" "b.bix"
else
    echo "completion: names with \":\" skipped: needs bash-completion"
fi

if [ "$failures" -ne 0 ]; then
    echo "completion: $failures failed" >&2
    exit 1
fi
