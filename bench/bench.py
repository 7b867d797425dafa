#!/usr/bin/env python3
"""The conversion benchmark behind `make bench`.

    python3 bench/bench.py BINARY [RUNS]

In one folder (tmpfs /dev/shm where it exists) it reports:
  - the median wall time of converting a 4 MB BIX file of mixed bit periods, and of dd
    writing the same number of bytes from /dev/zero with 1 MiB blocks, runs taken in turn;
  - user-space instructions per output sample of a whole conversion with a 26 MB output,
    counted by valgrind's callgrind (deterministic: the figure to track);
  - the peak resident memory of a conversion with a 60-byte and with a 400 MB output.
It prints figures only; it never fails on them.
"""

import os
import re
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def make_bix(path, size):
    subprocess.run([sys.executable, os.path.join(HERE, "make_bench_bix.py"), path, str(size)],
                   check=True)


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


def peak_memory_kib(command):
    """Peak resident memory, from GNU time: a child of this interpreter would be charged the
    interpreter's own pages, since the kernel keeps the high-water mark across exec."""
    if not os.access("/usr/bin/time", os.X_OK):
        return None
    out = subprocess.run(["/usr/bin/time", "-f", "%M"] + command, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, text=True, check=True)
    return int(out.stderr.strip().splitlines()[-1])


def samples_in(wav):
    with open(wav, "rb") as f:
        header = f.read(44)
    return struct.unpack("<I", header[40:44])[0]


def callgrind_instructions(command, folder):
    if shutil.which("valgrind") is None:
        return None
    out = subprocess.run(["valgrind", "--tool=callgrind",
                          "--callgrind-out-file=" + os.path.join(folder, "callgrind.out")]
                         + command, capture_output=True, text=True)
    match = re.search(r"Collected : (\d+)", out.stderr)
    return int(match.group(1)) if match else None


def main():
    binary = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 9
    base = "/dev/shm" if os.path.isdir("/dev/shm") else None
    folder = tempfile.mkdtemp(prefix="zaz2ade-bench-", dir=base)
    try:
        bix, wav, dd_out = (os.path.join(folder, n) for n in ("in.bix", "out.wav", "dd.out"))
        make_bix(bix, 4_000_000)
        run([binary, bix, wav])
        size = os.path.getsize(wav)
        mib = (size + (1 << 20) - 1) >> 20
        convert_times, dd_times = [], []
        for _ in range(runs):
            convert_times.append(run([binary, bix, wav]))
            dd_times.append(run(["dd", "if=/dev/zero", "of=" + dd_out, "bs=1M",
                                 f"count={mib}"]))
        os.remove(dd_out)
        convert = statistics.median(convert_times)
        dd = statistics.median(dd_times)

        small_bix = os.path.join(folder, "small.bix")
        make_bix(small_bix, 470_000)
        instructions = callgrind_instructions([binary, small_bix, wav], folder)
        small_samples = samples_in(wav)

        tiny_bix = os.path.join(folder, "tiny.bix")
        with open(tiny_bix, "wb") as f:  # one byte at 2 samples a bit: a 60-byte WAV
            f.write(b"BIX\0" + struct.pack("<hiB", 2, 12, 40) + b"\xA5")
        tiny_rss = peak_memory_kib([binary, tiny_bix, wav])
        big_bix = os.path.join(folder, "big.bix")
        make_bix(big_bix, 7_500_000)
        big_rss = peak_memory_kib([binary, big_bix, wav])
        big_size = os.path.getsize(wav)

        print(f"folder: {folder} ({'tmpfs' if base else 'temporary folder'}), "
              f"{runs} runs each, taken in turn")
        print(f"{'figure':<46} {'value':>14}")
        print(f"{'conversion, median wall time (4 MB BIX)':<46} {convert * 1000:>11.1f} ms")
        print(f"{'dd, same bytes ({:,} MiB), median wall time'.format(mib):<46} "
              f"{dd * 1000:>11.1f} ms")
        print(f"{'ratio conversion / dd':<46} {convert / dd:>14.2f}")
        print(f"{'output written per second':<46} {size / convert / 1e6:>9.0f} MB/s")
        if instructions is None:
            print(f"{'instructions per sample (callgrind)':<46} {'no valgrind':>14}")
        else:
            print(f"{'instructions per sample ({:.0f} MB output)'.format(small_samples / 1e6):<46} "
                  f"{instructions / small_samples:>14.3f}")
        big_label = "peak resident memory, {:.0f} MB output".format(big_size / 1e6)
        for label, rss in (("peak resident memory, 60-byte output", tiny_rss), (big_label, big_rss)):
            print(f"{label:<46} {rss if rss is not None else 'no GNU time':>11} KiB")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
