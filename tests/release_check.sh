#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# Runs make release in two fresh clones of the last commit, tagged there with the version's
# tag, at different paths with different umasks and without SOURCE_DATE_EPOCH, and fails
# unless both give the same files byte for byte, each file as SHA256SUMS says, the archives
# holding what they should, and make package in the unpacked source archive gives the
# release's .deb; then that a tree with a change not committed, and a commit without the
# tag, are refused.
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

version=$(sed -n 's/^project(zaz2ade VERSION \([0-9.]*\) .*/\1/p' "$repo/CMakeLists.txt")
name=zaz2ade-$version
tag=v$version

# The clones' own tag, on their last commit, whether or not this repository has one.
umasks=(022 077)
clones=("$work/a/zaz2ade" "$work/b/a longer path/zaz2ade-again")
for i in 0 1; do
    (
        umask "${umasks[i]}"
        git clone --quiet "$repo" "${clones[i]}"
        git -C "${clones[i]}" tag -f "$tag" >/dev/null
        make -C "${clones[i]}" release >"$work/release.log" 2>&1
    ) || { cat "$work/release.log" >&2; fail "make release failed in ${clones[i]}"; }
done

outs=()
for clone in "${clones[@]}"; do
    outs+=("$clone/build-release/$name")
done
out=${outs[0]}
(cd "$out" && sha256sum --quiet -c SHA256SUMS) || fail "the files are not those SHA256SUMS names"
(cd "$out" && LC_ALL=C ls -l && cat SHA256SUMS)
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
for text in README.txt=packaging/README-windows.txt LICENSE.txt=LICENSE; do
    unzip -p "$out/$windows.zip" "$windows/${text%%=*}" | cmp -s - <(sed 's/$/\r/' "$repo/${text#*=}") ||
        fail "the Windows zip's ${text%%=*} is not ${text#*=} with CR LF line ends"
done
unzip -q "$out/$name-web.zip" -d "$work/web"
web=$work/web/$name-web
[ -f "$web/index.html" ] && [ -f "$web/zaz2ade.wasm" ] ||
    fail "the page's zip holds no page: $(zipped "$out/$name-web.zip")"
cmp -s "$web/README.txt" "$repo/packaging/README-web.txt" && cmp -s "$web/LICENSE.txt" "$repo/LICENSE" ||
    fail "the page's zip lacks its README.txt or LICENSE.txt: $(zipped "$out/$name-web.zip")"
echo "release: both clones gave the same files, each as SHA256SUMS says"

# The source archive has no history: the commit's time comes from the file it filled in.
mkdir "$work/unpacked"
tar -xzf "$out/$name.tar.gz" -C "$work/unpacked"
[ "$(cat "$work/unpacked/$name/packaging/source_date")" = "$(git -C "${clones[0]}" log -1 --format=%ct)" ] ||
    fail "the source archive does not record the commit's time"
(umask 022 && make -C "$work/unpacked/$name" package >"$work/package.log" 2>&1) ||
    { cat "$work/package.log" >&2; fail "make package failed in the unpacked source archive"; }
deb=zaz2ade_${version}_amd64.deb
cmp "$work/unpacked/$name/build/$deb" "$out/$deb" ||
    fail "make package in the unpacked source archive gives another $deb than the release's"
echo "release: make package in the unpacked source archive gives the release's $deb," \
    "sha256 $(sha256sum <"$out/$deb" | cut -d' ' -f1)"

# make release in the first clone must refuse, as WHAT, with the first line MESSAGE, and
# leave the last release as it was.
refused() {
    local what=$1 expected=$2 message
    if message=$(make -C "${clones[0]}" --no-print-directory release 2>&1); then
        fail "$what was released"
    fi
    [ "$(head -n 1 <<<"$message")" = "make release: $expected" ] ||
        fail "$what was refused with: $message"
    [ -f "$out/SHA256SUMS" ] || fail "a refused release removed the last one"
    echo "release: $what is refused, the last release left as it was"
}

touch "${clones[0]}/notes.txt"
refused "a tree with a file not committed" \
    "the tree has changes that are not committed (see git status): commit or stash them first"
rm "${clones[0]}/notes.txt"
# The tag on the commit before, as when a commit follows the release's.
git -C "${clones[0]}" tag -f "$tag" HEAD~1 >/dev/null
refused "a commit other than the one tagged $tag" \
    "HEAD is not the commit tagged $tag: tag the release's commit (git tag -a $tag) first"
git -C "${clones[0]}" tag -d "$tag" >/dev/null
refused "a clone without the tag $tag" \
    "HEAD is not the commit tagged $tag: tag the release's commit (git tag -a $tag) first"
