#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# Builds the Debian package from two fresh clones of the last commit, at different paths
# with different umasks and without SOURCE_DATE_EPOCH, and fails unless the two are the
# same byte for byte.
#
#   tests/reproducible_check.sh
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset SOURCE_DATE_EPOCH

sums=()
umasks=(022 077)
clones=("$work/a/zaz2ade" "$work/b/a longer path/zaz2ade-again")
for i in 0 1; do
    clone=${clones[i]}
    (
        umask "${umasks[i]}"
        git clone --quiet "$repo" "$clone"
        make -C "$clone" package CMAKE_FLAGS=-DZAZ2ADE_TESTS=OFF >"$work/build.log" 2>&1
    ) || { cat "$work/build.log" >&2; exit 1; }
    deb=$(ls "$clone"/build/zaz2ade_*.deb)
    sums+=("$(sha256sum <"$deb" | cut -d' ' -f1)")
    echo "reproducible: $(basename "$deb") from $clone: sha256 ${sums[-1]}"
done
if [ "${sums[0]}" != "${sums[1]}" ]; then
    echo "reproducible: the two packages differ" >&2
    exit 1
fi
echo "reproducible: both builds gave the same package"
