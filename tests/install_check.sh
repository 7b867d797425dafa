#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# Checks the install layout (under a prefix with a blank in it and a strict umask, and under
# DESTDIR), that make uninstall takes away all of it, even from a build folder never built,
# and the Debian package: its contents and lintian's verdict (no error and no warning).
# Run as root, it also installs the package on this system with dpkg and removes it again,
# unless a package named zaz2ade is installed already.
#
#   tests/install_check.sh BUILD_FOLDER
set -euo pipefail

build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
programs=(zaz2ade zaz2ade-blocks)
installed=(bin/zaz2ade bin/zaz2ade-blocks share/man/man1/zaz2ade.1.gz
    share/man/man1/zaz2ade-blocks.1.gz share/doc/zaz2ade/copyright
    share/doc/zaz2ade/changelog.gz share/bash-completion/completions/zaz2ade
    share/bash-completion/completions/zaz2ade-blocks)

fail() {
    echo "$*" >&2
    exit 1
}

expect_files() {
    local root=$1
    for file in "${installed[@]}"; do
        [ -f "$root/$file" ] || fail "install: $root/$file is missing"
    done
    for program in "${programs[@]}"; do
        [ -x "$root/bin/$program" ] || fail "install: $root/bin/$program is not executable"
    done
}

expect_uninstalled() {
    local root=$1 left
    left=$(find "$root" \( -type f -o -type l \))
    [ -z "$left" ] || fail "uninstall: left behind: $left"
    [ ! -d "$root/share/doc/zaz2ade" ] || fail "uninstall: left $root/share/doc/zaz2ade behind"
}

# Folders 0755 and files 0644, the program 0755, whatever the installer's umask.
expect_modes() {
    local root=$1 wrong
    wrong=$(find "$root" \( \( -type d ! -perm 0755 \) -o \( -type f ! -path '*/bin/*' ! -perm 0644 \) \
        -o \( -type f -path '*/bin/*' ! -perm 0755 \) \) -printf '%m %p\n')
    [ -z "$wrong" ] || fail "install: wrong permissions: $wrong"
}

prefix="$work/my prefix"
(umask 077 && make --no-print-directory install BUILD="$build" PREFIX="$prefix" >/dev/null)
expect_files "$prefix"
expect_modes "$prefix"
for program in "${programs[@]}"; do
    "$prefix/bin/$program" -V >/dev/null
done
make --no-print-directory uninstall BUILD="$build" PREFIX="$prefix" >/dev/null
expect_uninstalled "$prefix"
make --no-print-directory install BUILD="$build" PREFIX="$prefix" >/dev/null
make --no-print-directory uninstall BUILD="$work/never-built" PREFIX="$prefix" \
    CMAKE_FLAGS=-DZAZ2ADE_TESTS=OFF >/dev/null
expect_uninstalled "$prefix"
make --no-print-directory install BUILD="$build" PREFIX=/opt/zaz2ade DESTDIR="$work/stage" >/dev/null
expect_files "$work/stage/opt/zaz2ade"
make --no-print-directory uninstall BUILD="$build" PREFIX=/opt/zaz2ade DESTDIR="$work/stage" >/dev/null
expect_uninstalled "$work/stage/opt/zaz2ade"
echo "install: layout correct under a prefix and under DESTDIR, and uninstall removes it"

make --no-print-directory package BUILD="$build" >/dev/null
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
deb=$(ls "$build"/zaz2ade_"$version"_*.deb)
dpkg-deb -c "$deb"
contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for file in "${installed[@]}"; do
    grep -qx "./usr/$file" <<<"$contents" || fail "package: ./usr/$file is missing"
done
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package: wrong version"

if command -v lintian >/dev/null; then
    tags=$(lintian --pedantic --info "$deb" 2>/dev/null || true)
    echo "lintian: ${tags:-no tags}"
    if grep -qE '^[EW]:' <<<"$tags"; then
        fail "package: lintian reports errors or warnings"
    fi
else
    echo "lintian: not installed (Debian's lintian), package not linted"
fi

if [ "$(id -u)" -eq 0 ] && ! dpkg -s zaz2ade >/dev/null 2>&1; then
    dpkg -i "$deb" >/dev/null
    for program in "${programs[@]}"; do
        "/usr/bin/$program" -V >/dev/null
        man -w "$program" >/dev/null
    done
    dpkg -r zaz2ade >/dev/null
    for file in "${installed[@]}"; do
        [ ! -e "/usr/$file" ] || fail "package: /usr/$file left behind after dpkg -r"
    done
    echo "package: dpkg installs and removes $deb cleanly"
fi
