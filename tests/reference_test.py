#!/usr/bin/env python3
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

CLOCK_HZ = 886723
RATE = 44100
GAP = b"\x80" * 4096


def samples_per_bit(period):
    return int(period * RATE / CLOCK_HZ + 0.5)


def render(data, s, level, invert):
    one, zero = 128 + level, 128 - level
    if invert:
        one, zero = zero, one
    out = bytearray()
    for byte in data:
        for bit in range(7, -1, -1):
            out += bytes([one if byte >> bit & 1 else zero]) * s
    return bytes(out)


def wav(samples):
    return (b"RIFF" + struct.pack("<I", len(samples) + 36) + b"WAVEfmt " +
            struct.pack("<IHHIIHH", 16, 1, 1, RATE, RATE, 1, 8) + b"data" +
            struct.pack("<I", len(samples)) + samples)


def model(data, level, invert):
    """(exit status, WAV bytes) the program must give, bit by bit and byte by byte."""
    if len(data) < 6:
        return 4, b""
    count = struct.unpack("<h", data[4:6])[0]
    if count == 1:
        return 4, b""
    pos, ended, samples = 6, False, bytearray()
    for k in range(1, count):
        if not ended:
            if len(data) - pos < 5:
                ended = True
            else:
                end, period = struct.unpack("<iB", data[pos:pos + 5])
                pos += 5
                remaining = end - pos
                while remaining > 0:
                    wanted = min(remaining, 128)
                    piece = data[pos:pos + wanted]
                    pos += len(piece)
                    remaining -= wanted
                    samples += render(piece, samples_per_bit(period), level, invert)
                    if len(piece) < wanted:
                        ended = True
                        break
        if k + 1 < count:
            samples += GAP
    return 0, wav(bytes(samples))


def structured(rng):
    blocks = rng.randint(0, 6)
    count = rng.choice([blocks + 1] * 6 + [0, 1, -1, -32768, blocks + 3, rng.randint(2, 40)])
    out = bytearray(rng.randbytes(4) + struct.pack("<h", count))
    for _ in range(blocks):
        period = rng.choice([rng.randint(0, 255), 0, 10, 11, 255])
        data = rng.randbytes(rng.choice([0, 1, 2, 127, 128, 129, rng.randint(0, 400)]))
        end = len(out) + 5 + len(data)
        end = rng.choice([end] * 5 + [end - rng.randint(1, 20), end + rng.randint(1, 20),
                                      len(out) + 5, 2**31 - 1, -(2**31), rng.randint(-99, 99)])
        out += struct.pack("<iB", end, period) + data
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
            status, expected = model(data, level, invert)
            err = b"" if status == 0 else bix.encode() + b" is empty\n"
            with open(out, "rb") as f:
                written = f.read()
            if (result.returncode, result.stderr, result.stdout, written) != (status, err, b"", expected):
                failures += 1
                kept = os.path.join(tempfile.gettempdir(), f"zaz2ade-mismatch-{case}.bix")
                with open(kept, "wb") as f:
                    f.write(data)
                print(f"case {case}: status {result.returncode} (expected {status}), "
                      f"{len(written)} bytes written (expected {len(expected)}), "
                      f"options {options}; the file is kept as {kept}")
    print(f"{total - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
