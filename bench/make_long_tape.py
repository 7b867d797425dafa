#!/usr/bin/env python3
# SPDX-License-Identifier: ISC
"""Writes a long tape for the page's benchmark: BLOCKS blocks of 10,000 pseudo-random bytes,
all at bit period 100 (5 samples a bit), so that the WAV file grows by 400,000 samples, plus
a gap, a block: 400 blocks make a 4 MB BIX file and a 161,634,348-byte WAV file.

    python3 bench/make_long_tape.py OUT.bix BLOCKS
"""

import os
import random
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
import bix_format  # noqa: E402

BLOCK_DATA = 10_000
PERIOD = 100


def main():
    path, count = sys.argv[1], int(sys.argv[2])
    rng = random.Random(400)
    with open(path, "wb") as f:
        f.write(bix_format.encode_blocks([(PERIOD, rng.randbytes(BLOCK_DATA)) for _ in range(count)]))


if __name__ == "__main__":
    main()
