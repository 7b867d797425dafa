#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# Removes what `make install` put in under PREFIX (and DESTDIR, when given): the list of files
# comes from installing into an empty folder, so it is always that of the install rules.
# Only the project's own folders are removed with them, and only once they are empty.
#
#   packaging/uninstall.sh BUILD_FOLDER PREFIX [DESTDIR]
set -euo pipefail

build=$1
prefix=$2
destdir=${3:-}
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

DESTDIR="$stage" cmake --install "$build" --prefix "$prefix" >/dev/null
while IFS= read -r -d '' file; do
    target="$destdir${file#"$stage"}"
    if [ -e "$target" ] || [ -L "$target" ]; then
        rm -f -- "$target"
        echo "removed $target"
    fi
done < <(find "$stage" \( -type f -o -type l \) -print0)
while IFS= read -r -d '' folder; do
    target="$destdir${folder#"$stage"}"
    rmdir -- "$target" 2>/dev/null && echo "removed $target/" || true
done < <(find "$stage" -depth -type d -name zaz2ade -print0)
