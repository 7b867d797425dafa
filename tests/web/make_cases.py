#!/usr/bin/env python3
# SPDX-License-Identifier: ISC
"""Writes the browser test's BIX files into FOLDER, with cases.json: for each case the file,
the signal level and invert, as the page's controls take them, and the name the page offers
the WAV file under; and the WAV format's figures the test needs. The test converts each file
with the Linux program too, and the page's download must be the same bytes.

    python3 tests/web/make_cases.py FOLDER
"""

import json
import os
import shutil
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import bix_format  # noqa: E402

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")

THREE_BLOCKS = bix_format.encode_blocks([(20, b"\xa5\x0f"), (40, b"\x01"), (90, b"\xff\x00\x80")])

FILES = {
    "gaps.bix": THREE_BLOCKS,
    # An end offset that is not past the header: the block has no data, yet a gap follows.
    "block-without-data.bix": bix_format.encode_blocks([(30, b"", 0), (30, b"\x5a")]),
    # Four blocks promised, two there and the second cut short.
    "ends-early.bix": bix_format.encode(5, [(25, b"\x33"), (25, b"\xcc\xcc\xcc")])[:-2],
    "game.bix": bix_format.encode(1, []),
    "-i": THREE_BLOCKS,
    "tape.wav": THREE_BLOCKS,
    "wav": THREE_BLOCKS,
}

# (name, file, the name the page offers the WAV file under, level, invert)
CASES = [
    ("the demo", "demo.bix", "demo.wav", 96, False),
    ("gaps between blocks", "gaps.bix", "gaps.wav", 96, False),
    ("a block without data", "block-without-data.bix", "block-without-data.wav", 96, False),
    ("a file that ends early", "ends-early.bix", "ends-early.wav", 96, False),
    ("-s 127", "gaps.bix", "gaps.wav", 127, False),
    ("-s 4 -i", "gaps.bix", "gaps.wav", 4, True),
    ("-i", "demo.bix", "demo.wav", 96, True),
    ("a file named like an option", "-i", "-i.wav", 96, False),
    ("a file named like its WAV file", "tape.wav", "tape.wav", 96, False),
    ("a file without an extension", "wav", "wav.wav", 96, False),
]
FIELDS = ("name", "file", "download", "level", "invert")


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for name, data in FILES.items():
        with open(os.path.join(folder, name), "wb") as out:
            out.write(data)
    shutil.copyfile(os.path.join(ROOT, "examples", "demo.bix"), os.path.join(folder, "demo.bix"))
    with open(os.path.join(folder, "cases.json"), "w") as out:
        json.dump({"sample_rate": bix_format.SAMPLE_RATE,
                   "wav_header_bytes": len(bix_format.wav_header(0)),
                   "cases": [dict(zip(FIELDS, case)) for case in CASES]}, out,
                  indent=1)


if __name__ == "__main__":
    main()
