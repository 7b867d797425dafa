#!/usr/bin/env python3
# SPDX-License-Identifier: ISC
# The release's zip files as packaging/release_zip.py makes them: with --crlf, as for the
# Windows zip, each .txt file has every line ended by CR LF, once, and every other file is
# stored byte for byte; without it, as for the page's zip, every file is stored as it is.
#
#   tests/release_zip_test.py SOURCE_FOLDER
import os
import subprocess
import sys
import tempfile
import zipfile


def zipped(source, work, crlf, files):
    archive = os.path.join(work, "crlf.zip" if crlf else "plain.zip")
    command = [sys.executable, os.path.join(source, "packaging", "release_zip.py")]
    command += ["--crlf"] if crlf else []
    subprocess.run(command + [archive, "top"] + files, check=True, cwd=work,
                   env=dict(os.environ, SOURCE_DATE_EPOCH="1700000000"))
    with zipfile.ZipFile(archive) as z:
        return {info.filename: z.read(info) for info in z.infolist() if not info.is_dir()}


def main():
    source = sys.argv[1]
    readme_path = os.path.join(source, "packaging", "README-windows.txt")
    licence_path = os.path.join(source, "LICENSE")
    with open(readme_path, "rb") as f:
        readme = f.read()
    with open(licence_path, "rb") as f:
        licence = f.read()
    failures = []
    with tempfile.TemporaryDirectory() as work:
        program = b"MZ\x90\x00\n\r\n\n\x00\xff"
        program_path = os.path.join(work, "zaz2ade.exe")
        already = b"one\r\ntwo\r\n"
        already_path = os.path.join(work, "NOTES.txt")
        for path, data in ((program_path, program), (already_path, already)):
            with open(path, "wb") as f:
                f.write(data)
        files = [readme_path + "=README.txt", licence_path + "=LICENSE.txt", program_path,
                 already_path]
        crlf = zipped(source, work, True, files)
        plain = zipped(source, work, False, files)
    expected_crlf = {
        "top/README.txt": readme.replace(b"\n", b"\r\n"),
        "top/LICENSE.txt": licence.replace(b"\n", b"\r\n"),
        "top/zaz2ade.exe": program,
        "top/NOTES.txt": already,
    }
    expected_plain = {
        "top/README.txt": readme,
        "top/LICENSE.txt": licence,
        "top/zaz2ade.exe": program,
        "top/NOTES.txt": already,
    }
    for label, got, expected in (("--crlf", crlf, expected_crlf), ("plain", plain, expected_plain)):
        if sorted(got) != sorted(expected):
            failures.append(f"{label}: the zip holds {sorted(got)}, not {sorted(expected)}")
            continue
        for name, data in expected.items():
            if got[name] != data:
                failures.append(f"{label}: {name} is not as expected")
    lines = crlf["top/README.txt"].split(b"\r\n")
    if b"\n" in crlf["top/README.txt"].replace(b"\r\n", b"") or lines[-1] != b"" or len(
            lines) - 1 != readme.count(b"\n"):
        failures.append("--crlf: README.txt has a line that does not end in CR LF")
    for failure in failures:
        print(failure, file=sys.stderr)
    if not failures:
        print(f"the Windows zip's README.txt: {len(lines) - 1} lines, each ended by CR LF")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
