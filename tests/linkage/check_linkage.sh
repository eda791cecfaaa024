#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Checks the built library: the C library (and, on some architectures, its
# dynamic loader) is its only NEEDED entry, nothing of a C++ run-time library
# is asked for, its soname is libtavin.so.0, and its dynamic symbol table
# exports exactly the names in the expected list.
# READELF and NM name the binutils for another architecture's library
# (s390x-linux-gnu-nm, say); the host's are the default. For a copy bundled
# in the jar, more:
#   GLIBC_FLOOR=2.17   no GLIBC_ version needed above it
#   ELF_MACHINE=22:be  the ELF e_machine number and byte order it must have
#   BUNDLED=1          stripped: no debug sections, and a .gnu_debuglink
#   LIBC=musl          built against musl: libc.so its one NEEDED entry, and
#                      no GLIBC_ version needed at all
set -eu
lib=$1
expected=$2
readelf=${READELF:-readelf}
nm=${NM:-nm}
status=0

needed=$("$readelf" -d "$lib" | awk '/\(NEEDED\)/ {gsub(/[][]/, "", $NF); print $NF}')
if [ "${LIBC:-glibc}" = musl ]; then
    # musl's libc.so is its dynamic loader as well.
    if [ "$needed" != "libc.so" ]; then
        echo "NEEDED entries are not just musl's libc.so:"; echo "$needed"; status=1
    fi
    glibc_versions=$("$readelf" -V --wide "$lib" | grep -o 'GLIBC_[0-9.]*' | sort -u || true)
    if [ -n "$glibc_versions" ]; then
        echo "a musl copy that asks for glibc's symbol versions:" $glibc_versions; status=1
    fi
elif [ "$(echo "$needed" | grep -v '^ld-linux[-.a-z0-9_]*\.so\.[0-9]*$' || true)" != "libc.so.6" ]; then
    echo "NEEDED entries are not just libc.so.6 (and its loader):"; echo "$needed"; status=1
fi

# A C++ run-time library would be needed by its symbols even where no NEEDED
# entry names one: operator new and delete, the ABI's guards and exceptions,
# the unwinder. __cxa_finalize and __cxa_atexit are the C library's, which
# every shared object's start files call.
cxx=$("$nm" -D --undefined-only --without-symbol-versions "$lib" | awk '{print $NF}' |
    grep -E '^(_Z|__cxa_|__gxx_|_Unwind_)' | grep -vxE '__cxa_(finalize|atexit)' || true)
if [ -n "$cxx" ]; then
    echo "symbols of a C++ run-time library asked for:"; echo "$cxx"; status=1
fi

if [ -n "${GLIBC_FLOOR:-}" ]; then
    # The version needs, each once: what a C library must offer to load it.
    versions=$("$readelf" -V --wide "$lib" | sed -n 's/.*Name: \(GLIBC_[0-9.]*\).*/\1/p' | sort -uV)
    newest=$(printf 'GLIBC_%s\n%s\n' "$GLIBC_FLOOR" "$versions" | sort -V | tail -n 1)
    if [ "$newest" != "GLIBC_$GLIBC_FLOOR" ]; then
        echo "needs a C library newer than GLIBC_$GLIBC_FLOOR:"
        "$readelf" --dyn-syms --wide "$lib" | grep -o '[^ ]*@GLIBC_[0-9.]*' | sort -u |
            while read -r symbol; do
                version=${symbol##*@GLIBC_}
                [ "$(printf '%s\n%s\n' "$GLIBC_FLOOR" "$version" | sort -V | tail -n 1)" = "$GLIBC_FLOOR" ] ||
                    echo "  $symbol"
            done
        status=1
    fi
fi

if [ -n "${ELF_MACHINE:-}" ]; then
    # e_ident[EI_DATA] at 5 (1 little-endian, 2 big-endian); e_machine at 18, in that order.
    data=$(od -An -tu1 -j5 -N1 "$lib" | tr -d ' ')
    set -- $(od -An -tu1 -j18 -N2 "$lib")
    case $data in
    1) order=le machine=$(($1 + 256 * $2)) ;;
    2) order=be machine=$((256 * $1 + $2)) ;;
    *) order="byte order $data" machine="?" ;;
    esac
    if [ "$machine:$order" != "$ELF_MACHINE" ]; then
        echo "ELF machine and byte order are $machine:$order, not $ELF_MACHINE"; status=1
    fi
fi

if [ -n "${BUNDLED:-}" ]; then
    sections=$("$readelf" -S --wide "$lib" | sed -n 's/^ *\[ *[0-9]*\] \([^ ]*\).*/\1/p')
    debug=$(echo "$sections" | grep -E '^\.z?debug' || true)
    if [ -n "$debug" ]; then
        echo "debug sections left in the bundled copy:" $debug; status=1
    fi
    if ! echo "$sections" | grep -qx '\.gnu_debuglink'; then
        echo "no .gnu_debuglink to the debug information kept beside the build"; status=1
    fi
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

[ $status -eq 0 ] && echo "linkage ok: NEEDED" $needed", no C++ run-time, soname $soname, exports as listed${GLIBC_FLOOR:+, needs $(echo "$versions" | tail -n 1) at newest (floor GLIBC_$GLIBC_FLOOR)}${ELF_MACHINE:+, machine $ELF_MACHINE}${BUNDLED:+, stripped}"
exit $status
