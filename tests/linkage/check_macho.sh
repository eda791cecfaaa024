#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Checks a macOS copy of the library as the jar carries it, with LLVM's
# Mach-O tools (OTOOL, NM, LIPO):
#   - one architecture, ARCH (x86_64, arm64);
#   - install name /usr/local/lib/libtavin.0.dylib, current and compatibility
#     version 1.0.0;
#   - the oldest macOS it runs on is MINOS (LC_VERSION_MIN_MACOSX or
#     LC_BUILD_VERSION);
#   - /usr/lib/libSystem.B.dylib the one library it loads;
#   - exactly the exports of the Linux copy, with Mach-O's underscore;
#   - no local symbol left (stripped);
#   - every symbol it imports named by the libSystem stub for its
#     architecture, and the stub naming nothing it does not import;
#   - a call that macOS has only from 10.15 linked weakly below that;
#   - on arm64, an ad-hoc code signature whose page hashes match the file.
# Usage: check_macho.sh LIBRARY EXPORTS STUB ARCH MINOS
set -eu
lib=$1 exports=$2 stub=$3 arch=$4 minos=$5
otool=${OTOOL:-llvm-otool} nm=${NM:-llvm-nm} lipo=${LIPO:-llvm-lipo}
status=0
fail() { echo "$*"; status=1; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

archs=$("$lipo" -archs "$lib" | xargs)
[ "$archs" = "$arch" ] || fail "architectures are '$archs', not $arch"

"$otool" -l "$lib" > "$dir/commands"
# One line per load command: its name and the fields after it, up to the next.
awk '/^Load command/ {if (c) print c; c = ""; next}
     {sub(/^ +/, ""); c = c (c ? " | " : "") $0}
     END {if (c) print c}' "$dir/commands" > "$dir/lines"

id=$(grep '^cmd LC_ID_DYLIB ' "$dir/lines" || true)
case $id in
*"name /usr/local/lib/libtavin.0.dylib (offset"*"current version 1.0.0 | compatibility version 1.0.0"*) ;;
*) fail "LC_ID_DYLIB is not /usr/local/lib/libtavin.0.dylib at 1.0.0, 1.0.0: $id" ;;
esac

version_min=$(sed -n 's/^cmd LC_VERSION_MIN_MACOSX .*| version \([0-9.]*\) .*/\1/p' "$dir/lines")
build_min=$(sed -n 's/^cmd LC_BUILD_VERSION .*| platform macos | .*| minos \([0-9.]*\) .*/\1/p' "$dir/lines")
found=$(printf '%s %s' "$version_min" "$build_min" | xargs)
[ "$found" = "$minos" ] || fail "oldest macOS is '$found', not $minos"

loaded=$(grep -E '^cmd LC_(LOAD|LOAD_WEAK|REEXPORT|LAZY_LOAD|LOAD_UPWARD)_DYLIB ' "$dir/lines" |
    sed 's/.*| name \([^ ]*\) (offset.*/\1/')
[ "$loaded" = "/usr/lib/libSystem.B.dylib" ] || fail "loads '$(echo $loaded)', not /usr/lib/libSystem.B.dylib alone"
# otool -L says the same: the library's own name, then what it loads.
listed=$("$otool" -L "$lib" | sed -n 's/^[[:space:]]*\([^ ]*\) (compatibility.*/\1/p' | tail -n +2)
[ "$listed" = "$loaded" ] || fail "otool -L lists '$(echo $listed)'"

# compare WHAT EXPECTED ACTUAL: a diff when the two sorted lists differ.
compare() {
    if ! diff -u "$2" "$3" > "$dir/diff"; then
        fail "$1 differ (- expected, + actual):"
        tail -n +3 "$dir/diff"
    fi
}
grep -v '^#' "$exports" | sed '/^$/d; s/^/_/' | sort > "$dir/exports.expected"
"$nm" -gU "$lib" | awk '{print $NF}' | sort > "$dir/exports.actual"
compare "exported symbols" "$dir/exports.expected" "$dir/exports.actual"

# Lower-case types are local symbols, "-" debugger entries.
locals=$("$nm" -a "$lib" | awk 'NF == 3 && $2 ~ /^[a-z-]$/ {print $3}')
[ -z "$locals" ] || fail "local symbols left:" $locals

"$nm" -u "$lib" | sort > "$dir/imports"
# The symbols of the stub's export sections whose targets name this architecture.
awk -v target="$arch-macos" '
    /^ *- targets:/ { mine = index($0, target) > 0 }
    /^ *symbols:/ { listing = 1; sub(/^ *symbols: */, "") }
    listing { line = $0; gsub(/[][,]/, " ", line); n = split(line, names, " ")
              for (i = 1; i <= n; i++) if (mine) print names[i]
              if ($0 ~ /\]/) listing = 0 }' "$stub" | sort > "$dir/stub"
compare "imported symbols and the stub $stub" "$dir/stub" "$dir/imports"

# A call newer than the oldest macOS the copy runs on must be linked weakly,
# or the dynamic loader refuses the whole library there.
if [ "${minos%%.*}" -eq 10 ] && [ "${minos#10.}" -lt 15 ]; then
    for call in _posix_spawn_file_actions_addchdir_np; do
        if grep -qx "$call" "$dir/imports" &&
            ! "$nm" -m "$lib" | grep -q "(undefined) weak external $call "; then
            fail "$call (macOS 10.15) is not linked weakly for macOS $minos"
        fi
    done
fi

# The ad-hoc signature: a superblob at LC_CODE_SIGNATURE's offset whose code
# directory (slot 0) holds a SHA-256 of each page of the file up to its code
# limit. All its fields are big-endian.
u32() { od -An -tu1 -j "$1" -N4 "$lib" | awk '{printf "%.0f\n", (($1 * 256 + $2) * 256 + $3) * 256 + $4}'; }
u8() { od -An -tu1 -j "$1" -N1 "$lib" | tr -d ' '; }
signature=$(grep '^cmd LC_CODE_SIGNATURE ' "$dir/lines" || true)
if [ "$arch" = arm64 ]; then
    if [ -z "$signature" ]; then
        fail "no LC_CODE_SIGNATURE: macOS maps no unsigned arm64 library"
    else
        blob=$(echo "$signature" | sed 's/.*dataoff \([0-9]*\).*/\1/')
        if [ "$(u32 "$blob")" != $((0xfade0cc0)) ]; then
            fail "no signature superblob at $blob"
        else
            count=$(u32 $((blob + 8))) cd="" i=0
            while [ $i -lt "$count" ]; do
                entry=$((blob + 12 + 8 * i))
                [ "$(u32 "$entry")" != 0 ] || cd=$((blob + $(u32 $((entry + 4)))))
                i=$((i + 1))
            done
            if [ -z "$cd" ] || [ "$(u32 "$cd")" != $((0xfade0c02)) ]; then
                fail "no code directory in the signature"
            else
                flags=$(u32 $((cd + 12))) hashes=$((cd + $(u32 $((cd + 16)))))
                slots=$(u32 $((cd + 28))) limit=$(u32 $((cd + 32)))
                size=$(u8 $((cd + 36))) type=$(u8 $((cd + 37))) page=$((1 << $(u8 $((cd + 39)))))
                [ $((flags & 2)) -ne 0 ] || fail "the signature is not ad-hoc (flags $flags)"
                [ "$type:$size" = "2:32" ] || fail "the page hashes are not SHA-256 (type $type, size $size)"
                [ "$slots" -eq $(((limit + page - 1) / page)) ] || fail "$slots page hashes for $limit bytes"
                i=0 bad=""
                while [ $i -lt "$slots" ]; do
                    length=$((limit - i * page < page ? limit - i * page : page))
                    actual=$(tail -c +$((i * page + 1)) "$lib" | head -c "$length" | sha256sum | cut -c1-64)
                    recorded=$(od -An -tx1 -j $((hashes + 32 * i)) -N32 "$lib" | tr -d ' \n')
                    [ "$actual" = "$recorded" ] || bad="$bad $i"
                    i=$((i + 1))
                done
                [ -z "$bad" ] || fail "pages whose hash does not match the signature:$bad"
            fi
        fi
    fi
fi

[ $status -eq 0 ] && echo "macho ok: $arch, /usr/local/lib/libtavin.0.dylib 1.0.0, macOS $minos, libSystem alone," \
    "$(wc -l < "$dir/exports.actual") exports as listed, stripped," \
    "$(wc -l < "$dir/imports") imports all in the stub${signature:+, signed ad hoc}"
exit $status
