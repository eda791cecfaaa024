#!/bin/sh
# Makes the Debian packages of the build tree with CPack, checks their files
# and dependencies, unpacks them into a throwaway root and runs a Java
# program with the unpacked jar, which must load the unpacked library through
# System.loadLibrary from the root's jni directory. lintian, when present,
# must report no error.
#   check_packages.sh <build dir> <version> <build type> <java> <load check jar>
set -eu
build=$1
version=$2
build_type=$3
java=$4
load_check=$5
triplet=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
arch=$(dpkg --print-architecture)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }

(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out") > "$work/cpack.log" 2>&1 \
    || { cat "$work/cpack.log"; exit 1; }

lib=usr/lib/$triplet
# package, its file name, what it must hold (and nothing more)
check_package() {
    name=$1; deb=$work/out/$2; shift 2
    [ -f "$deb" ] || { fail "$name: no $deb"; return; }
    expected=$(printf '%s\n' "$@" "usr/share/doc/$name/copyright" "usr/share/doc/$name/changelog.gz" | sort)
    actual=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./||' | sort)
    if [ "$actual" != "$expected" ]; then
        fail "$name holds other files (- expected, + actual):"
        printf '%s\n' "$expected" > "$work/expected"; printf '%s\n' "$actual" > "$work/actual"
        diff -u "$work/expected" "$work/actual" || true
    fi
    echo "$name: $(dpkg-deb -f "$deb" Architecture); Depends: $(dpkg-deb -f "$deb" Depends)"
    dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print "  " $6, $7, $8}'
}
check_package libtavin0 "libtavin0_${version}_$arch.deb" \
    "$lib/libtavin.so.$version" "$lib/libtavin.so.0" "$lib/jni/libtavin.so"
check_package libtavin-dev "libtavin-dev_${version}_$arch.deb" \
    usr/include/tavin.h "$lib/libtavin.so" "$lib/pkgconfig/tavin.pc" \
    "$lib/cmake/tavin/tavinConfig.cmake" "$lib/cmake/tavin/tavinConfigVersion.cmake" \
    "$lib/cmake/tavin/tavinTargets.cmake" "$lib/cmake/tavin/tavinTargets-$build_type.cmake"
check_package libtavin-java "libtavin-java_${version}_all.deb" \
    "usr/share/java/tavin-$version.jar" usr/share/java/tavin.jar

# Dependencies: the runtime on the C library alone, the others on the runtime.
depends() { dpkg-deb -f "$work/out/$1" Depends; }
depends "libtavin0_${version}_$arch.deb" | grep -Eqx 'libc6 \(>= [0-9.]+\)' || fail "libtavin0 Depends"
depends "libtavin-dev_${version}_$arch.deb" | grep -Fq "libtavin0 (= $version)" || fail "libtavin-dev Depends"
depends "libtavin-java_${version}_all.deb" | grep -Fq "libtavin0 (>= $version)" || fail "libtavin-java Depends"
dpkg-deb --ctrl-tarfile "$work/out/libtavin0_${version}_$arch.deb" | tar -xO ./shlibs \
    | grep -Fqx "libtavin 0 libtavin0 (>= $version)" || fail "libtavin0 shlibs"
dpkg-deb --ctrl-tarfile "$work/out/libtavin0_${version}_$arch.deb" | tar -xO ./triggers \
    | grep -Fqx "activate-noawait ldconfig" || fail "libtavin0 ldconfig trigger"

root=$work/root
for deb in "$work"/out/*.deb; do dpkg -x "$deb" "$root"; done
[ "$(readlink -f "$root/$lib/jni/libtavin.so")" = "$root/$lib/libtavin.so.$version" ] \
    || fail "jni/libtavin.so does not lead to the library"
[ "$(readlink -f "$root/$lib/libtavin.so")" = "$root/$lib/libtavin.so.$version" ] \
    || fail "libtavin.so does not lead to the library"
grep -q "^libdir=\${prefix}/lib/$triplet$" "$root/$lib/pkgconfig/tavin.pc" || fail "tavin.pc libdir"

# The JDK's default java.library.path on Debian holds /usr/lib/<triplet>/jni:
# here the same directory of the throwaway root.
"$java" -Xcheck:jni -Djava.library.path="$root/$lib/jni" \
    -cp "$root/usr/share/java/tavin.jar:$load_check" LoadCheck > "$work/run.log" 2>&1 \
    || { cat "$work/run.log"; fail "the Java program failed"; }
cat "$work/run.log"
grep -Fqx "exit code: 7" "$work/run.log" || fail "exit code through the unpacked library"
grep -Fqx "classes: $root/usr/share/java/tavin-$version.jar" "$work/run.log" || fail "classes not from the unpacked jar"
grep -Fqx "mapped: $root/$lib/libtavin.so.$version" "$work/run.log" || fail "mapped library is not the unpacked one"

if command -v lintian > /dev/null; then
    lintian --no-cfg "$work"/out/*.deb > "$work/lintian.log" 2>&1 || true
    echo "lintian:"; sed 's/^/  /' "$work/lintian.log"
    ! grep -q '^E:' "$work/lintian.log" || fail "lintian reports errors"
fi
exit $status
