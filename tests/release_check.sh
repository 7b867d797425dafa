#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# Runs make release in two fresh clones of the last commit, at different paths with different
# umasks and without SOURCE_DATE_EPOCH, and fails unless both give the same files byte for
# byte, each file as SHA256SUMS says, the archives holding what they should; then that a
# tree with a change not committed is refused.
#
#   tests/release_check.sh
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset SOURCE_DATE_EPOCH

fail() {
    echo "release: $*" >&2
    exit 1
}

umasks=(022 077)
clones=("$work/a/zaz2ade" "$work/b/a longer path/zaz2ade-again")
for i in 0 1; do
    (
        umask "${umasks[i]}"
        git clone --quiet "$repo" "${clones[i]}"
        make -C "${clones[i]}" release >"$work/release.log" 2>&1
    ) || { cat "$work/release.log" >&2; fail "make release failed in ${clones[i]}"; }
done

version=$(sed -n 's/^project(zaz2ade VERSION \([0-9.]*\) .*/\1/p' "$repo/CMakeLists.txt")
name=zaz2ade-$version
outs=()
for clone in "${clones[@]}"; do
    outs+=("$clone/build-release/$name")
done
out=${outs[0]}
(cd "$out" && sha256sum --quiet -c SHA256SUMS) || fail "the files are not those SHA256SUMS names"
cat "$out/SHA256SUMS"
listed=$(cut -d' ' -f3 "$out/SHA256SUMS" | paste -sd' ')
expected="$name-web.zip $name-windows-x86_64.zip $name.tar.gz zaz2ade_${version}_amd64.deb"
[ "$listed" = "$expected" ] || fail "SHA256SUMS lists '$listed', expected '$expected'"
[ "$(ls "$out" | paste -sd' ')" = "SHA256SUMS $expected" ] || fail "other files in $out: $(ls "$out")"
cmp "$out/SHA256SUMS" "${outs[1]}/SHA256SUMS" ||
    fail "the two clones' releases differ: $(diff "$out/SHA256SUMS" "${outs[1]}/SHA256SUMS")"

# Each archive holds what it should, under one folder named with the version.
archived=$(tar -tzf "$out/$name.tar.gz" | grep -v '/$' | sed "s|^$name/||" | sort)
[ "$archived" = "$(git -C "$repo" ls-files | sort)" ] ||
    fail "the source archive does not hold exactly the committed files"
zipped() { unzip -Z1 "$1" | paste -sd' '; }
windows=$name-windows-x86_64
[ "$(zipped "$out/$windows.zip")" = "$windows/ $(printf "$windows/%s " LICENSE.txt README.txt \
    zaz2ade-blocks.exe zaz2ade.exe | sed 's/ $//')" ] ||
    fail "the Windows zip holds $(zipped "$out/$windows.zip")"
unzip -q "$out/$name-web.zip" -d "$work/web"
[ -f "$work/web/$name-web/index.html" ] && [ -f "$work/web/$name-web/zaz2ade.wasm" ] ||
    fail "the page's zip holds no page: $(zipped "$out/$name-web.zip")"
echo "release: both clones gave the same files, each as SHA256SUMS says"

clone=${clones[0]}
touch "$clone/notes.txt"
if message=$(make -C "$clone" --no-print-directory release 2>&1); then
    fail "a tree with a file not committed was released"
fi
[ "$(head -n 1 <<<"$message")" = "make release: the tree has changes that are not committed (see git status): commit or stash them first" ] ||
    fail "a tree not committed was refused with: $message"
[ -f "$out/SHA256SUMS" ] || fail "a refused release removed the last one"
echo "release: a tree with changes not committed is refused, the last release left as it was"
