#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# The library's C ABI as a consumer meets it:
#  - tavin.h compiles under every language standard it claims, C99 and
#    C++98 the oldest, with -pedantic -Werror (header_use.c also needs the
#    noreturn attribute to take);
#  - every symbol the library defines in its dynamic table carries a version
#    the library defines, a node of tavin.map, and the one of the node that
#    names it; the library defines no version tavin.map lacks.
#   check_abi.sh <library> <tavin.h directory> <consumer source dir> <C compiler> <C++ compiler> <JNI include dirs...>
set -eu
lib=$1
header_dir=$2
source=$3
cc=$4
cxx=$5
shift 5
includes="-I$header_dir"
for dir in "$@"; do includes="$includes -I$dir"; done
status=0

# compiler language standard
while read -r compiler language standard; do
    # shellcheck disable=SC2086
    if "$compiler" -x "$language" -std="$standard" -pedantic -Wall -Wextra -Werror $includes \
            -c "$source/header_use.c" -o /dev/null; then
        echo "tavin.h as $standard: compiles"
    else
        echo "FAIL: tavin.h as $standard"; status=1
    fi
done <<ROWS
$cc c c99
$cc c c11
$cc c c17
$cxx c++ c++98
$cxx c++ c++11
$cxx c++ c++20
ROWS

# Defined symbols: those whose section index is not UND. The version's own
# name is an ABS entry of the table.
symbols=$(readelf --dyn-syms --wide "$lib" | awk '$1 ~ /^[0-9]+:$/ && $7 != "UND" && $8 != "" {print $8}')
[ -n "$symbols" ] || { echo "FAIL: no defined dynamic symbol in $lib"; exit 1; }
# The nodes of tavin.map, and the names each gives, as "name@@node".
versions=$(awk '/^TAVIN_[0-9.]+ *\{/ {print $1}' "$header_dir/tavin.map")
named=$(awk '/^TAVIN_[0-9.]+ *\{/ {node = $1; next} node != "" && /^}/ {node = ""}
    node != "" && $1 ~ /^[A-Za-z_][A-Za-z0-9_]*;$/ {sub(/;$/, "", $1); print $1 "@@" node}' "$header_dir/tavin.map")
nodes=$(echo "$versions" | tr '\n' '|' | sed 's/|$//; s/\./\\./g')
unversioned=$(echo "$symbols" | grep -Ev "@@($nodes)\$" | grep -Evx "$nodes" || true)
if [ -n "$unversioned" ]; then
    echo "FAIL: exports without a version of the library's ("$versions"):"; echo "$unversioned"; status=1
fi
for entry in $named; do
    echo "$symbols" | grep -qxF "$entry" || { echo "FAIL: $entry is not exported under that version"; status=1; }
done
for version in $versions; do
    echo "$symbols" | grep -qxF "$version" || { echo "FAIL: the version $version is not defined"; status=1; }
done
defined=$(readelf -V --wide "$lib" | sed -n '/Version definition section/,/Version needs section/p' \
    | awk '/Name:/ {for (i = 1; i <= NF; i++) if ($i == "Name:") print $(i + 1)}' | sort)
if [ "$defined" != "$(printf '%s\n' $versions libtavin.so.0 | sort)" ]; then
    echo "FAIL: version definitions are not the soname and $versions:"; echo "$defined"; status=1
fi
[ $status -eq 0 ] && echo "every one of $(echo "$symbols" | grep -Evcx "$nodes") exports carries" \
    "the version of the node of tavin.map that names it (nodes:" $versions")"
exit $status
