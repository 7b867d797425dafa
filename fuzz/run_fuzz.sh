#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# Fuzzes the whole program on generated BIX files with AFL++, for FUZZ_SECONDS seconds on
# FUZZ_JOBS cores, and fails when any input crashed it or made it hang.
#
#   fuzz/run_fuzz.sh BINARY OUTPUT_FOLDER
#
# BINARY is built with afl-clang-fast++ and AddressSanitizer + UndefinedBehaviorSanitizer, so
# any memory error or undefined behaviour aborts the process and counts as a crash.
set -euo pipefail

binary=$1
out=$2
seconds=${FUZZ_SECONDS:-60}
jobs=${FUZZ_JOBS:-1}
here=$(cd "$(dirname "$0")" && pwd)

# An uninstrumented binary gives AFL++ no coverage to steer by: refuse it in one line. The
# mark looked for is the one afl-fuzz itself checks, the name of its shared-memory variable.
if ! grep -q __AFL_SHM_ID "$binary" 2>/dev/null; then
    echo "fuzz: $binary is not instrumented for AFL++; build it with afl-clang-fast++ (make fuzz does)" >&2
    exit 1
fi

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

# Each run writes its WAV to /dev/null; a file that declares many blocks or a huge end offset
# must still finish well inside the time limit, so a hang is a finding like a crash.
run_one() {
    local role=$1 name=$2
    shift 2
    afl-fuzz "$role" "$name" -i "$out/seeds" -o "$out/findings" -t 5000 -m none \
        -V "$seconds" -- "$binary" "$@" @@ /dev/null >"$out/$name.log" 2>&1
}

pids=()
run_one -M main &
pids+=($!)
for ((i = 1; i < jobs; i++)); do
    # Half of the helpers invert and use the extreme levels, to cover those paths too.
    if ((i % 2)); then
        run_one -S "helper$i" -i -s 127 &
    else
        run_one -S "helper$i" -s 4 &
    fi
    pids+=($!)
done
status=0
for pid in "${pids[@]}"; do
    wait "$pid" || status=$?
done
if [ "$status" -ne 0 ]; then
    echo "afl-fuzz failed; its log: $out/main.log" >&2
    tail -n 20 "$out/main.log" >&2
    exit 1
fi

total_execs=0
total_paths=0
for stats in "$out"/findings/*/fuzzer_stats; do
    execs=$(awk -F' *: *' '$1 == "execs_done" {print $2}' "$stats")
    paths=$(awk -F' *: *' '$1 == "corpus_count" || $1 == "paths_total" {print $2}' "$stats" | head -n 1)
    total_execs=$((total_execs + execs))
    total_paths=$((total_paths + paths))
done
crashes=$(find "$out"/findings/*/crashes -type f -name 'id:*' 2>/dev/null | wc -l)
hangs=$(find "$out"/findings/*/hangs -type f -name 'id:*' 2>/dev/null | wc -l)
echo "fuzzing: ${seconds}s on ${jobs} core(s): executions $total_execs, corpus $total_paths," \
    "crashes $crashes, hangs $hangs"
if [ "$crashes" -gt 0 ] || [ "$hangs" -gt 0 ]; then
    echo "inputs that crashed or hung the program are in $out/findings/*/crashes and */hangs" >&2
    exit 1
fi
