#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# A binNMU as a buildd makes it: the architecture's packages rebuilt from
# the same source as <version>+b1, the architecture-independent
# libtavin-java left at <version>. The three must still install together
# (apt-get --simulate, which resolves every dependency as a real install
# would); and a libtavin-java that asked for exactly libtavin0 <version>
# must not, so that the check is seen to be able to fail.
#   check_binnmu.sh <checkout> <packages dir of the first build> <version>
set -eu
checkout=$1
debs=$2
version=$3
arch=$(dpkg --print-architecture)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }

java_deb=$debs/libtavin-java_${version}_all.deb
[ -f "$java_deb" ] || { echo "FAIL: no $java_deb (debian_packages_build makes it)"; exit 1; }
DEB_BUILD_OPTIONS=nocheck sh "$(dirname "$0")/build_packages.sh" "$checkout" "$work/binnmu" binnmu
runtime=$work/binnmu/libtavin0_${version}+b1_$arch.deb
dev=$work/binnmu/libtavin-dev_${version}+b1_$arch.deb
for deb in "$runtime" "$dev"; do
    [ -f "$deb" ] || fail "the binNMU made no $(basename "$deb")"
done
ls "$work/binnmu"/*_all.deb > /dev/null 2>&1 && fail "the binNMU rebuilt an Architecture: all package"
[ $status -eq 0 ] || exit 1
[ "$(dpkg-deb -f "$dev" Depends)" = "default-jdk-headless, libtavin0 (= $version+b1)" ] \
    || fail "libtavin-dev of the binNMU: Depends $(dpkg-deb -f "$dev" Depends)"

# simulate <java package>: apt-get's verdict on installing the three.
simulate() {
    apt-get install --simulate --no-install-recommends -o Debug::NoLocking=1 \
        "$runtime" "$dev" "$1" > "$work/simulate.log" 2>&1
}
if simulate "$java_deb"; then
    grep -E '^Inst libtavin' "$work/simulate.log"
    for package in "libtavin0 ($version+b1 " "libtavin-dev ($version+b1 " "libtavin-java ($version "; do
        grep -Fq "Inst $package" "$work/simulate.log" || fail "apt-get would not install $package"
    done
else
    cat "$work/simulate.log"; fail "libtavin0 $version+b1 and libtavin-java $version do not install together"
fi

# The same libtavin-java with the dependency the packages once had.
dpkg-deb -R "$java_deb" "$work/strict"
sed -i "s/^Depends: .*/Depends: libtavin0 (= $version)/" "$work/strict/DEBIAN/control"
dpkg-deb --root-owner-group -b "$work/strict" "$work/strict.deb" > /dev/null
if simulate "$work/strict.deb"; then
    fail "apt-get accepts a libtavin-java that wants libtavin0 (= $version) beside the binNMU"
else
    echo "as expected, with Depends: libtavin0 (= $version):"
    grep -F 'libtavin-java' "$work/simulate.log" | grep -F 'Depends' | sed 's/^/  /'
fi
exit $status
