#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Makes libtavin's Debian packages from a build tree, by Debian's policy:
#   libtavin0      the library (Multi-Arch: same), its shlibs and symbols
#                  files and the ldconfig trigger, and no maintainer script
#                  (the trigger is all that ldconfig needs);
#   libtavin-dev   the header, the link to build against, tavin.pc and the
#                  CMake package, which take jni.h from Debian's default JDK;
#   libtavin-java  the jar without bundled natives (Architecture: all,
#                  Multi-Arch: foreign) and its Maven repository entry,
#                  depending on exactly this version of libtavin0, whose
#                  native entries its classes must match.
# Each package's files come from its install component of the build tree.
#   build-debs.sh <build dir> <this directory> <version> <output dir>
set -eu
build=$1
here=$2
version=$3
out=$4
maintainer=${TAVIN_DEB_MAINTAINER:-libtavin developers <libtavin@orlet.org>}
arch=$(dpkg --print-architecture)
triplet=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rm -rf "$out"
mkdir -p "$out"

about=" libtavin is the native half of a Java command-line SQL shell: through JNI it
 starts programs that share the shell's terminal or read a pipe that the shell
 writes into, waits for them and reads the terminal's width."

# stage <package> <component>: the component's files under $work/<package>.
stage() {
    DESTDIR=$work/$1 cmake --install "$build" --component "$2" --prefix /usr > /dev/null
    mkdir -p "$work/$1/DEBIAN"
}

# control <package> <architecture> <section> <depends> <multi-arch> <synopsis> <description...>
control() {
    root=$work/$1
    size=$(du -sk --exclude=DEBIAN "$root" | cut -f1)
    {
        echo "Package: $1"
        echo "Source: libtavin"
        echo "Version: $version"
        echo "Architecture: $2"
        echo "Multi-Arch: $5"
        echo "Maintainer: $maintainer"
        echo "Installed-Size: $size"
        [ -z "$4" ] || echo "Depends: $4"
        echo "Section: $3"
        echo "Priority: optional"
        echo "Description: $6"
        echo "$about"
        echo " ."
        shift 6
        for line in "$@"; do echo " $line"; done
    } > "$root/DEBIAN/control"
    (cd "$root" && find . -path ./DEBIAN -prune -o -type f -print | sed 's|^\./||' | sort \
        | xargs -r md5sum > DEBIAN/md5sums)
}

build_deb() {
    dpkg-deb --root-owner-group -Zxz --build "$work/$1" "$out/${1}_${version}_$2.deb" > /dev/null
}

# ---- libtavin0
stage libtavin0 deb_runtime
lib=$work/libtavin0/usr/lib/$triplet
for so in "$lib"/libtavin.so.*.*.*; do
    # What dh_strip does to a shared library: the symbols that linking needs stay.
    strip --strip-unneeded --remove-section=.comment --remove-section=.note "$so"
    chmod 0644 "$so"
done
# The C library version the library needs, as dpkg-shlibdeps reads it.
mkdir -p "$work/shlibdeps/debian"
printf 'Source: libtavin\n\nPackage: libtavin0\nArchitecture: any\n' > "$work/shlibdeps/debian/control"
libc=$(cd "$work/shlibdeps" && dpkg-shlibdeps -O "$lib"/libtavin.so.*.*.* 2> /dev/null \
    | sed -n 's/^shlibs:Depends=//p')
cp "$here/libtavin0/triggers" "$here/libtavin0/symbols" "$work/libtavin0/DEBIAN/"
echo "libtavin 0 libtavin0 (>= $version)" > "$work/libtavin0/DEBIAN/shlibs"
chmod 0644 "$work/libtavin0/DEBIAN/"*
control libtavin0 "$arch" libs "$libc" same \
    "native process and terminal primitives of a Java SQL shell" \
    "This package holds the shared library, and a link to it where the JDK looks" \
    "for JNI libraries by default."
build_deb libtavin0 "$arch"

# ---- libtavin-dev
stage libtavin-dev deb_development
control libtavin-dev "$arch" libdevel "libtavin0 (= $version), default-jdk-headless" same \
    "native process and terminal primitives of a Java SQL shell - development files" \
    "This package holds the C header tavin.h, the link to build against, and the" \
    "pkg-config (tavin) and CMake (tavin::tavin) files."
build_deb libtavin-dev "$arch"

# ---- libtavin-java
stage libtavin-java deb_java
control libtavin-java all java "libtavin0 (= $version)" foreign \
    "Java classes of the native primitives of a Java SQL shell" \
    "This package holds tavin.jar, the module org.orlet.jni, which loads the" \
    "library from libtavin0, and its entry org.orlet:tavin in Debian's Maven" \
    "repository."
build_deb libtavin-java all
ls "$out"
