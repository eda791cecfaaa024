#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# What a JVM of a root runs on: the C library it maps must be the root's own
# (its file name matching LIBC, a pattern for grep -E) and the libtavin it
# maps the copy extracted from the jar, not one of the build tree.
#   check_mapped.sh <root> <LIBC> <java command, quoted for sh>
set -eu
if [ ! -d "$1" ]; then
    echo "skipped: no root $1 (scripts/install-deps $(dirname "$1") makes it)"
    exit 77
fi
root=$(cd "$1" && pwd -P)
libc=$2
# The runner's 77 (no JVM, no emulator) ends this as skipped too.
mapped=$(sh -c "exec $3") || exit $?
echo "mapped:"
echo "$mapped"
status=0
if ! echo "$mapped" | grep -E "^$root/.*/$libc\$" > /dev/null; then
    echo "no C library of $root matching $libc mapped"; status=1
fi
if echo "$mapped" | grep -E 'libc[-.]' | grep -v "^$root/" > /dev/null; then
    echo "a C library from outside $root mapped"; status=1
fi
# The loader extracts the bundled copy into a tavin-<random> directory and
# removes it once loaded.
if ! echo "$mapped" | grep -E '/tavin-[0-9]+/libtavin\.so( \(deleted\))?$' > /dev/null; then
    echo "the libtavin mapped is not the copy extracted from the jar"; status=1
fi
exit $status
