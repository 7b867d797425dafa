#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# Builds the Debian package, and the Windows programs where MinGW-w64 is installed, from two
# fresh clones of the last commit, at different paths with different umasks and without
# SOURCE_DATE_EPOCH, and fails unless each comes out the same byte for byte.
#
#   tests/reproducible_check.sh
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset SOURCE_DATE_EPOCH

targets=(package)
if command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
    targets+=(windows)
else
    echo "reproducible: the Windows program skipped: needs g++-mingw-w64-x86-64-posix"
fi

umasks=(022 077)
clones=("$work/a/zaz2ade" "$work/b/a longer path/zaz2ade-again")
for i in 0 1; do
    clone=${clones[i]}
    (
        umask "${umasks[i]}"
        git clone --quiet "$repo" "$clone"
        for target in "${targets[@]}"; do
            make -C "$clone" "$target" CMAKE_FLAGS=-DZAZ2ADE_TESTS=OFF >"$work/build.log" 2>&1
        done
    ) || { cat "$work/build.log" >&2; exit 1; }
done

status=0
for built in build/zaz2ade_*.deb build-windows/zaz2ade.exe build-windows/zaz2ade-blocks.exe; do
    sums=()
    for clone in "${clones[@]}"; do
        # shellcheck disable=SC2206 # the .deb's name has the version in it
        files=("$clone"/$built)
        [ -f "${files[0]}" ] || continue
        sums+=("$(sha256sum <"${files[0]}" | cut -d' ' -f1)")
        echo "reproducible: $(basename "${files[0]}") from $clone: sha256 ${sums[-1]}"
    done
    [ ${#sums[@]} -eq 0 ] && continue
    if [ ${#sums[@]} -ne 2 ] || [ "${sums[0]}" != "${sums[1]}" ]; then
        echo "reproducible: the two builds of $(basename "$built") differ" >&2
        status=1
    fi
done
[ $status -eq 0 ] && echo "reproducible: both clones gave the same files"
exit $status
