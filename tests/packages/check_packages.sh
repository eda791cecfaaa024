#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Checks the Debian packages that debian_packages_build made from debian/
# (dpkg-buildpackage in a copy of the checkout): their files, fields and
# control files against Debian's policy, the library as packaged (Debian's
# hardening flags, still the C library alone at its glibc floor), lintian
# --pedantic on the packages and the source (no error and no warning may
# remain), and a Java program run with the unpacked jar, which must find the
# unpacked library in the root's jni directory.
#   check_packages.sh <packages dir> <version> <java> <load check jar> <tests/linkage>
set -eu
debs=$1
version=$2
java=$3
load_check=$4
linkage=$5
triplet=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
arch=$(dpkg --print-architecture)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }

runtime=$debs/libtavin0_${version}_$arch.deb
dbgsym=$debs/libtavin0-dbgsym_${version}_$arch.deb
dev=$debs/libtavin-dev_${version}_$arch.deb
java_deb=$debs/libtavin-java_${version}_all.deb
for deb in "$runtime" "$dbgsym" "$dev" "$java_deb"; do
    [ -f "$deb" ] || { echo "FAIL: no $deb (debian_packages_build makes it)"; exit 1; }
done

lib=usr/lib/$triplet
repo=usr/share/maven-repo/org/orlet/tavin
root=$work/root
for deb in "$runtime" "$dbgsym" "$dev" "$java_deb"; do dpkg -x "$deb" "$root"; done
build_id=$(readelf -n "$root/$lib/libtavin.so.0.0.0" | sed -n 's/^ *Build ID: //p')
[ -n "$build_id" ] || fail "the packaged library has no Build ID"
debug_file=usr/lib/debug/.build-id/$(echo "$build_id" | cut -c1-2)/$(echo "$build_id" | cut -c3-).debug

# package, its file, what it must hold besides its copyright and changelog (and nothing more)
check_files() {
    name=$1; deb=$2; shift 2
    expected=$(printf '%s\n' "$@" | sort)
    actual=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./||' | sort)
    if [ "$actual" != "$expected" ]; then
        fail "$name holds other files (- expected, + actual):"
        printf '%s\n' "$expected" > "$work/expected"; printf '%s\n' "$actual" > "$work/actual"
        diff -u "$work/expected" "$work/actual" || true
    fi
    dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print "  " $6, $7, $8}'
}
docs() { echo "usr/share/doc/$1/copyright"; echo "usr/share/doc/$1/changelog.gz"; }
# shellcheck disable=SC2046
check_files libtavin0 "$runtime" "$lib/libtavin.so.0.0.0" "$lib/libtavin.so.0" "$lib/jni/libtavin.so" \
    usr/share/lintian/overrides/libtavin0 \
    $(docs libtavin0)
check_files libtavin0-dbgsym "$dbgsym" "$debug_file" usr/share/doc/libtavin0-dbgsym
# shellcheck disable=SC2046
check_files libtavin-dev "$dev" \
    usr/include/tavin.h "$lib/libtavin.so" "$lib/pkgconfig/tavin.pc" \
    "$lib/cmake/tavin/tavinConfig.cmake" "$lib/cmake/tavin/tavinConfigVersion.cmake" \
    "$lib/cmake/tavin/tavinTargets.cmake" "$lib/cmake/tavin/tavinTargets-none.cmake" $(docs libtavin-dev)
# shellcheck disable=SC2046
check_files libtavin-java "$java_deb" "usr/share/java/tavin-$version.jar" usr/share/java/tavin.jar \
    "$repo/$version/tavin-$version.pom" "$repo/$version/tavin-$version.jar" \
    "$repo/debian/tavin-debian.pom" "$repo/debian/tavin-debian.jar" $(docs libtavin-java)

# deb, field, the value it must have. The packages of one source are
# installed together at one version; after a binNMU libtavin0 is at
# <version>+b1 while the architecture-independent libtavin-java stays at
# <version>, which its range admits.
while read -r deb field value; do
    actual=$(dpkg-deb -f "$deb" "$field")
    echo "$(basename "$deb") $field: $actual"
    # shellcheck disable=SC2254
    case "$actual" in $value) ;; *) fail "$(basename "$deb") $field is not $value" ;; esac
done <<ROWS
$runtime Architecture $arch
$runtime Multi-Arch same
$runtime Depends libc6 (>= [0-9]*)
$dbgsym Depends libtavin0 (= $version)
$dbgsym Build-Ids $build_id
$dev Multi-Arch same
$dev Depends default-jdk-headless, libtavin0 (= $version)
$java_deb Architecture all
$java_deb Multi-Arch foreign
$java_deb Depends libtavin0 (<< $version.1~), libtavin0 (>= $version)
ROWS

# The runtime's control files: shlibs, symbols and the trigger, no maintainer script.
dpkg-deb --ctrl-tarfile "$runtime" | tar -t | sed 's|^\./||' | grep -v '^$' | sort > "$work/control-files"
printf '%s\n' control md5sums shlibs symbols triggers > "$work/control-wanted"
diff -u "$work/control-wanted" "$work/control-files" || fail "libtavin0's control files"
control() { dpkg-deb --ctrl-tarfile "$1" | tar -xO "./$2"; }
control "$runtime" shlibs | grep -Fqx "libtavin 0 libtavin0 (>= $version)" || fail "libtavin0 shlibs"
control "$runtime" triggers | grep -Fqx "activate-noawait ldconfig" || fail "libtavin0 ldconfig trigger"
# Every export, at the version node that brought it, in the symbols file.
control "$runtime" symbols > "$work/symbols"
grep -v '^#' "$linkage/exports.txt" | sed '/^$/d' | while read -r symbol; do
    grep -Eq "^ $symbol@TAVIN_1\.[0-9]+ $version\$" "$work/symbols" || echo "$symbol"
done > "$work/unlisted"
[ ! -s "$work/unlisted" ] || fail "symbols file lacks: $(tr '\n' ' ' < "$work/unlisted")"
for deb in "$dev" "$java_deb"; do
    ! dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -Eq 'inst$|rm$' || fail "$deb has a maintainer script"
done

# The library as packaged: Debian's hardening flags in it (Debian 12's
# dpkg-buildflags has no control-flow protection to give), and still only
# the C library to need, no newer than the jar's floor.
hardening-check --nocfprotection "$root/$lib/libtavin.so.0.0.0" > "$work/hardening.log" 2>&1 \
    || fail "hardening-check"
sed 's/^/  /' "$work/hardening.log"
GLIBC_FLOOR=2.17 sh "$linkage/check_linkage.sh" "$root/$lib/libtavin.so.0.0.0" "$linkage/exports.txt" \
    || fail "the packaged library's linkage"
# The debug file is that library's.
[ "$(readelf -n "$root/$debug_file" | sed -n 's/^ *Build ID: //p')" = "$build_id" ] \
    || fail "the dbgsym file has another Build ID"
readelf -S "$root/$debug_file" | grep -q '\.debug_info' || fail "the dbgsym file has no .debug_info"

[ "$(readlink -f "$root/$lib/jni/libtavin.so")" = "$root/$lib/libtavin.so.0.0.0" ] \
    || fail "jni/libtavin.so does not lead to the library"
[ "$(readlink -f "$root/$lib/libtavin.so")" = "$root/$lib/libtavin.so.0.0.0" ] \
    || fail "libtavin.so does not lead to the library"
readelf -d "$root/$lib/libtavin.so.0.0.0" | grep -q 'Library soname: \[libtavin.so.0\]' || fail "soname"
[ "$(readlink -f "$root/$repo/$version/tavin-$version.jar")" = "$root/usr/share/java/tavin-$version.jar" ] \
    || fail "the Maven repository's jar does not lead to the jar"
jar_tool=$(dirname "$(readlink -f "$java")")/jar
"$jar_tool" --extract --file "$root/usr/share/java/tavin-$version.jar" META-INF/maven/org.orlet/tavin/pom.xml
cmp -s "$root/$repo/$version/tavin-$version.pom" META-INF/maven/org.orlet/tavin/pom.xml \
    || fail "the Maven repository's POM is not the jar's"
rm -rf META-INF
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
(cd "$work" && "$java" -Xcheck:jni -Djava.library.path="$root/$lib/jni" \
    -cp "$root/usr/share/java/tavin.jar:$load_check" LoadCheck) > "$work/run.log" 2>&1 \
    || { cat "$work/run.log"; fail "the Java program failed"; }
cat "$work/run.log"
grep -Fqx "exit code: 7" "$work/run.log" || fail "exit code through the unpacked library"
grep -Fqx "classes: $root/usr/share/java/tavin-$version.jar" "$work/run.log" || fail "classes not from the unpacked jar"
grep -Fqx "mapped: $root/$lib/libtavin.so.0.0.0" "$work/run.log" || fail "mapped library is not the unpacked one"

# The binary packages and the source package. As root, lintian warns that
# it runs as root: that line is no finding. The overrides in debian/ carry
# their reasons; --show-overrides lists what they silence.
lintian --pedantic --display-info --display-experimental --show-overrides --no-cfg \
    "$debs"/*.changes > "$work/lintian.log" 2>&1 || true
echo "lintian --pedantic --display-info --display-experimental --show-overrides:"
grep -v '^running with root privileges' "$work/lintian.log" | sed 's/^/  /'
! grep -Eq '^[EWIPXC]: ' "$work/lintian.log" || fail "lintian reports tags that no override explains"
grep -q '\.dsc$' "$debs"/*.changes || fail "no source package among the ones checked"
exit $status
