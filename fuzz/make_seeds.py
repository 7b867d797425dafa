#!/usr/bin/env python3
# SPDX-License-Identifier: ISC
"""Writes the fuzzing seed corpus: valid BIX files, every edge case of the format, and
truncated files, all small so that the fuzzer runs many of them a second.

    python3 fuzz/make_seeds.py DIRECTORY
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
import bix_format  # noqa: E402

bix = bix_format.encode


def seeds():
    valid = bix(3, [(40, b"\xA5", None), (255, bytes(range(0, 256, 7)), None)])
    yield "valid_two_blocks", valid
    yield "one_byte", bix(2, [(40, b"\xA5", 12)])
    yield "every_rate", bix(15, [(p, bytes([p, 255 - p]))
                                 for p in (0, 10, 11, 30, 31, 70, 110, 150, 191, 192, 231,
                                           232, 251, 255)])
    yield "piece_boundaries", bix(4, [(255, b"\x5A" * 127, None), (200, b"\xC3" * 128, None),
                                      (100, b"\x0F" * 129, None)])
    yield "count_zero", bix(0, [(40, b"\xA5", None)])
    yield "count_one", bix(1, [(40, b"\xA5", None)])
    yield "count_negative", bix(-1, [(40, b"\xA5", None)])
    yield "count_most_negative", bix(-32768, [])
    yield "count_huge_header_only", bix(32767, [])
    yield "end_at_header", bix(3, [(40, b"", 11), (20, b"\x0F", None)])
    yield "end_before_header", bix(3, [(40, b"", 3), (20, b"\x0F", None)])
    yield "end_negative", bix(3, [(40, b"", -2**31), (20, b"\x0F", None)])
    yield "end_huge", bix(3, [(200, b"\x55\xAA", 2**31 - 1)])
    yield "period_zero", bix(3, [(0, b"\xFF" * 20, None), (11, b"\x81", None)])
    yield "more_blocks_declared", bix(6, [(40, b"\xA5", None)])
    for size in (0, 1, 5, 6, 8, 11, 12):
        yield f"truncated_{size}", valid[:size]
    yield "header_cut_in_second_block", valid[:14]
    yield "data_cut_short", valid[:-10]


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for name, data in seeds():
        with open(os.path.join(folder, name + ".bix"), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
