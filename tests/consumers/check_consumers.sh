#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Installs the build tree into a throwaway prefix, then builds the native
# consumer against it both ways, pkg-config and find_package(tavin CONFIG),
# and runs each build. Each must load the installed library, not the build
# tree's, and a package version the library does not offer must be refused.
#   check_consumers.sh <build dir> <consumer source dir> <C compiler>
set -eu
build=$1
source=$2
cc=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" > "$work/install.log"
for f in lib/pkgconfig/tavin.pc lib/cmake/tavin/tavinConfig.cmake \
         lib/cmake/tavin/tavinConfigVersion.cmake include/tavin.h lib/libtavin.so.0 \
         share/maven-repo/org/orlet/tavin/1.0.0/tavin-1.0.0.pom share/maven-repo/org/orlet/tavin/1.0.0/tavin-1.0.0.jar \
         share/maven-repo/org/orlet/tavin/1.0.0/tavin-1.0.0-sources.jar \
         share/maven-repo/org/orlet/tavin/1.0.0/tavin-1.0.0-javadoc.jar; do
    [ -e "$prefix/$f" ] || { echo "not installed: $f"; exit 1; }
done

# The library the consumer has loaded, from the dynamic loader's own trace.
loaded() {
    LD_TRACE_LOADED_OBJECTS=1 "$@" | awk '$1 == "libtavin.so.0" {print $3}'
}
check_run() {
    how=$1
    shift
    echo "$how: $(loaded "$@")"
    [ "$(loaded "$@")" = "$prefix/lib/libtavin.so.0" ] || { echo "$how: not the installed library"; exit 1; }
    out=$("$@") || { echo "$how: consumer failed: $out"; exit 1; }
    echo "$how: $out"
    [ "$out" = "popen exit 7, exec exit 3, width -1" ] || { echo "$how: unexpected output"; exit 1; }
}

flags=$(PKG_CONFIG_PATH=$prefix/lib/pkgconfig pkg-config --cflags --libs tavin)
echo "pkg-config --cflags --libs tavin: $flags"
# shellcheck disable=SC2086
"$cc" -std=c11 -Wall -Wextra -Werror -o "$work/consumer-pc" "$source/consumer.c" $flags
LD_LIBRARY_PATH=$prefix/lib check_run pkg-config "$work/consumer-pc" < /dev/null

cmake -S "$source/cmake_project" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$prefix" \
      -DCMAKE_C_COMPILER="$cc" -DTAVIN_WANTED_VERSION=1.0 > "$work/cmake.log" \
    || { cat "$work/cmake.log"; exit 1; }
cmake --build "$work/cmake" > "$work/build.log" || { cat "$work/build.log"; exit 1; }
# The imported target brings the library's directory as the run path.
check_run find_package "$work/cmake/consumer" < /dev/null

if cmake -S "$source/cmake_project" -B "$work/cmake-2" -DCMAKE_PREFIX_PATH="$prefix" \
         -DCMAKE_C_COMPILER="$cc" -DTAVIN_WANTED_VERSION=2.0 > "$work/cmake-2.log" 2>&1; then
    echo "find_package(tavin 2.0) accepted version 1"; exit 1
fi
grep -q 'tavinConfig.cmake, version: 1.0.0' "$work/cmake-2.log" \
    || { cat "$work/cmake-2.log"; exit 1; }
echo "find_package(tavin 2.0): refused, the installed version is 1.0.0"
