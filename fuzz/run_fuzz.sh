#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# Fuzzes both programs whole on generated BIX files with AFL++: zaz2ade writing into a file,
# zaz2ade writing into a pipe (the path that reads the BIX file twice), and zaz2ade-blocks.
# Each runs for FUZZ_SECONDS seconds on FUZZ_JOBS cores, one after another; the script fails
# when any input crashed a program or made it hang.
#
#   fuzz/run_fuzz.sh ZAZ2ADE ZAZ2ADE_BLOCKS OUTPUT_FOLDER
#
# Both are built with afl-clang-fast++ and AddressSanitizer + UndefinedBehaviorSanitizer, so
# any memory error or undefined behaviour aborts the process and counts as a crash.
set -euo pipefail

binary=$1
blocks_binary=$2
out=$3
seconds=${FUZZ_SECONDS:-60}
jobs=${FUZZ_JOBS:-1}
here=$(cd "$(dirname "$0")" && pwd)

# An uninstrumented binary gives AFL++ no coverage to steer by: refuse it in one line. The
# mark looked for is the one afl-fuzz itself checks, the name of its shared-memory variable.
for program in "$binary" "$blocks_binary"; do
    if ! grep -q __AFL_SHM_ID "$program" 2>/dev/null; then
        echo "fuzz: $program is not instrumented for AFL++; build it with afl-clang-fast++ (make fuzz does)" >&2
        exit 1
    fi
done

rm -rf "$out"
mkdir -p "$out"
python3 "$here/make_seeds.py" "$out/seeds"

# No status screen; no stop for a CPU frequency policy or a core dump handler that a shared
# machine may not let us change; no binding to a free core, which a container may refuse.
# AFL_SKIP_BIN_CHECK stays unset: afl-fuzz treats it as on whatever its value, and its
# checks of the binary are wanted.
unset AFL_SKIP_BIN_CHECK
export AFL_NO_UI=1 AFL_SKIP_CPUFREQ=1 AFL_I_DONT_CARE_ABOUT_MISSING_CRASHES=1 AFL_NO_AFFINITY=1
export ASAN_OPTIONS=abort_on_error=1:symbolize=0:detect_leaks=0:allocator_may_return_null=1
export UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1

# A file that declares many blocks or a huge end offset must still finish well inside the
# time limit, so a hang is a finding like a crash. The WAV files, up to 134 MB each, go to
# memory where the system has it.
wav_dir=$(mktemp -d /dev/shm/zaz2ade-fuzz.XXXXXX 2>/dev/null || mktemp -d)
readers=()
cleanup() {
    local pid
    for pid in "${readers[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    rm -rf "$wav_dir"
}
trap cleanup EXIT

# Sets pipe to a FIFO that is always being read: each run opens it for writing, as it would a
# pipe to a player, and cannot seek in it. Its reader holds it open for writing too (Linux
# lets a FIFO be opened both ways), so it never sees an end between runs.
open_pipe() {
    pipe=$wav_dir/$1.pipe
    mkfifo "$pipe"
    cat <>"$pipe" >/dev/null &
    readers+=($!)
}

# One campaign: TARGET names it; OUTPUT is the WAV file's place ("" for zaz2ade-blocks); the
# helpers of odd and even number take the arguments ODD and EVEN ("-" for none).
campaign() {
    local target=$1 output=$2 odd=$3 even=$4
    shift 4
    local program=$binary
    [ -n "$output" ] || program=$blocks_binary
    mkdir -p "$out/$target"
    local pids=() i name role options pipe
    for ((i = 0; i < jobs; i++)); do
        name=helper$i role=-S options=()
        [ $i -eq 0 ] && name=main role=-M
        if [ $i -gt 0 ] && [ $((i % 2)) -eq 1 ] && [ "$odd" != - ]; then
            read -ra options <<<"$odd"
        elif [ $i -gt 0 ] && [ $((i % 2)) -eq 0 ] && [ "$even" != - ]; then
            read -ra options <<<"$even"
        fi
        local wav=()
        case $output in
        file) wav=("$wav_dir/$target-$name.wav") ;;
        pipe)
            open_pipe "$target-$name"
            wav=("$pipe")
            ;;
        esac
        afl-fuzz "$role" "$name" -i "$out/seeds" -o "$out/$target/findings" -t 5000 -m none \
            -V "$seconds" -- "$program" "${options[@]}" @@ "${wav[@]}" \
            >"$out/$target/$name.log" 2>&1 &
        pids+=($!)
    done
    local status=0 pid
    for pid in "${pids[@]}"; do
        wait "$pid" || status=$?
    done
    if [ "$status" -ne 0 ]; then
        echo "afl-fuzz failed on $target; its log: $out/$target/main.log" >&2
        tail -n 20 "$out/$target/main.log" >&2
        exit 1
    fi

    local total_execs=0 total_paths=0 stats execs paths crashes hangs
    for stats in "$out/$target"/findings/*/fuzzer_stats; do
        execs=$(awk -F' *: *' '$1 == "execs_done" {print $2}' "$stats")
        paths=$(awk -F' *: *' '$1 == "corpus_count" || $1 == "paths_total" {print $2}' "$stats" | head -n 1)
        total_execs=$((total_execs + execs))
        total_paths=$((total_paths + paths))
    done
    crashes=$(find "$out/$target"/findings/*/crashes -type f -name 'id:*' 2>/dev/null | wc -l)
    hangs=$(find "$out/$target"/findings/*/hangs -type f -name 'id:*' 2>/dev/null | wc -l)
    echo "fuzzing $target: ${seconds}s on ${jobs} core(s): executions $total_execs," \
        "corpus $total_paths, crashes $crashes, hangs $hangs"
    if [ "$crashes" -gt 0 ] || [ "$hangs" -gt 0 ]; then
        echo "inputs that crashed or hung it are in $out/$target/findings/*/crashes and */hangs" >&2
        found=1
    fi
}

# Half of zaz2ade's helpers invert at the highest level, half take the lowest, to cover those
# paths too; zaz2ade-blocks' helpers print JSON.
found=0
campaign zaz2ade-file file "-i -s 127" "-s 4"
campaign zaz2ade-pipe pipe "-i -s 127" "-s 4"
campaign zaz2ade-blocks "" -j -j
exit $found
