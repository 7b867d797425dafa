#!/usr/bin/env python3
# SPDX-License-Identifier: ISC
"""Writes the browser test's BIX files into FOLDER, with cases.json: for each case the file,
the signal level and invert, as the page's controls take them, and the name the page offers
the WAV file under; the files that fail, under the names they fail with (some in FOLDER/empty,
since their names are taken by files that convert); the WAV format's figures the test needs;
and the silence the page's player puts before each start and after each stop. The test converts each file with the Linux program too, and the page's download must
be the same bytes, or its message and status the same.

    python3 tests/web/make_cases.py FOLDER
"""

import json
import os
import shutil
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import bix_format  # noqa: E402

# The samples that a WAV file's 32-bit lengths can describe after its header.
MAX_WAV_SAMPLES = 4_294_967_259

# A quarter of a second of the mid level before a start of playback, and as much after a stop.
LEAD_SAMPLES = bix_format.SAMPLE_RATE // 4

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
    # Names that a file gets from a person, some of them the in-memory file system's folders.
    "a.bix": THREE_BLOCKS,
    ".bix": THREE_BLOCKS,
    "ab": THREE_BLOCKS,
    "-x.bix": THREE_BLOCKS,
    "tmp": THREE_BLOCKS,
    "dev": THREE_BLOCKS,
    "home": THREE_BLOCKS,
    "proc": THREE_BLOCKS,
    # A bit period of 10 renders no samples: the WAV file is its header alone.
    "no-samples.bix": bix_format.encode_blocks([(10, b"\xa5" * 64)]),
    # Past an hour, and more than two of the worker's 64 MiB pieces, in a pattern that shows a
    # piece out of place.
    "over-64-mib.bix": bix_format.encode_blocks([(255, bytes(range(251)) * 6100)]),
    # One sample more than a WAV file can hold, found before anything is written.
    "too-long.bix": bix_format.encode_blocks([(255, b"\xff" * (MAX_WAV_SAMPLES // 104 + 1))]),
    # For the deck: a block too short to give samples between two that give some; blocks
    # declared but absent from a file that holds its others whole, or from one that holds none;
    # a block at each period.
    "short-period.bix": bix_format.encode_blocks([(20, b"\xa5"), (10, b"\xff" * 4), (40, b"\x01")]),
    "absent.bix": bix_format.encode(4, [(30, b"\x11"), (30, b"\x22")]),
    "all-absent.bix": bix_format.encode(3, []),
    "every-period.bix": bix_format.encode_blocks([(period, bytes([period])) for period in range(256)]),
    "empty/ab": bix_format.encode(1, []),
    "empty/-x.bix": bix_format.encode(1, []),
    "empty/.bix": bix_format.encode(1, []),
    "empty/tmp": bix_format.encode(1, []),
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
    ("a.bix", "a.bix", "a.wav", 96, False),
    (".bix", ".bix", ".bix.wav", 96, False),
    ("ab", "ab", "ab.wav", 96, False),
    ("-x.bix", "-x.bix", "-x.wav", 96, False),
    ("tmp", "tmp", "tmp.wav", 96, False),
    ("dev", "dev", "dev.wav", 96, False),
    ("home", "home", "home.wav", 96, False),
    ("proc", "proc", "proc.wav", 96, False),
    ("a WAV file without samples", "no-samples.bix", "no-samples.wav", 96, False),
    ("a WAV file over 64 MiB and an hour", "over-64-mib.bix", "over-64-mib.wav", 127, True),
]
# (file, as the page names it, its exit status): the page gives the program the file's own name.
FAILURES = [
    ("game.bix", 4),
    ("empty/ab", 4),
    ("empty/-x.bix", 4),
    ("empty/.bix", 4),
    ("empty/tmp", 4),
    ("too-long.bix", 13),
]
FIELDS = ("name", "file", "download", "level", "invert")
# The deck's table: (name, file, the line saying it may be damaged, or None).
DECK = [
    ("the demo", "demo.bix", None),
    ("gaps between blocks", "gaps.bix", None),
    ("a block without data", "block-without-data.bix", None),
    ("a bit period of 10", "short-period.bix", None),
    ("a file that ends early", "ends-early.bix", "This file may be damaged, or not a BIX file: it "
     "ends inside block 2, and 2 blocks that it declares are not in it."),
    ("blocks declared but absent", "absent.bix",
     "This file may be damaged, or not a BIX file: 1 block that it declares is not in it."),
    ("every bit period", "every-period.bix", None),
]


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    folder = sys.argv[1]
    os.makedirs(os.path.join(folder, "empty"), exist_ok=True)
    for name, data in FILES.items():
        with open(os.path.join(folder, name), "wb") as out:
            out.write(data)
    shutil.copyfile(os.path.join(ROOT, "examples", "demo.bix"), os.path.join(folder, "demo.bix"))
    with open(os.path.join(folder, "cases.json"), "w") as out:
        json.dump({"sample_rate": bix_format.SAMPLE_RATE,
                   "wav_header_bytes": len(bix_format.wav_header(0)),
                   "cases": [dict(zip(FIELDS, case)) for case in CASES],
                   "failures": [{"file": file, "status": status} for file, status in FAILURES],
                   "gap_samples": bix_format.GAP_SAMPLES,
                   "lead_in_samples": LEAD_SAMPLES,
                   "lead_out_samples": LEAD_SAMPLES,
                   "deck": [dict(zip(("name", "file", "damaged"), case)) for case in DECK]},
                  out,
                  indent=1)


if __name__ == "__main__":
    main()
