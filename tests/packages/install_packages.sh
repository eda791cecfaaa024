#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Installs libtavin's Debian packages (those debian_packages_build made) on
# this machine for real, uses them as
# their users would, and purges them: Java with the installed jar and the
# library found in the JDK's default JNI directory; the C consumer built with
# pkg-config and with find_package(tavin), run without any library path (the
# ldconfig trigger must have run); the Maven project against Debian's own
# repository alone. Root only (exit 77, skipped, otherwise), and never on a
# machine that already has one of the packages.
#   install_packages.sh <packages dir> <version> <consumer source dir> <this dir> <load check jar>
set -eu
debs=$1
version=$2
consumer=$3
here=$4
load_check=$5
packages="libtavin-java libtavin-dev libtavin0-dbgsym libtavin0"
[ "$(id -u)" -eq 0 ] || { echo "skipped: installing packages needs root"; exit 77; }
# One at a time on the machine, whichever checkout runs it: two runs at once
# would meet in dpkg's lock, or purge the packages under the other's feet.
# Held until this script ends.
lock_dir=/run/lock
[ -d "$lock_dir" ] || lock_dir=/tmp
exec 8> "$lock_dir/tavin-packages-installed.lock"
if ! flock --nonblock 8; then
    echo "waiting for another run of this test to purge its packages"
    flock 8
fi
for p in $packages; do
    if dpkg-query -W -f='${Status}' "$p" 2> /dev/null | grep -q 'installed'; then
        echo "skipped: $p is installed already, and this test would purge it"; exit 77
    fi
done
triplet=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
lib=/usr/lib/$triplet
work=$(mktemp -d)
# shellcheck disable=SC2086
trap 'dpkg --purge $packages > /dev/null 2>&1 || true; rm -rf "$work"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }

arch=$(dpkg --print-architecture)
dpkg -i "$debs/libtavin0_${version}_$arch.deb" "$debs/libtavin0-dbgsym_${version}_$arch.deb" \
    "$debs/libtavin-dev_${version}_$arch.deb" "$debs/libtavin-java_${version}_all.deb" > "$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; echo "FAIL: dpkg -i"; exit 1; }
echo "installed: $(dpkg-query -W -f='${Package} ${Version}  ' $packages)"
# /lib is /usr/lib on a merged-/usr system, and ldconfig may name either.
ldconfig -p | grep -Eq "libtavin.so.0 \(.*\) => (/usr)?/lib/$triplet/libtavin.so.0\$" \
    || fail "ld.so.cache lacks libtavin.so.0: the ldconfig trigger did not run"

java=/usr/lib/jvm/default-java/bin/java
"$java" -Xcheck:jni -cp "/usr/share/java/tavin.jar:$load_check" LoadCheck > "$work/run.log" 2>&1 \
    || { cat "$work/run.log"; fail "the Java program failed"; }
sed 's/^/  java: /' "$work/run.log"
grep -Fqx "exit code: 7" "$work/run.log" || fail "exit code through the installed library"
grep -Fqx "classes: /usr/share/java/tavin-$version.jar" "$work/run.log" || fail "classes not from the installed jar"
grep -Fqx "mapped: $lib/libtavin.so.0.0.0" "$work/run.log" || fail "mapped library is not the installed one"

flags=$(pkg-config --cflags --libs tavin | sed 's/ *$//')
echo "pkg-config --cflags --libs tavin: $flags"
[ "$flags" = "-I/usr/lib/jvm/default-java/include -I/usr/lib/jvm/default-java/include/linux -ltavin" ] \
    || fail "pkg-config's flags"
# shellcheck disable=SC2086
cc -std=c99 -Wall -Wextra -Werror -o "$work/consumer-pc" "$consumer/consumer.c" $flags || fail "cc with pkg-config"
cmake -S "$consumer/cmake_project" -B "$work/cmake" -DTAVIN_WANTED_VERSION=1.0 > "$work/cmake.log" 2>&1 \
    && cmake --build "$work/cmake" > "$work/cmake.log" 2>&1 || { cat "$work/cmake.log"; fail "find_package(tavin)"; }
for program in "$work/consumer-pc" "$work/cmake/consumer"; do
    [ -x "$program" ] || continue
    out=$(env -u LD_LIBRARY_PATH "$program" < /dev/null) || fail "$program: $out"
    echo "  $(basename "$program"): $out, loads $(ldd "$program" | awk '$1 == "libtavin.so.0" {print $3}')"
    [ "$out" = "popen exit 7, exec exit 3, width -1" ] || fail "$program's output"
done

mkdir "$work/no-repository"
sh "$here/check_maven.sh" "$work/no-repository" "$here/maven_project" "$java" | sed 's/^/  maven: /' \
    || fail "the Maven project against Debian's repository"
[ -L /usr/share/maven-repo/org/orlet/tavin/$version/tavin-$version.jar ] || fail "no Maven repository entry"

# shellcheck disable=SC2086
dpkg --purge $packages > "$work/purge.log" 2>&1 || { cat "$work/purge.log"; fail "dpkg --purge"; }
left=$(ls -d "$lib"/libtavin* "$lib/jni/libtavin.so" /usr/share/java/tavin* /usr/share/maven-repo/org/orlet \
    /usr/include/tavin.h "$lib/pkgconfig/tavin.pc" "$lib/cmake/tavin" /usr/share/doc/libtavin* 2> /dev/null || true)
[ -z "$left" ] || fail "left after purging: $left"
! ldconfig -p | grep -q libtavin || fail "ld.so.cache still lists libtavin after purging"
echo "purged: nothing of libtavin is left"
exit $status
