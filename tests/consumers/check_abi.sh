#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# The library's C ABI as a consumer meets it:
#  - tavin.h compiles under every language standard it claims, C99 and
#    C++98 the oldest, with -pedantic -Werror (header_use.c also needs the
#    noreturn attribute to take);
#  - every symbol the library defines in its dynamic table carries one of
#    the versions it defines, TAVIN_1.0 and TAVIN_1.1 (the terminal's, which
#    names its symbols one by one).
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
unversioned=$(echo "$symbols" | grep -vE '@@TAVIN_1\.[01]$' | grep -vxE 'TAVIN_1\.[01]' || true)
if [ -n "$unversioned" ]; then
    echo "FAIL: exports without the version TAVIN_1.0 or TAVIN_1.1:"; echo "$unversioned"; status=1
fi
# The terminal's symbols are TAVIN_1.1, every other one TAVIN_1.0.
misplaced=$(echo "$symbols" | awk '/@@TAVIN_1\.1$/ != /(_terminalOpen|_isTerminal|_getMode|_setMode|_getSize|_termiosConstants|^tavin_(terminal|isatty|getmode|setmode|size|termios_constants))@@/' | grep -vxE 'TAVIN_1\.[01]' || true)
if [ -n "$misplaced" ]; then
    echo "FAIL: exports in the wrong version:"; echo "$misplaced"; status=1
fi
for version in TAVIN_1.0 TAVIN_1.1; do
    echo "$symbols" | grep -qxF "$version" || { echo "FAIL: the version $version is not defined"; status=1; }
done
defined=$(readelf -V --wide "$lib" | sed -n '/Version definition section/,/Version needs section/p' \
    | awk '/Name:/ {for (i = 1; i <= NF; i++) if ($i == "Name:") print $(i + 1)}' | sort)
if [ "$defined" != "$(printf '%s\n' TAVIN_1.0 TAVIN_1.1 libtavin.so.0 | sort)" ]; then
    echo "FAIL: version definitions are not the soname, TAVIN_1.0 and TAVIN_1.1:"; echo "$defined"; status=1
fi
[ $status -eq 0 ] && echo "every one of $(echo "$symbols" | grep -vcxE 'TAVIN_1\.[01]') exports is TAVIN_1.0 or, the terminal's, TAVIN_1.1"
exit $status
