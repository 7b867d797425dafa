#!/usr/bin/env python3
# SPDX-License-Identifier: ISC
"""Writes the browser test's zips into FOLDER, made by Python's zipfile, with each tape in them
also as a BIX file of its own for the Linux program, and zips.json: for each zip, its BIX
entries in the archive's order, each with its size and its own file.

    python3 tests/web/make_zips.py FOLDER
"""

import io
import json
import os
import random
import struct
import sys
import zipfile
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import bix_format  # noqa: E402

CENTRAL_SIGNATURE = b"PK\x01\x02"
EOCD_SIGNATURE = b"PK\x05\x06"
ZIP64_EXTRA_ID = 0x0001
MIB = 1024 * 1024
MANY_TAPES = 200_000
# The most an entry may grow by, unpacked.
MAX_GROWTH = 100


def tape(seed, blocks=3):
    return bix_format.encode_blocks(
        [(20 + 10 * ((seed + i) % 8), bytes([(seed * 37 + i * 11 + j) & 0xFF for j in range(4)]))
         for i in range(blocks)])


def sparse(size):
    """Bytes that deflate to about a 27th of their size: one byte of noise in every 64."""
    noise = random.Random(5).randbytes(size // 64)
    return b"".join(bytes(63) + bytes([byte]) for byte in noise)


class Unseekable(io.RawIOBase):
    """A stream that cannot seek, as a pipe: zipfile then writes data descriptors."""

    def __init__(self):
        super().__init__()
        self.parts = []

    def writable(self):
        return True

    def write(self, data):
        self.parts.append(bytes(data))
        return len(data)

    def value(self):
        return b"".join(self.parts)


def grown(extra):
    """A tape that zipfile deflates to a hundredth of its size, less extra bytes: zeros, which
    deflate to almost nothing, are added until its size nears the mark, then one by one from
    a little before, since its deflated size goes up and down by a byte as it grows."""
    noise = random.Random(7).randbytes(300)

    def missing(zeros):
        data = bix_format.encode_blocks([(20, noise + bytes(zeros))])
        packer = zlib.compressobj(zlib.Z_DEFAULT_COMPRESSION, zlib.DEFLATED, -15)
        return MAX_GROWTH * len(packer.compress(data) + packer.flush()) + extra - len(data), data

    zeros = 0
    while (short := missing(zeros)[0]) > 1000:
        zeros += short // 2
    for zeros in range(max(0, zeros - 1000), zeros + 5000):
        short, data = missing(zeros)
        if short == 0:
            return data
    raise ValueError(f"no tape grows {MAX_GROWTH} times and {extra} bytes")


def saturated(data, fields):
    """The zip with the end record's fields saturated, as a zip64 writer leaves those that the
    zip64 end record holds: count, size or offset."""
    data = bytearray(data)
    end = data.rindex(EOCD_SIGNATURE)
    for field in fields:
        for at, fmt in {"count": [(8, "<H"), (10, "<H")], "size": [(12, "<I")],
                        "offset": [(16, "<I")]}[field]:
            struct.pack_into(fmt, data, end + at, 0xFFFF if fmt == "<H" else 0xFFFFFFFF)
    return bytes(data)


def central_records(data):
    """Each central directory record's offset and name."""
    end = data.rindex(EOCD_SIGNATURE)
    count, _, offset = struct.unpack_from("<HII", data, end + 10)
    records = []
    for _ in range(count):
        assert data[offset:offset + 4] == CENTRAL_SIGNATURE
        name_length, extra_length, comment_length = struct.unpack_from("<HHH", data, offset + 28)
        records.append((offset, data[offset + 46:offset + 46 + name_length].decode()))
        offset += 46 + name_length + extra_length + comment_length
    return records


def patch(data, name, central_field, local_field, fmt, value):
    """Sets a field of the entry's central record and of its local header."""
    data = bytearray(data)
    for offset, record_name in central_records(bytes(data)):
        if record_name == name:
            struct.pack_into(fmt, data, offset + central_field, value)
            if local_field is not None:
                (local,) = struct.unpack_from("<I", data, offset + 42)
                struct.pack_into(fmt, data, local + local_field, value)
            return bytes(data)
    raise KeyError(name)


def patch_zip64(data, name, index, value):
    """Sets the value at index in the zip64 extra field of the entry's central record."""
    data = bytearray(data)
    for offset, record_name in central_records(bytes(data)):
        if record_name == name:
            name_length, extra_length = struct.unpack_from("<HH", data, offset + 28)
            at = offset + 46 + name_length
            while at < offset + 46 + name_length + extra_length:
                field_id, length = struct.unpack_from("<HH", data, at)
                if field_id == ZIP64_EXTRA_ID:
                    struct.pack_into("<Q", data, at + 4 + 8 * index, value)
                    return bytes(data)
                at += 4 + length
    raise KeyError(name)


def rename(data, name, new_name):
    """Gives the entry a name of the same length, in its central record and its local header,
    as zipfile writes no name with a NUL."""
    data = bytearray(data)
    for offset, record_name in central_records(bytes(data)):
        if record_name == name:
            (local,) = struct.unpack_from("<I", data, offset + 42)
            for at in (offset + 46, local + 30):
                data[at:at + len(new_name)] = new_name
            return bytes(data)
    raise KeyError(name)


def write_zip(path, entries, stream=None, comment=b""):
    """entries: (name, bytes, compression); a name ending in / is a folder."""
    target = stream if stream is not None else open(path, "wb")
    with zipfile.ZipFile(target, "w") as archive:
        archive.comment = comment
        for name, data, compression in entries:
            if name.endswith("/"):
                archive.mkdir(name) if hasattr(archive, "mkdir") else archive.writestr(name, b"")
            else:
                archive.writestr(zipfile.ZipInfo(name, (2026, 12, 26, 0, 0, 0)), data,
                                 compress_type=compression)
    if stream is not None:
        with open(path, "wb") as out:
            out.write(stream.value())
    else:
        target.close()


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    listed = {}
    tapes = {}

    def keep(name, data):
        file = f"tape-{len(tapes) + 1}.bix"
        tapes[file] = data
        return {"entry": name, "size": len(data), "file": file}

    stored, deflated = zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED

    # In folders, stored and deflated, with data descriptors, among entries that are no tape.
    games = [("readme.txt", b"Three tapes.\n", deflated), ("Games/", b"", stored),
             ("Games/side A.bix", tape(1, 5), deflated), ("Games/Extra/SIDE B.BIX", tape(2), stored),
             ("loose.Bix", tape(3, 40), deflated)]
    write_zip(os.path.join(folder, "games.zip"), games, Unseekable())
    listed["games.zip"] = [keep(n, d) for n, d, _ in games if n.lower().endswith(".bix")]

    # Every size and offset in zip64's fields, and its end records.
    limit = zipfile.ZIP64_LIMIT
    zipfile.ZIP64_LIMIT = 0
    wide = [("tapes/side C.bix", tape(4), deflated), ("tapes/side D.bix", tape(5, 2), stored)]
    write_zip(os.path.join(folder, "zip64.zip"), wide)
    # Beside a tape, an entry whose size in zip64's field is past 2^53, and one whose offset
    # is: each is refused alone, the first as it is listed, the second when it is read.
    past = [("good.bix", tape(19), deflated), ("huge.bix", tape(20), deflated),
            ("far.bix", tape(21), deflated)]
    path = os.path.join(folder, "zip64 past 2^53.zip")
    write_zip(path, past)
    zipfile.ZIP64_LIMIT = limit
    listed["zip64.zip"] = [keep(n, d) for n, d, _ in wide]
    listed["zip64 past 2^53.zip"] = [keep(n, d) for n, d, _ in past[:1]]
    with open(path, "rb") as source:
        data = source.read()
    # The zip64 field holds the size, the size in the zip, then the offset.
    data = patch_zip64(data, "huge.bix", 0, 2**60)
    data = patch_zip64(data, "far.bix", 2, 2**60)
    with open(path, "wb") as out:
        out.write(data)

    # Entries that fill the end record's count, 65,535, which needs no zip64 record: a tape at
    # each end, and between them entries that are no tape.
    filled = ([("first.bix", tape(17), deflated)] +
              [(str(i), b"", stored) for i in range(zipfile.ZIP_FILECOUNT_LIMIT - 2)] +
              [("last.bix", tape(18), stored)])
    write_zip(os.path.join(folder, "65535 entries.zip"), filled)
    listed["65535 entries.zip"] = [keep(n, d) for n, d, _ in filled if n.endswith(".bix")]

    # More tapes than a call takes arguments, all empty but the last.
    many = ([(f"{i}.bix", b"", stored) for i in range(MANY_TAPES - 1)] +
            [("last.bix", tape(24), stored)])
    write_zip(os.path.join(folder, f"{MANY_TAPES} tapes.zip"), many)
    tapes["many-last.bix"] = many[-1][1]
    # The same, its end record saturated in each field that its zip64 end record holds.
    with open(os.path.join(folder, "zip64.zip"), "rb") as source:
        data = source.read()
    for field in ["count", "size", "offset"]:
        with open(os.path.join(folder, f"zip64 {field}.zip"), "wb") as out:
            out.write(saturated(data, [field]))
        listed[f"zip64 {field}.zip"] = listed["zip64.zip"]

    # For choosing several files at once: two tapes apart and two in a zip between them.
    for name, data in [("side A.bix", tape(6)), ("side D.bix", tape(9))]:
        with open(os.path.join(folder, name), "wb") as out:
            out.write(data)
    sides = [("side B.bix", tape(7), deflated), ("side C.bix", tape(8), stored)]
    write_zip(os.path.join(folder, "sides.zip"), sides)
    listed["sides.zip"] = [keep(n, d) for n, d, _ in sides]

    write_zip(os.path.join(folder, "none.zip"), [("notes/readme.txt", b"No tapes.\n", deflated)])

    # What the page must refuse, between tapes that it must still convert.
    refused = [("good.bix", tape(10), deflated), ("locked.bix", tape(11), deflated),
               ("bzip.bix", tape(12), zipfile.ZIP_BZIP2), ("bad-crc.bix", tape(13), deflated),
               ("huge.bix", bytes(70 * MIB), deflated), ("grows.bix", bytes(2 * MIB), deflated),
               ("liar.bix", bytes(MIB), deflated), ("big-liar.bix", sparse(65 * MIB), deflated),
               ("../up.bix", tape(14), stored),
               ("/abs.bix", tape(15), stored), ("later.bix", tape(16), stored),
               ("N.bix", tape(22), stored), ("unit\x1f.bix", tape(23), stored),
               ("bad-local.bix", tape(25), stored)]
    write_zip(os.path.join(folder, "refused.zip"), refused)
    path = os.path.join(folder, "refused.zip")
    with open(path, "rb") as source:
        data = source.read()
    data = patch(data, "locked.bix", 8, 6, "<H", 0x0001)
    data = patch(data, "bad-crc.bix", 16, 14, "<I", 0x12345678)
    # Each declares a size that passes, and unpacks to far more: past 100 times its size in
    # the zip, and past 64 MiB.
    data = patch(data, "liar.bix", 24, None, "<I", 100)
    data = patch(data, "big-liar.bix", 24, None, "<I", 100)
    data = rename(data, "N.bix", b"\x00.bix")
    # A local header without its signature, found only when the entry is read.
    local = dict((name, offset) for offset, name in central_records(data))["bad-local.bix"]
    (local,) = struct.unpack_from("<I", data, local + 42)
    data = data[:local] + b"PK\0\0" + data[local + 4:]
    with open(path, "wb") as out:
        out.write(data)
    for name in ["good.bix", "later.bix"]:
        tapes[f"refused-{name}"] = dict((n, d) for n, d, _ in refused)[name]

    # The longest comment a zip can have, after its end record.
    commented = [("side E.bix", tape(17), deflated)]
    write_zip(os.path.join(folder, "comment.zip"), commented, comment=b"c" * 0xFFFF)
    listed["comment.zip"] = [keep(n, d) for n, d, _ in commented]

    # Tapes that grow exactly as much as an entry may, and one byte more.
    growth = [("hundredfold.bix", grown(0), deflated), ("one more.bix", grown(1), deflated)]
    write_zip(os.path.join(folder, "growth.zip"), growth)
    with zipfile.ZipFile(os.path.join(folder, "growth.zip")) as archive:
        for info, extra in zip(archive.infolist(), [0, 1]):
            assert info.file_size == MAX_GROWTH * info.compress_size + extra, info
    tapes["hundredfold.bix"] = growth[0][1]

    for file, data in tapes.items():
        with open(os.path.join(folder, file), "wb") as out:
            out.write(data)
    with open(os.path.join(folder, "zips.json"), "w") as out:
        json.dump(listed, out, indent=1)


if __name__ == "__main__":
    main()
