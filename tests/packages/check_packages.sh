#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Makes the Debian packages of the build tree (packaging/debian/build-debs.sh),
# checks their files, fields and control files against Debian's policy, runs
# lintian --pedantic (no error and no warning may remain), unpacks them into
# a throwaway root and runs a Java program with the unpacked jar, which must
# find the unpacked library in the root's jni directory.
#   check_packages.sh <build dir> <packaging/debian> <version> <build type> <java> <load check jar>
set -eu
build=$1
debian=$2
version=$3
build_type=$4
java=$5
load_check=$6
triplet=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
arch=$(dpkg --print-architecture)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }

sh "$debian/build-debs.sh" "$build" "$debian" "$version" "$work/out" > "$work/build.log" 2>&1 \
    || { cat "$work/build.log"; exit 1; }
runtime=$work/out/libtavin0_${version}_$arch.deb
dev=$work/out/libtavin-dev_${version}_$arch.deb
java_deb=$work/out/libtavin-java_${version}_all.deb

lib=usr/lib/$triplet
repo=usr/share/maven-repo/org/orlet/tavin
# package, its file, what it must hold (and nothing more)
check_files() {
    name=$1; deb=$2; shift 2
    [ -f "$deb" ] || { fail "$name: no $deb"; return; }
    expected=$(printf '%s\n' "$@" "usr/share/doc/$name/copyright" "usr/share/doc/$name/changelog.gz" | sort)
    actual=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./||' | sort)
    if [ "$actual" != "$expected" ]; then
        fail "$name holds other files (- expected, + actual):"
        printf '%s\n' "$expected" > "$work/expected"; printf '%s\n' "$actual" > "$work/actual"
        diff -u "$work/expected" "$work/actual" || true
    fi
    dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print "  " $6, $7, $8}'
}
check_files libtavin0 "$runtime" "$lib/libtavin.so.0.0.0" "$lib/libtavin.so.0" "$lib/jni/libtavin.so"
check_files libtavin-dev "$dev" \
    usr/include/tavin.h "$lib/libtavin.so" "$lib/pkgconfig/tavin.pc" \
    "$lib/cmake/tavin/tavinConfig.cmake" "$lib/cmake/tavin/tavinConfigVersion.cmake" \
    "$lib/cmake/tavin/tavinTargets.cmake" "$lib/cmake/tavin/tavinTargets-$build_type.cmake"
check_files libtavin-java "$java_deb" "usr/share/java/tavin-$version.jar" usr/share/java/tavin.jar \
    "$repo/$version/tavin-$version.pom" "$repo/$version/tavin-$version.jar" \
    "$repo/debian/tavin-debian.pom" "$repo/debian/tavin-debian.jar"

# deb, field, the value it must have
while read -r deb field value; do
    actual=$(dpkg-deb -f "$work/out/$deb" "$field")
    echo "$deb $field: $actual"
    # shellcheck disable=SC2254
    case "$actual" in $value) ;; *) fail "$deb $field is not $value" ;; esac
done <<ROWS
libtavin0_${version}_$arch.deb Architecture $arch
libtavin0_${version}_$arch.deb Multi-Arch same
libtavin0_${version}_$arch.deb Depends libc6 (>= [0-9]*)
libtavin-dev_${version}_$arch.deb Multi-Arch same
libtavin-dev_${version}_$arch.deb Depends libtavin0 (= $version), default-jdk-headless
libtavin-java_${version}_all.deb Architecture all
libtavin-java_${version}_all.deb Multi-Arch foreign
libtavin-java_${version}_all.deb Depends libtavin0 (= $version)
ROWS

# The runtime's control files: shlibs, symbols and the trigger, no maintainer script.
dpkg-deb --ctrl-tarfile "$runtime" | tar -t | sed 's|^\./||' | grep -v '^$' | sort > "$work/control-files"
printf '%s\n' control md5sums shlibs symbols triggers > "$work/control-wanted"
diff -u "$work/control-wanted" "$work/control-files" || fail "libtavin0's control files"
control() { dpkg-deb --ctrl-tarfile "$1" | tar -xO "./$2"; }
control "$runtime" shlibs | grep -Fqx "libtavin 0 libtavin0 (>= $version)" || fail "libtavin0 shlibs"
control "$runtime" triggers | grep -Fqx "activate-noawait ldconfig" || fail "libtavin0 ldconfig trigger"
for node in TAVIN_1.0 TAVIN_1.1; do
    control "$runtime" symbols | grep -Fqx " (symver)$node $version" || fail "libtavin0 symbols: $node"
done
for deb in "$dev" "$java_deb"; do
    ! dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -Eq 'inst$|rm$' || fail "$deb has a maintainer script"
done

root=$work/root
for deb in "$work"/out/*.deb; do dpkg -x "$deb" "$root"; done
[ "$(readlink -f "$root/$lib/jni/libtavin.so")" = "$root/$lib/libtavin.so.0.0.0" ] \
    || fail "jni/libtavin.so does not lead to the library"
[ "$(readlink -f "$root/$lib/libtavin.so")" = "$root/$lib/libtavin.so.0.0.0" ] \
    || fail "libtavin.so does not lead to the library"
readelf -d "$root/$lib/libtavin.so.0.0.0" | grep -q 'Library soname: \[libtavin.so.0\]' || fail "soname"
[ "$(readlink -f "$root/$repo/$version/tavin-$version.jar")" = "$root/usr/share/java/tavin-$version.jar" ] \
    || fail "the Maven repository's jar does not lead to the jar"
cmp -s "$root/$repo/$version/tavin-$version.pom" "$build/src/main/java/meta/META-INF/maven/org.orlet/tavin/pom.xml" \
    || fail "the Maven repository's POM is not the jar's"
jar_tool=$(dirname "$(readlink -f "$java")")/jar
if "$jar_tool" --list --file "$root/usr/share/java/tavin-$version.jar" | grep -Eq '\.(so|dylib)|/native/'; then
    fail "libtavin-java's jar carries native code"
fi
pc=$root/$lib/pkgconfig/tavin.pc
for line in "prefix=/usr" "libdir=\${prefix}/lib/$triplet" \
        "Cflags: -I\${includedir} -I/usr/lib/jvm/default-java/include -I/usr/lib/jvm/default-java/include/linux"; do
    grep -Fqx "$line" "$pc" || fail "tavin.pc lacks: $line"
done
grep -Fq '/usr/lib/jvm/default-java/include;/usr/lib/jvm/default-java/include/linux' \
    "$root/$lib/cmake/tavin/tavinConfig.cmake" || fail "tavinConfig.cmake does not take jni.h from default-java"

# Debian's JDK has /usr/lib/<triplet>/jni in its default java.library.path:
# here the same directory of the throwaway root. The jar has no copy of its
# own, so the loader must walk the path.
"$java" -Xcheck:jni -Djava.library.path="$root/$lib/jni" \
    -cp "$root/usr/share/java/tavin.jar:$load_check" LoadCheck > "$work/run.log" 2>&1 \
    || { cat "$work/run.log"; fail "the Java program failed"; }
cat "$work/run.log"
grep -Fqx "exit code: 7" "$work/run.log" || fail "exit code through the unpacked library"
grep -Fqx "classes: $root/usr/share/java/tavin-$version.jar" "$work/run.log" || fail "classes not from the unpacked jar"
grep -Fqx "mapped: $root/$lib/libtavin.so.0.0.0" "$work/run.log" || fail "mapped library is not the unpacked one"

# As root, lintian warns that it runs as root: that line is no finding.
lintian --pedantic --display-info --display-experimental --no-cfg "$work"/out/*.deb > "$work/lintian.log" 2>&1 || true
echo "lintian --pedantic --display-info --display-experimental:"
grep -v '^running with root privileges' "$work/lintian.log" | sed 's/^/  /'
! grep -Eq '^[EW]:' "$work/lintian.log" || fail "lintian reports errors or warnings"
exit $status
