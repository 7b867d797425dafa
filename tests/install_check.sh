#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# Checks the install layout (with a prefix, and with DESTDIR) and the Debian package:
# its contents, and that dpkg installs and removes it cleanly when run as root.
#
#   tests/install_check.sh BUILD_FOLDER
set -euo pipefail

build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

expect_files() {
    local root=$1
    for file in bin/zaz2ade share/man/man1/zaz2ade.1; do
        [ -f "$root/$file" ] || { echo "install: $root/$file is missing" >&2; exit 1; }
    done
    [ -x "$root/bin/zaz2ade" ] || { echo "install: $root/bin/zaz2ade is not executable" >&2; exit 1; }
}

cmake --install "$build" --prefix "$work/prefix" >/dev/null
expect_files "$work/prefix"
DESTDIR="$work/stage" cmake --install "$build" --prefix /opt/zaz2ade >/dev/null
expect_files "$work/stage/opt/zaz2ade"
"$work/prefix/bin/zaz2ade" -V >/dev/null
echo "install: layout correct under a prefix and under DESTDIR"

(cd "$build" && cpack -G DEB >/dev/null)
version=$(sed -n "s/^CMAKE_PROJECT_VERSION:STATIC=//p" "$build/CMakeCache.txt")
deb=$(ls "$build"/zaz2ade_"$version"_*.deb)
dpkg-deb -c "$deb"
contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for file in ./usr/bin/zaz2ade ./usr/share/man/man1/zaz2ade.1; do
    grep -qx "$file" <<<"$contents" || { echo "package: $file is missing" >&2; exit 1; }
done
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || { echo "package: wrong version" >&2; exit 1; }

if [ "$(id -u)" -eq 0 ] && ! dpkg -s zaz2ade >/dev/null 2>&1; then
    dpkg -i "$deb" >/dev/null
    /usr/bin/zaz2ade -V >/dev/null
    man -w zaz2ade >/dev/null
    dpkg -r zaz2ade >/dev/null
    if [ -e /usr/bin/zaz2ade ] || [ -e /usr/share/man/man1/zaz2ade.1 ]; then
        echo "package: files left behind after dpkg -r" >&2
        exit 1
    fi
    echo "package: dpkg installs and removes $deb cleanly"
fi
