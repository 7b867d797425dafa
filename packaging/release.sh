#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# `make release`: what a user without a compiler downloads, in one folder named with the
# version, with SHA256SUMS over it. Everything is built afresh from a tree that holds exactly
# the last commit, which must be the one that the version's tag (v1.03 for 1.03) names, so
# that no other commit passes for the release. The same commit gives the same bytes
# anywhere: every time in the files is the last commit's (or SOURCE_DATE_EPOCH's, when set).
#
#   packaging/release.sh RELEASE_BUILD_FOLDER
set -euo pipefail
cd "$(dirname "$0")/.."
root=${1:-build-release}

fail() {
    echo "make release: $*" >&2
    exit 1
}

git rev-parse --is-inside-work-tree >/dev/null 2>&1 ||
    fail "needs a git clone: the source archive is its last commit"
[ -z "$(git status --porcelain)" ] ||
    fail "the tree has changes that are not committed (see git status): commit or stash them first"
version=$(sed -n 's/^project(zaz2ade VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
[ -n "$version" ] || fail "CMakeLists.txt states no version in its project()"
tag=v$version
[ "$(git rev-parse -q --verify "refs/tags/$tag^{commit}" || true)" = "$(git rev-parse HEAD)" ] ||
    fail "HEAD is not the commit tagged $tag: tag the release's commit (git tag -a $tag) first"
missing=()
for need in x86_64-w64-mingw32-g++-posix:g++-mingw-w64-x86-64-posix emcmake:emscripten \
    dpkg-shlibdeps:dpkg-dev python3:python3 gzip:gzip; do
    command -v "${need%%:*}" >/dev/null || missing+=("${need#*:}")
done
[ ${#missing[@]} -eq 0 ] || fail "needs more tools: sudo apt-get install ${missing[*]}"

SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
export SOURCE_DATE_EPOCH
rm -rf "$root"
flags=-DZAZ2ADE_TESTS=OFF
make --no-print-directory package BUILD="$root/linux" CMAKE_FLAGS="$flags"
make --no-print-directory windows WINDOWS_BUILD="$root/windows" CMAKE_FLAGS=
make --no-print-directory web WEB_BUILD="$root/web" CMAKE_FLAGS=

name=zaz2ade-$version
out=$root/$name
mkdir -p "$out"
# The archive's times are the commit's; its modes and line ends are set here, not by the
# configuration of whoever makes it.
git -c tar.umask=022 -c core.autocrlf=false -c core.eol=lf archive --format=tar \
    --prefix="$name/" HEAD | gzip -9 -n >"$out/$name.tar.gz"
cp "$root/linux/zaz2ade_${version}_"*.deb "$out/"
# Named for the system that opens them with a double click; the Windows zip's text files end
# their lines as Windows' do, which old Notepad needs.
python3 packaging/release_zip.py --crlf "$out/$name-windows-x86_64.zip" "$name-windows-x86_64" \
    "$root/windows/zaz2ade.exe" "$root/windows/zaz2ade-blocks.exe" \
    packaging/README-windows.txt=README.txt LICENSE=LICENSE.txt
python3 packaging/release_zip.py "$out/$name-web.zip" "$name-web" "$root/web/site" \
    packaging/README-web.txt=README.txt LICENSE=LICENSE.txt
(cd "$out" && LC_ALL=C sha256sum -- * >"../SHA256SUMS" && mv ../SHA256SUMS .)

echo "make release: $out, from the commit tagged $tag:"
(cd "$out" && LC_ALL=C ls -l && cat SHA256SUMS)
echo "make release: the page before it was zipped is $root/web/site: make web-serve WEB_BUILD=$root/web serves it"
