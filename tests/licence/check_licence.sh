#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Every source file of the tree says its licence in its first lines, the
# licence text is at the root, and the jars carry it as META-INF/LICENSE.
# Usage: check_licence.sh SOURCE_DIR JAR...
set -eu
src=$1
shift
tag="SPDX-License-Identifier: Apache-2.0"
failed=0

cmp -s "$src/LICENSE" /usr/share/common-licenses/Apache-2.0 ||
    { echo "LICENSE is not the Apache License 2.0 text"; failed=1; }

# The sources: what git tracks when this is a clone, else every file of the
# tree but the build trees (dpkg-buildpackage's obj-<triplet> and debian/.debhelper among them).
if git -C "$src" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    files=$(git -C "$src" ls-files)
else
    files=$(cd "$src" && find . -path './build*' -prune -o -path './obj-*' -prune -o -path ./debian/.debhelper -prune \
        -o -path ./.git -prune -o -type f -print | sed 's|^\./||')
fi
checked=0
for f in $files; do
    path="$src/$f"
    [ -f "$path" ] || continue
    case "$f" in
    *.java | *.java.in | *.c | *.h | *.cpp | *.hpp | *.S | *CMakeLists.txt | *.cmake | *.cmake.in | *.sh | \
        *.map | *.pc.in | *.xml | *.xml.in) ;;
    *) head -c2 "$path" | grep -q '#!' || continue ;;
    esac
    checked=$((checked + 1))
    head -n 3 "$path" | grep -qF "$tag" || { echo "no licence line: $f"; failed=1; }
done
[ "$checked" -gt 0 ] || { echo "no source file found under $src"; failed=1; }

for jar in "$@"; do
    unzip -p "$jar" META-INF/LICENSE | cmp -s - "$src/LICENSE" ||
        { echo "$jar: META-INF/LICENSE is not the licence text"; failed=1; }
done

grep -qx 'License: Apache-2.0' "$src/debian/copyright" ||
    { echo "the Debian copyright file names no Apache-2.0 licence"; failed=1; }
grep -q '^Format: .*copyright-format/1.0' "$src/debian/copyright" ||
    { echo "the Debian copyright file is not in the machine-readable format"; failed=1; }

[ "$failed" -eq 0 ] && echo "licence: $checked source files, the jars and the Debian copyright checked"
exit "$failed"
