#!/usr/bin/env python3
# SPDX-License-Identifier: ISC
# The README, the READMEs of the release's zips, the manuals and the page's own words state
# the same facts in places of their own; each fact here is read from every place that states
# it, and all must agree, with the build where it has the fact too. Then what the prose says
# of the build: the programs that the Quick start leaves, the exit statuses in order, and no
# figure that drifts with every change where the build prints it instead.
#
#   tests/docs_facts.py SOURCE_FOLDER
import os
import re
import subprocess
import sys

README = "README.md"
WEB = "packaging/README-web.txt"
WINDOWS = "packaging/README-windows.txt"
MANUAL = "man/zaz2ade.1"
BLOCKS_MANUAL = "man/zaz2ade-blocks.1"
SERVED_ONLY = "src/web/served_only.js"

# The browser columns of the README's table of what the page uses.
ENGINES = ("Chromium and Edge", "Firefox", "Safari")
NEEDED = "nothing converts"


def flat(text):
    """The text with its strings joined where the code splits them, and its white space one."""
    return re.sub(r"\s+", " ", re.sub(r"'\s*\+\s*'", "", text))


def between(text, start, end):
    """What follows start up to end, or to the end of the text; empty where start is not."""
    at = text.find(start)
    if at < 0:
        return ""
    stop = text.find(end, at + len(start))
    return text[at + len(start):stop if stop >= 0 else len(text)]


def section(text, heading):
    """The lines under a heading, up to the next heading of its level."""
    return between(text, f"\n## {heading}\n", "\n## ")


def man_section(text, name):
    return between(text, f"\n.SH {name}\n", "\n.SH ")


def readme_statuses(text):
    return [int(s) for s in re.findall(r"^\| (\d+) \|", section(text, "Exit status"), re.M)]


def windows_statuses(text):
    """The statuses that lead the clauses of its paragraph: "1 the usage text; 2 ..."."""
    found = []
    for clause in re.split(r"[;:.] ", flat(between(text, "\nExit status\n-----------\n\n", "\n\n"))):
        leading = re.match(r"(\d+)(?: to (\d+))? ", clause)
        if leading:
            found.extend(range(int(leading.group(1)), int(leading.group(2) or leading.group(1)) + 1))
    return found


def manual_statuses(text):
    return [int(s) for s in re.findall(r"^\.B (\d+)$", man_section(text, "EXIT STATUS"), re.M)]


def table_rows(text, first_header):
    """The README's table whose header starts with first_header, as lists of cells."""
    lines = (f"| {first_header} |" + between(text, f"| {first_header} |", "\n\n")).split("\n")
    header = [cell.strip() for cell in lines[0].strip("|").split("|")]
    rows = []
    for line in lines[2:]:
        if not line.startswith("|"):
            break
        rows.append(dict(zip(header, (cell.strip() for cell in line.strip("|").split("|")))))
    return rows


def needed_versions(text):
    """Each browser's version from which it has every row that the page cannot do without."""
    rows = [row for row in table_rows(text, "The page uses") if row["Without it"] == NEEDED]
    if not rows:
        return None
    version = lambda cell: tuple(int(n) for n in re.match(r"[\d.]+", cell).group(0).split("."))
    return tuple(".".join(map(str, max(version(row[engine]) for row in rows)))
                 for engine in ENGINES)


def cmake_levels(text):
    return tuple(re.search(rf"set\(ZAZ2ADE_{name}_LEVEL (\d+)\)", text).group(1)
                 for name in ("MIN", "MAX", "DEFAULT"))


# Each fact: where it is stated and how to read it there (a pattern, read in the text with its
# white space made one, or a function of the whole text), and where the build states it.
FACTS = [
    ("the signal level's range and default", {
        README: r"Signal level, (\d+) to (\d+) \(default (\d+)\)",
        WINDOWS: r"the signal level, (\d+) to (\d+) \(default (\d+)\)",
        MANUAL: r"Set the signal level, (\d+) to (\d+); the default is (\d+)\.",
        "CMakeLists.txt": cmake_levels,
    }),
    ("the exit statuses", {
        README: lambda text: sorted(set(readme_statuses(text))),
        WINDOWS: lambda text: sorted(set(windows_statuses(text))),
        MANUAL: lambda text: sorted(set(manual_statuses(text))),
    }),
    ("the longest WAV file", {
        README: r"the WAV file would pass the (4 GiB) that its 32-bit length fields",
        WINDOWS: r"file would pass the (4 GiB) that its header can state",
    }),
    ("the first Windows that takes names in any script", {
        README: r"on Windows 10 version (\d+) and later",
        WINDOWS: r"On Windows 10 version (\d+) and later",
    }),
    ("the status of a folder given as the BIX file on Windows", {
        README: r"a directory given as the BIX file cannot be opened at all, so it gives status "
                r"(\d+)",
        WINDOWS: r"a folder given as the BIX file is status (\d+)",
    }),
    ("the line ends of the Windows programs' text", {
        README: r"listing, end lines with (CR LF)",
        WINDOWS: r"its lines end with (CR LF)",
    }),
    ("how to serve the page from its folder", {
        README: r"try it with `(python3 -m http\.server)` in that folder",
        WEB: r"(python3 -m http\.server) 8000 --bind 127\.0\.0\.1",
        SERVED_ONLY: r"(python3 -m http\.server) 8000 --bind 127\.0\.0\.1",
    }),
    ("the address it then serves", {
        WEB: r"then open (http://127\.0\.0\.1:8000/)",
        SERVED_ONLY: r"and open (http://127\.0\.0\.1:8000/)",
    }),
    ("what the header adds to the page's policy", {
        README: r"plus `(frame-ancestors 'none')`",
        WEB: r"plus (frame-ancestors 'none')",
    }),
    ("where from a browser keeps the page for offline use", {
        README: r"only when it comes over (https or from localhost \(127\.0\.0\.1\))",
        WEB: r"only when it comes over (https or from localhost \(127\.0\.0\.1\))",
    }),
    ("the .wasm files' content type", {
        README: r"(Any content type will do) for the `\.wasm` files",
        WEB: r"(Any content type will do) for the \.wasm files",
    }),
    ("the browsers the page needs", {
        README: r"The page needs Chromium and Edge (\d+), Firefox (\d+), Safari ([\d.]+) or later",
        WEB: r"Chromium and Edge (\d+), Firefox (\d+), Safari ([\d.]+) or later",
        "the README's table of what the page uses": None,
    }),
    ("the page without an origin private file system", {
        README: r"Without an (origin private file system), or where it refuses \(an older "
                r"browser, some private modes\), the page (holds the WAV file in memory)",
        WEB: r"Without an (origin private file system) \(the browser's own storage for the site\),"
             r" or where it refuses \(an older browser, some private modes\), the page (holds the"
             r" WAV file in memory)",
    }),
    ("a refused wake lock", {
        README: r"(A browser that refuses the screen wake lock, or has none, lets the screen turn "
                r"off while the tape plays)",
        WEB: r"(A browser that refuses the screen wake lock, or has none, lets the screen turn "
             r"off while the tape plays)",
    }),
]

# Figures that the build prints, which prose would let drift: ctest says how long the tests
# took, and make web how many files and bytes the page is.
DRIFTING = [
    (README, r"make test\b.{0,80}?\b(?:a|one|two|\d+(?:\.\d+)?) seconds?\b", "make test's time"),
    ("Makefile", r"each test (?:well )?under (?:a|one|\d+) seconds?", "make test's time"),
    (README, r"\b\d+ files, about [\d.,]+ ?kB\b", "the page's files and size"),
]


def made_by(source, target):
    """The targets that make TARGET builds, from its commands as make -n gives them; None for
    all of them."""
    environment = {k: v for k, v in os.environ.items()
                   if k not in ("MAKEFLAGS", "MFLAGS", "MAKELEVEL", "MAKEOVERRIDES")}
    commands = subprocess.run(["make", "-n", "-C", source] + target.split()[1:],
                              capture_output=True, text=True, check=True, env=environment).stdout
    built = set()
    for line in commands.splitlines():
        if not line.startswith("cmake --build build"):
            continue
        if "--target" not in line:
            return None
        built.update(line.split("--target", 1)[1].split())
    return built


def main():
    source = sys.argv[1]
    texts = {}

    def text(name):
        if name not in texts:
            with open(os.path.join(source, name), encoding="utf-8") as f:
                texts[name] = f.read()
        return texts[name]

    failures = []
    for fact, places in FACTS:
        said = {}
        for place, reading in places.items():
            if reading is None:
                value = needed_versions(text(README))
            elif callable(reading):
                value = tuple(reading(text(place)))
            else:
                found = re.search(reading, flat(text(place)))
                value = found.groups() if found else None
            if value in (None, ()):
                failures.append(f"{place} no longer says {fact}")
            else:
                said[place] = value
        if len(set(said.values())) > 1:
            failures.append(f"{fact}: " + "; ".join(f"{place} says {', '.join(map(str, value))}"
                                                    for place, value in said.items()))

    for name, listed in ((README, readme_statuses(text(README))),
                         (MANUAL, manual_statuses(text(MANUAL))),
                         (BLOCKS_MANUAL, manual_statuses(text(BLOCKS_MANUAL)))):
        if listed != sorted(listed):
            failures.append(f"{name} lists the exit statuses out of order: {listed}")

    for name, pattern, figure in DRIFTING:
        found = re.search(pattern, flat(text(name)))
        if found:
            failures.append(f"{name} states {figure}, which the build prints: {found.group(0)}")

    quick_start = section(text(README), "Quick start")
    run = {line.split("#")[0].strip() for line in quick_start.splitlines()
           if line.startswith("    ")}
    after = re.search(r"After `(make[^`]*)`(?: \(or `(make[^`]*)`\))?, the programs are "
                      r"((?:`build/[^`]+`(?:, | and )?)+)", flat(text(README)))
    if not after:
        failures.append(f"{README} no longer says where the programs are after the Quick start")
    else:
        named = re.findall(r"`build/([^`]+)`", after.group(3))
        if after.group(1) not in run:
            failures.append(f"{README}: the Quick start never runs `{after.group(1)}`, after which"
                            f" it says the programs are there")
        for command in filter(None, after.group(1, 2)):
            built = made_by(source, command)
            missing = [] if built is None else [p for p in named if p not in built]
            if missing:
                failures.append(f"`{command}` does not build {', '.join(missing)}")

    for failure in failures:
        print(failure, file=sys.stderr)
    if not failures:
        print(f"{len(FACTS)} facts agree wherever they are stated; the prose says what the "
              f"build does")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
