# SPDX-License-Identifier: ISC
"""The BIX file and the WAV header, written once for every Python script of the project: the
reference test, the fuzzing seeds, the benchmark input, the demo recipe and the memcheck runs.
Scripts outside tests/ put this folder on sys.path to import it."""

import struct

CLOCK_HZ = 886723
SAMPLE_RATE = 44100
GAP_SAMPLES = 4096
MAGIC = b"BIX\0"  # not interpreted by the converter


def samples_per_bit(period):
    return (2 * period * SAMPLE_RATE + CLOCK_HZ) // (2 * CLOCK_HZ)


def block_header(end, period):
    return struct.pack("<iB", end, period)


def encode(count, blocks, magic=MAGIC):
    """A BIX file with this block count (one more than the blocks) and these blocks in order,
    each (period, data) or (period, data, end offset); an end offset of None, or none given,
    is the block's true end."""
    out = bytearray(magic + struct.pack("<h", count))
    for period, data, *end in blocks:
        true_end = len(out) + 5 + len(data)
        out += block_header(true_end if not end or end[0] is None else end[0], period) + data
    return bytes(out)


def encode_blocks(blocks, magic=MAGIC):
    """A BIX file whose block count matches its blocks."""
    return encode(len(blocks) + 1, blocks, magic)


def wav_header(samples):
    return (b"RIFF" + struct.pack("<I", samples + 36) + b"WAVEfmt " +
            struct.pack("<IHHIIHH", 16, 1, 1, SAMPLE_RATE, SAMPLE_RATE, 1, 8) + b"data" +
            struct.pack("<I", samples))
