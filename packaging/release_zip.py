#!/usr/bin/env python3
# SPDX-License-Identifier: ISC
# Writes a zip archive that is the same byte for byte from the same files, wherever and
# whenever it is made: its entries sorted, all under one folder, every time that of
# SOURCE_DATE_EPOCH, permissions fixed (0755 for folders, 0644 for files: Windows has no use
# for an executable bit), no owner, no extra fields. A FILE given as PATH=NAME is stored as
# NAME; a folder's files are stored as they lie in it, under NAME when one is given. With
# --crlf, every .txt file is stored with its lines ended by CR LF, as Windows' own text files
# are, whatever they end with in the tree.
#
#   SOURCE_DATE_EPOCH=... packaging/release_zip.py [--crlf] ARCHIVE FOLDER FILE...
import os
import sys
import time
import zipfile

# A zip's times are those of MS-DOS, which start in 1980.
EARLIEST_ZIP_TIME = (1980, 1, 1, 0, 0, 0)
UNIX = 3
DIRECTORY_FLAG = 0x10
FOLDER_MODE = 0o40755
FILE_MODE = 0o100644


def entries(arguments):
    """Each file to store as (name in the archive, path on disk)."""
    found = []
    for argument in arguments:
        path, _, name = argument.partition("=")
        if not os.path.isdir(path):
            found.append((name or os.path.basename(path), path))
            continue
        for folder, _, files in os.walk(path):
            for file in files:
                full = os.path.join(folder, file)
                found.append((os.path.join(name, os.path.relpath(full, path)), full))
    return found


def entry(name, mode, date):
    info = zipfile.ZipInfo(name, date)
    info.create_system = UNIX
    info.external_attr = mode << 16
    if name.endswith("/"):
        info.external_attr |= DIRECTORY_FLAG
    else:
        info.compress_type = zipfile.ZIP_DEFLATED
    return info


def with_crlf(data):
    return data.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")


def main():
    arguments = sys.argv[1:]
    crlf = arguments[:1] == ["--crlf"]
    if crlf:
        arguments = arguments[1:]
    if len(arguments) < 3 or "SOURCE_DATE_EPOCH" not in os.environ:
        sys.exit("usage: SOURCE_DATE_EPOCH=... release_zip.py [--crlf] ARCHIVE FOLDER FILE...")
    archive, top = arguments[0], arguments[1]
    date = max(time.gmtime(int(os.environ["SOURCE_DATE_EPOCH"]))[:6], EARLIEST_ZIP_TIME)
    files = entries(arguments[2:])
    folders = {top}
    for name, _ in files:
        parent = os.path.dirname(name)
        while parent:
            folders.add(f"{top}/{parent}")
            parent = os.path.dirname(parent)
    stored = sorted([(folder + "/", None) for folder in folders] +
                    [(f"{top}/{name}", path) for name, path in files])
    with zipfile.ZipFile(archive, "w") as out:
        for name, path in stored:
            if path is None:
                out.writestr(entry(name, FOLDER_MODE, date), b"")
                continue
            with open(path, "rb") as source:
                data = source.read()
            if crlf and name.endswith(".txt"):
                data = with_crlf(data)
            out.writestr(entry(name, FILE_MODE, date), data, compresslevel=9)


if __name__ == "__main__":
    main()
