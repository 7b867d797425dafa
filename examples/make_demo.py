#!/usr/bin/env python3
# SPDX-License-Identifier: ISC
"""Writes examples/demo.bix, the sample that `make demo` converts.

The file is made here from nothing but this recipe, so it can be rebuilt and checked:

    python3 examples/make_demo.py examples/demo.bix

It holds ten blocks, about 4.3 seconds of sound once converted:
  1. a 4,410 Hz pilot tone: bytes 0x55 at bit period 100 (5 samples a bit), 0.6 s;
  2-9. a scale of square waves, one block a note: bytes 0xF0 at bit periods from 255 down
     to 151 (13 to 8 samples a bit, so 424 to 689 Hz), 0.3 s each;
  10. 0.5 s of pseudo-random data bytes at bit period 40 (2 samples a bit), as a data
      block on a tape sounds.
Blocks are separated by the converter's 4,096 samples of silence.
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
import bix_format  # noqa: E402


def bytes_for(seconds, period):
    return round(seconds * bix_format.SAMPLE_RATE / (8 * bix_format.samples_per_bit(period)))


def main():
    path = sys.argv[1] if len(sys.argv) > 1 else "examples/demo.bix"
    blocks = [(100, b"\x55" * bytes_for(0.6, 100))]
    for period in (255, 232, 212, 192, 171, 151, 171, 212):
        blocks.append((period, b"\xF0" * bytes_for(0.3, period)))
    seed = 2012
    data = bytearray()
    for _ in range(bytes_for(0.5, 40)):
        seed = (seed * 1103515245 + 12345) % 2**31
        data.append(seed >> 23)
    blocks.append((40, bytes(data)))

    with open(path, "wb") as f:
        f.write(bix_format.encode_blocks(blocks))


if __name__ == "__main__":
    main()
