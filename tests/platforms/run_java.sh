#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Runs a foreign JVM of a root that scripts/install-deps unpacked:
#   run_java.sh <root> <how> <java, relative to the root> ARGS...
# where <how> is
#   qemu-<arch>  the emulator, with the root as the guest's /;
#   -            natively: an architecture this kernel runs (i386), whose
#                programs and libraries install-deps pointed at the root's
#                own dynamic loader and library directories;
#   ld.so        through the root's own dynamic loader with --library-path
#                (an older release of this machine's architecture: its C
#                library is the one the JVM runs on).
# Exits with 77, which CTest shows as skipped, when the root, its JVM or the
# emulator is missing.
set -eu
root=$1
how=$2
java=$root/$3
shift 3
if [ ! -x "$java" ]; then
    echo "skipped: no JVM $java (scripts/install-deps $(dirname "$root") makes it)"
    exit 77
fi
case $how in
-)
    exec "$java" "$@"
    ;;
ld.so)
    libraries=""
    for dir in "$root"/lib/*-linux-gnu* "$root"/usr/lib/*-linux-gnu*; do
        [ -d "$dir" ] && libraries="$libraries${libraries:+:}$dir"
    done
    loader=$(readelf -l "$java" | sed -n 's/.*program interpreter: \(.*\)]$/\1/p')
    exec "$root$loader" --library-path "$libraries" "$java" "$@"
    ;;
esac
if ! command -v "$how" > /dev/null; then
    echo "skipped: no $how (qemu-user)"
    exit 77
fi
# The emulator forks along with every child the JVM starts, and glib's slice
# allocator, which it takes for each block of code it translates, keeps its
# own locks: a child forked while another thread of the JVM held one waits on
# it for ever before it reaches execv. Through malloc instead (whose locks
# the C library resets in a forked child) the children start as on a kernel
# of that architecture.
export G_SLICE=always-malloc
# A 32-bit program under the emulator reads directories through the host's
# 64-bit calls, and ext4 gives 64-bit positions in a directory that it
# cannot pass on (EOVERFLOW: "Value too large for defined data type"). A
# 32-bit program of a 32-bit kernel, or one that this kernel runs natively,
# gets positions that fit. The JVM's temporary files go to a tmpfs, whose
# positions are small counters.
if [ "$(od -An -tu1 -j4 -N1 "$java" | tr -d ' ')" = 1 ] && [ -d /dev/shm ]; then
    tmp=$(mktemp -d /dev/shm/tavin-java.XXXXXX)
    trap 'rm -rf "$tmp"' EXIT
    status=0
    "$how" -L "$root" "$java" -Djava.io.tmpdir="$tmp" "$@" || status=$?
    exit $status
fi
exec "$how" -L "$root" "$java" "$@"
