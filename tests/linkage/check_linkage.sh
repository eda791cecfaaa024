#!/bin/sh
# Checks the built library: the C library is its only NEEDED entry, its soname
# is libtavin.so.0, and its dynamic symbol table exports exactly the names in
# the expected list. READELF and NM name the binutils for another
# architecture's library (aarch64-linux-gnu-nm, say); the host's are the
# default.
set -eu
lib=$1
expected=$2
readelf=${READELF:-readelf}
nm=${NM:-nm}
status=0

needed=$("$readelf" -d "$lib" | awk '/\(NEEDED\)/ {gsub(/[][]/, "", $NF); print $NF}')
if [ "$needed" != "libc.so.6" ]; then
    echo "NEEDED entries are not just libc.so.6:"; echo "$needed"; status=1
fi

soname=$("$readelf" -d "$lib" | awk '/\(SONAME\)/ {gsub(/[][]/, "", $NF); print $NF}')
if [ "$soname" != "libtavin.so.0" ]; then
    echo "soname is '$soname', not libtavin.so.0"; status=1
fi

# Names without their version suffix; the version node TAVIN_1.0 is an absolute entry, no export.
actual=$("$nm" -D --defined-only --without-symbol-versions "$lib" | awk '$2 != "A" {print $3}' | sort)
wanted=$(grep -v '^#' "$expected" | sed '/^$/d' | sort)
if [ "$actual" != "$wanted" ]; then
    echo "exported symbols differ from $expected (- expected, + actual):"
    dir=$(mktemp -d)
    printf '%s\n' "$wanted" > "$dir/expected"
    printf '%s\n' "$actual" > "$dir/actual"
    diff -u "$dir/expected" "$dir/actual" || true
    rm -rf "$dir"
    status=1
fi

[ $status -eq 0 ] && echo "linkage ok: NEEDED libc.so.6, soname $soname, $(echo "$actual" | wc -l) exports"
exit $status
