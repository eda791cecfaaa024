#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Builds the same sources twice, one build after the other, from two copies
# of the checkout in directories of different names and depths, and
# compares what a release ships, byte for byte: the jars, the bundled native
# copies with their checksums and debug files, the Maven repository with
# its checksums, and the Debian packages. The copies are dated at their
# copying, so their file times differ too. Each copy's .git names the
# checkout's repository, so the time in the artefacts is the last commit's,
# as in any clone; the jar entries must carry it. Only what the artefacts
# need is built (no tests, demo or benchmarks). diffoscope, when installed,
# shows how two files differ.
#   check_reproducible.sh <checkout> <version>
set -eu
checkout=$(cd "$1" && pwd)
version=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }

git_dir=""
if git -C "$checkout" rev-parse --git-dir > /dev/null 2>&1; then
    git_dir=$(git -C "$checkout" rev-parse --absolute-git-dir)
fi

# build <copy directory> <artefacts directory>
build() {
    tree=$1 artefacts=$2
    sh "$here/copy_checkout.sh" "$checkout" "$tree"
    find "$tree" -exec touch -h {} +
    [ -z "$git_dir" ] || echo "gitdir: $git_dir" > "$tree/.git"
    (
        unset SOURCE_DATE_EPOCH
        cmake -S "$tree" -B "$tree/build" -DTAVIN_BUILD_TESTS=OFF > "$artefacts.log" 2>&1 &&
            cmake --build "$tree/build" --parallel 4 >> "$artefacts.log" 2>&1
    ) || { tail -n 40 "$artefacts.log"; echo "FAIL: the build in $tree"; exit 1; }
    mkdir -p "$artefacts/cmake"
    (cd "$tree/build" && cp -a --parents tavin.jar tavin-classes.jar "tavin-$version-sources.jar" \
        "tavin-$version-javadoc.jar" maven src/main/java/natives debug "$artefacts/cmake/")
    # dpkg-buildpackage takes SOURCE_DATE_EPOCH from debian/changelog itself.
    (unset SOURCE_DATE_EPOCH; TMPDIR=$tree/.. DEB_BUILD_OPTIONS=nocheck \
        sh "$here/build_packages.sh" "$tree" "$artefacts/debs" binary > "$artefacts.debs.log" 2>&1) \
        || { cat "$artefacts.debs.log"; echo "FAIL: the packages of $tree"; exit 1; }
    rm -f "$artefacts/debs"/*.buildinfo "$artefacts/debs"/*.changes
    echo "built in $tree at $(date -u +%H:%M:%S)"
}

build "$work/one/libtavin" "$work/first"
build "$work/second-copy/deeper/src" "$work/second"

(cd "$work/first" && find . -type f | sort) > "$work/first.list"
(cd "$work/second" && find . -type f | sort) > "$work/second.list"
if ! cmp -s "$work/first.list" "$work/second.list"; then
    fail "the two builds made different files (- first, + second):"
    diff -u "$work/first.list" "$work/second.list" || true
fi
for must in ./cmake/tavin.jar ./cmake/maven/org/orlet/tavin/$version/tavin-$version.jar.sha256 \
        ./debs/libtavin0_${version}_$(dpkg --print-architecture).deb "./debs/libtavin-java_${version}_all.deb"; do
    grep -Fqx "$must" "$work/first.list" || fail "no $must among the artefacts"
done
same=0
while read -r file; do
    [ -f "$work/second/$file" ] || continue
    if cmp -s "$work/first/$file" "$work/second/$file"; then
        same=$((same + 1))
    else
        fail "$file differs between the builds"
        if command -v diffoscope > /dev/null; then
            diffoscope --no-progress --text - "$work/first/$file" "$work/second/$file" 2>&1 | head -n 60
        fi
    fi
done < "$work/first.list"
echo "$same files the same in both builds"

# The entries' time is the last commit's (UTC, to the minute as unzip shows it).
if [ -n "$git_dir" ]; then
    epoch=$(git -C "$checkout" log -1 --format=%ct)
    wanted=$(date -u -d "@$epoch" '+%Y-%m-%d %H:%M')
    times=$(TZ=UTC unzip -l "$work/first/cmake/tavin.jar" | awk '$2 ~ /^[0-9][0-9][0-9][0-9]-/ {print $2, $3}' | sort -u)
    [ "$times" = "$wanted" ] || fail "tavin.jar's entries are dated $(echo "$times" | tr '\n' ' '), not the last commit's $wanted"
fi
exit $status
