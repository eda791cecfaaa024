#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Every C and C++ file git tracks as clang-format formats it with the
# checkout's .clang-format; a file that differs fails, with each place.
#   check_c_format.sh SOURCE_DIR PINNED_MAJOR [CLANG_FORMAT]
# Exits 77 (skipped) with the reason where the check would not be the
# project's: a clang-format of another major version (each formats some
# code its own way), or no git checkout. No clang-format at all is skipped
# too, but fails under CI (CI=true): scripts/install-deps installs it.
set -eu
source=$1
pinned=$2
clang_format=${3:-}
case $clang_format in *-NOTFOUND) clang_format="" ;; esac
if [ -z "$clang_format" ] || [ ! -x "$clang_format" ]; then
    echo "clang-format not found (scripts/install-deps installs it): the C and C++ sources are not checked"
    [ "${CI:-}" = true ] && exit 1
    exit 77
fi
version=$("$clang_format" --version | sed -n 's/.*clang-format version \([0-9][0-9]*\)\..*/\1/p')
if [ "$version" != "$pinned" ]; then
    echo "$clang_format is version ${version:-unknown}, not the pinned $pinned: another version formats some"
    echo "code otherwise, so what it reports would not be this project's form"
    exit 77
fi
if ! git -C "$source" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    echo "$source is not a git checkout: the files checked are those git tracks"
    exit 77
fi
cd "$source"
files=$(git ls-files '*.c' '*.cpp' '*.h' '*.hpp')
# shellcheck disable=SC2086
if "$clang_format" --dry-run --Werror $files; then
    echo "format ok: $(echo "$files" | wc -l) C and C++ files as clang-format $version formats them"
else
    echo "FAIL: the places above differ from clang-format $version's form (clang-format -i FILE rewrites one)"
    exit 1
fi
