#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Copies a checkout's source files into a new directory, as a clone of its
# working tree would hold them: what git tracks and the new files it does
# not ignore (a file deleted in the working tree stays out), never a build
# tree. Outside git, every file but the build trees.
#   copy_checkout.sh <checkout> <new directory>
set -eu
checkout=$1
tree=$2
mkdir -p "$tree"
if git -C "$checkout" rev-parse --git-dir > /dev/null 2>&1; then
    list=$(mktemp)
    trap 'rm -f "$list"' EXIT
    (cd "$checkout" && git ls-files --cached --others --exclude-standard |
        while IFS= read -r file; do
            if [ -e "$file" ] || [ -L "$file" ]; then printf '%s\n' "$file"; fi
        done) > "$list"
    (cd "$checkout" && tar -c --no-recursion --verbatim-files-from -T "$list") | tar -x -C "$tree"
else
    (cd "$checkout" && tar -c --exclude='./build*' --exclude='./obj-*' --exclude=./.git .) | tar -x -C "$tree"
fi
