#!/usr/bin/env python3
# SPDX-License-Identifier: ISC
"""The conversion benchmark behind `make bench`: what a user sees, wall time and memory.

    python3 bench/bench.py BINARY [PAIRS]

In one folder (tmpfs /dev/shm where it exists) it reports:
  - a conversion of a 4 MB BIX file of mixed bit periods against dd writing the same number
    of bytes from /dev/zero with 1 MiB blocks, in PAIRS pairs (at least 15) whose order
    alternates: the median ratio of the pairs and its spread;
  - the cost of rendering alone: the same conversion to /dev/null against dd copying the same
    number of bytes from /dev/zero to /dev/null with 64 KiB blocks;
  - the cost of streaming: the same conversion into a pipe read by `cat > /dev/null`, which
    reads the BIX file twice, against one into the file, both started by sh;
  - the pipe against a plain writer: the same conversion into `cat > /dev/null` against dd
    writing the same bytes 1 MiB a write into `cat > /dev/null`;
  - the peak resident memory of a conversion with a 60-byte and with a 400 MB output.
It prints figures only; it never fails on them.
"""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
import bix_format  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
MIN_PAIRS = 15


def make_bix(path, size=None):
    """The benchmark input, or a file of that kind of the given size."""
    subprocess.run([sys.executable, os.path.join(HERE, "make_bench_bix.py"), path] +
                   ([] if size is None else [str(size)]), check=True)


def run(command):
    """Wall seconds of one run, which must succeed."""
    # posix_spawn, not fork: a forked child would start out with this interpreter's memory.
    devnull = [(os.POSIX_SPAWN_OPEN, fd, os.devnull, os.O_WRONLY, 0) for fd in (1, 2)]
    program = shutil.which(command[0]) or command[0]
    start = time.perf_counter()
    pid = os.posix_spawn(program, command, os.environ, file_actions=devnull)
    _, status = os.waitpid(pid, 0)
    elapsed = time.perf_counter() - start
    if status != 0:
        sys.exit(f"failed ({status}): {' '.join(command)}")
    return elapsed


def pairs(first, second, count):
    """Wall times of both commands, run in pairs whose order alternates, so that a machine
    that drifts slower or faster over the minutes weighs on both alike."""
    times = ([], [])
    for i in range(count):
        order = (0, 1) if i % 2 == 0 else (1, 0)
        for which in order:
            times[which].append(run((first, second)[which]))
    return times


def summary(times_a, times_b):
    ratios = sorted(a / b for a, b in zip(times_a, times_b))
    quartiles = statistics.quantiles(ratios, n=4)
    return (statistics.median(times_a), statistics.median(times_b), statistics.median(ratios),
            quartiles[0], quartiles[2], ratios[0], ratios[-1])


def peak_memory_kib(command):
    """Peak resident memory, from the tests' own tool (tests/support/peak_memory.cpp), named by
    ZAZ2ADE_PEAK_MEMORY: it runs the command as its only child, whereas a child of this
    interpreter would be charged the interpreter's own pages."""
    tool = os.environ.get("ZAZ2ADE_PEAK_MEMORY", "")
    if not os.access(tool, os.X_OK):
        return None
    out = subprocess.run([tool, shutil.which(command[0]) or command[0]] + command[1:],
                         capture_output=True, text=True, check=True)
    kib, status = out.stdout.split()
    if status != "0":
        sys.exit(f"failed ({status}): {' '.join(command)}")
    return int(kib)


def print_pair(label, other, figures):
    a, b, median, q1, q3, low, high = figures
    print(f"{label}: median {a * 1000:.1f} ms; {other}: median {b * 1000:.1f} ms")
    print(f"    ratio, median of the pairs {median:.3f}; quartiles {q1:.3f} to {q3:.3f}; "
          f"all {low:.3f} to {high:.3f}")


def main():
    binary = os.path.abspath(sys.argv[1])
    count = max(MIN_PAIRS, int(sys.argv[2]) if len(sys.argv) > 2 else MIN_PAIRS)
    base = "/dev/shm" if os.path.isdir("/dev/shm") else None
    folder = tempfile.mkdtemp(prefix="zaz2ade-bench-", dir=base)
    try:
        bix, wav, dd_out = (os.path.join(folder, n) for n in ("in.bix", "out.wav", "dd.out"))
        make_bix(bix)
        run([binary, bix, wav])
        size = os.path.getsize(wav)
        dd_bytes = [f"count={size}", "iflag=count_bytes"]

        to_file = pairs([binary, bix, wav],
                        ["dd", "if=/dev/zero", "of=" + dd_out, "bs=1M"] + dd_bytes, count)
        os.remove(dd_out)
        rendering = pairs([binary, bix, "/dev/null"],
                          ["dd", "if=/dev/zero", "of=/dev/null", "bs=64K"] + dd_bytes, count)
        # sh reports cat's status, not the converter's: the bytes are checked once here.
        piped = subprocess.run(["sh", "-c", '"$0" "$1" /dev/stdout | wc -c', binary, bix],
                               capture_output=True, text=True, check=True)
        if int(piped.stdout) != size:
            sys.exit(f"the pipe got {piped.stdout.strip()} bytes, the file {size}")
        streaming = pairs(["sh", "-c", '"$0" "$1" /dev/stdout | cat > /dev/null', binary, bix],
                          ["sh", "-c", '"$0" "$1" "$2"', binary, bix, wav], count)
        plain_pipe = pairs(["sh", "-c", '"$0" "$1" /dev/stdout | cat > /dev/null', binary, bix],
                           ["sh", "-c", 'dd if=/dev/zero bs=1M status=none "$@" | cat > /dev/null',
                            "sh"] + dd_bytes, count)

        tiny_bix = os.path.join(folder, "tiny.bix")
        with open(tiny_bix, "wb") as f:  # one byte at 2 samples a bit: a 60-byte WAV
            f.write(bix_format.encode_blocks([(40, b"\xA5")]))
        tiny_rss = peak_memory_kib([binary, tiny_bix, wav])
        big_bix = os.path.join(folder, "big.bix")
        make_bix(big_bix, 7_500_000)
        big_rss = peak_memory_kib([binary, big_bix, wav])
        big_size = os.path.getsize(wav)

        where = "tmpfs" if base else "a temporary folder"
        print(f"{count} pairs of each, order alternating, in {folder} ({where}); "
              f"output {size:,} bytes")
        figures = summary(*to_file)
        print_pair("conversion to a file", "dd bs=1M of the same bytes", figures)
        print(f"    output written per second: {size / figures[0] / 1e6:.0f} MB/s")
        figures = summary(*rendering)
        print_pair("conversion to /dev/null", "dd /dev/zero to /dev/null bs=64K", figures)
        print(f"    rendering and reading alone: {size / figures[0] / 1e6:.0f} MB/s of samples")
        print_pair("conversion into a pipe to cat", "the same into a file", summary(*streaming))
        print_pair("conversion into a pipe to cat", "dd bs=1M of the same bytes into cat",
                   summary(*plain_pipe))
        for label, rss in (("60-byte output", tiny_rss), (f"{big_size / 1e6:.0f} MB output", big_rss)):
            value = f"{rss} KiB" if rss is not None else "needs ZAZ2ADE_PEAK_MEMORY"
            print(f"peak resident memory, {label}: {value}")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
