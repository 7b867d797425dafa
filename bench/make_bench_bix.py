#!/usr/bin/env python3
# SPDX-License-Identifier: ISC
"""Writes a BIX file for benchmarks: blocks of pseudo-random bytes that cycle through bit
periods giving every rate from 1 to 13 samples per bit, each rate holding the same share of
the input bytes.

    python3 bench/make_bench_bix.py OUT.bix [TOTAL_BYTES]

Without TOTAL_BYTES it writes the benchmark input, 4 MB, that every comparison converts.
"""

import os
import random
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
import bix_format  # noqa: E402

# One bit period for each of 1..13 samples per bit; 255 is the longest (13 samples).
PERIODS = [20, 40, 60, 80, 100, 120, 140, 160, 180, 200, 220, 240, 255]
BLOCK_DATA = 8 * 1024
BENCH_INPUT_BYTES = 4_000_000


def main():
    path = sys.argv[1]
    total = int(sys.argv[2]) if len(sys.argv) > 2 else BENCH_INPUT_BYTES
    rng = random.Random(1234)
    blocks = []
    size = 6
    while size < total:
        data_size = min(BLOCK_DATA, max(1, total - size - 5))
        blocks.append((PERIODS[len(blocks) % len(PERIODS)], rng.randbytes(data_size)))
        size += 5 + data_size
    with open(path, "wb") as f:
        f.write(bix_format.encode_blocks(blocks, b"BNCH"))


if __name__ == "__main__":
    main()
