#!/usr/bin/env python3
# SPDX-License-Identifier: ISC
"""Differential test: hundreds of generated BIX files, valid, truncated, hostile and plain
random, converted by the program and by the straightforward model below; the exit status,
the messages and every byte of the WAV file must agree.

    python3 tests/reference_test.py BINARY [COUNT] [SEED]

ZAZ2ADE_LAUNCHER, when set, is put in front of the binary (wine for the Windows build).
"""

import os
import random
import struct
import subprocess
import sys
import tempfile

import bix_format

GAP = b"\x80" * bix_format.GAP_SAMPLES


def samples_per_bit(period):
    """The rule as the format states it, the slow way in floating point."""
    return int(period * bix_format.SAMPLE_RATE / bix_format.CLOCK_HZ + 0.5)


def render(data, s, level, invert):
    one, zero = 128 + level, 128 - level
    if invert:
        one, zero = zero, one
    out = bytearray()
    for byte in data:
        for bit in range(7, -1, -1):
            out += bytes([one if byte >> bit & 1 else zero]) * s
    return bytes(out)


def model(data, level, invert):
    """(exit status, the WAV file's bytes as a list of parts) that the program must give. The
    parts share one gap, so that a file of 32,767 gaps costs no memory."""
    if len(data) < 6:
        return 4, []
    count = struct.unpack("<h", data[4:6])[0]
    if count == 1:
        return 4, []
    pos, ended, parts = 6, False, []
    for k in range(1, count):
        if not ended:
            if len(data) - pos < 5:
                ended = True
            else:
                end, period = struct.unpack("<iB", data[pos:pos + 5])
                pos += 5
                # The data runs to the end offset, or to the end of the file if that
                # comes first; an end offset not past the header means no data.
                if end > pos:
                    block = data[pos:end]
                    pos += len(block)
                    parts.append(render(block, samples_per_bit(period), level, invert))
                    ended = pos < end
        if k + 1 < count:
            parts.append(GAP)
    return 0, [bix_format.wav_header(sum(map(len, parts)))] + parts


def first_difference(path, parts):
    """None when the file holds exactly the parts, else where it parts from them; the file is
    read a part at a time."""
    expected = sum(map(len, parts))
    size = os.path.getsize(path)
    if size != expected:
        return f"{size} bytes written, {expected} expected"
    offset = 0
    with open(path, "rb") as f:
        for part in parts:
            got = f.read(len(part))
            if got != part:
                at = next(i for i in range(len(part)) if got[i] != part[i])
                return f"first difference at offset {offset + at}"
            offset += len(part)
    return None


def structured(rng):
    blocks = rng.randint(0, 6)
    count = rng.choice([blocks + 1] * 6 + [0, 1, -1, -32768, blocks + 3, rng.randint(2, 40)])
    magic = rng.randbytes(4)
    chosen, offset = [], 6
    for _ in range(blocks):
        period = rng.choice([rng.randint(0, 255), 0, 10, 11, 255])
        data = rng.randbytes(rng.choice([0, 1, 2, 127, 128, 129, rng.randint(0, 400)]))
        end = offset + 5 + len(data)
        end = rng.choice([end] * 5 + [end - rng.randint(1, 20), end + rng.randint(1, 20),
                                      offset + 5, 2**31 - 1, -(2**31), rng.randint(-99, 99)])
        chosen.append((period, data, end))
        offset += 5 + len(data)
    out = bix_format.encode(count, chosen, magic)
    if rng.random() < 0.3:
        out = out[:rng.randint(0, len(out))]
    return bytes(out)


def main():
    binary = os.path.abspath(sys.argv[1])
    launcher = os.environ.get("ZAZ2ADE_LAUNCHER", "").split()
    total = int(sys.argv[2]) if len(sys.argv) > 2 else 400
    rng = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 2012)
    failures = 0
    with tempfile.TemporaryDirectory() as folder:
        bix, out = os.path.join(folder, "in.bix"), os.path.join(folder, "out.wav")
        for case in range(total):
            data = structured(rng) if rng.random() < 0.85 else rng.randbytes(rng.randint(0, 64))
            level = rng.choice([96, 4, 127, rng.randint(4, 127)])
            invert = rng.random() < 0.3
            with open(bix, "wb") as f:
                f.write(data)
            options = (["-i"] if invert else []) + (["-s", str(level)] if level != 96 else [])
            result = subprocess.run(launcher + [binary] + options + [bix, out],
                                    capture_output=True)
            if binary.endswith(".exe"):  # Windows ends its text lines with CR LF
                result.stderr = result.stderr.replace(b"\r\n", b"\n")
            status, parts = model(data, level, invert)
            err = b"" if status == 0 else bix.encode() + b" is empty\n"
            difference = first_difference(out, parts)
            if (result.returncode, result.stderr, result.stdout, difference) != (status, err, b"", None):
                failures += 1
                kept = os.path.join(tempfile.gettempdir(), f"zaz2ade-mismatch-{case}.bix")
                with open(kept, "wb") as f:
                    f.write(data)
                print(f"case {case}: status {result.returncode} (expected {status}), "
                      f"WAV: {difference or 'as expected'}, "
                      f"options {options}; the file is kept as {kept}")
    print(f"{total - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
