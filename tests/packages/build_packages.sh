#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Builds the Debian packages as a distribution builds them: the checkout's
# files copied into a fresh directory (copy_checkout.sh), then
# dpkg-buildpackage there. What it makes (the
# packages, the source package, the .buildinfo and the .changes) goes to
# the output directory.
#   build_packages.sh <checkout> <output dir> [full|binary|binnmu]
# full (the default) makes the source package and every binary one, binary
# the binary ones alone (dpkg-buildpackage -b). With binnmu, the copy's
# changelog gets a binary-only entry, version <version>+b1, and only the
# architecture's packages are built, as a buildd does for a binNMU.
# DEB_BUILD_OPTIONS comes from the caller (nocheck for the tests that only
# look at the packages).
set -eu
checkout=$1
out=$2
mode=${3:-full}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
version=$(dpkg-parsechangelog -l "$checkout/debian/changelog" -SVersion)
tree=$work/libtavin-$version
sh "$(dirname "$0")/copy_checkout.sh" "$checkout" "$tree"
[ -f "$tree/debian/rules" ] || { echo "FAIL: no debian/rules in the copy of $checkout"; exit 1; }

case $mode in
full) build_option=-F ;;
binary) build_option=-b ;;
binnmu) build_option=-B ;;
*) echo "build_packages.sh: no mode $mode"; exit 2 ;;
esac
if [ "$mode" = binnmu ]; then
    arch=$(dpkg --print-architecture)
    {
        printf 'libtavin (%s+b1) unstable; urgency=low, binary-only=yes\n\n' "$version"
        printf '  * Binary-only non-maintainer upload for %s; no source changes.\n\n' "$arch"
        printf ' -- libtavin developers <libtavin@orlet.org>  %s\n\n' "$(date -R)"
        cat "$tree/debian/changelog"
    } > "$work/changelog"
    mv "$work/changelog" "$tree/debian/changelog"
fi
# The build profile goes with the option, as a buildd sets both.
profiles=""
case " ${DEB_BUILD_OPTIONS:-} " in *" nocheck "*) profiles=-Pnocheck ;; esac
(cd "$tree" && dpkg-buildpackage -us -uc $build_option $profiles -j4) > "$work/build.log" 2>&1 || {
    cat "$work/build.log"; echo "FAIL: dpkg-buildpackage"; exit 1; }
mkdir -p "$out"
find "$work" -maxdepth 1 -type f -name 'libtavin*' -exec mv -t "$out" {} +
grep -E "^dpkg-deb: building package" "$work/build.log"
