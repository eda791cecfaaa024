#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Loading tests that need root: each runs in a private mount namespace
# (unshare -m), where a directory is bind-mounted over the JDK's default JNI
# directory /usr/lib/<triplet>/jni, or a noexec tmpfs serves as the
# temporary directory, without changing the machine for anybody else. Exits
# with 77 (skipped) without root or unshare.
#
#   as_root.sh probes <java> <tavin.jar> <tavin-classes.jar> <probe.jar> <planted dir>
#       the probe program, one row per case below
#   as_root.sh suite <foreign dir> <java> <java arguments...>
#       the Java suite with the foreign directory over the JNI directory
set -eu
if [ "${TAVIN_IN_NAMESPACE:-}" != 1 ]; then
    [ "$(id -u)" -eq 0 ] || { echo "skipped: needs root for a private mount namespace"; exit 77; }
    command -v unshare > /dev/null || { echo "skipped: no unshare"; exit 77; }
    TAVIN_IN_NAMESPACE=1 exec unshare -m sh "$0" "$@"
fi
# Nothing mounted here may reach the namespace the machine uses.
mount --make-rprivate /
jni=/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/jni
[ -d "$jni" ] || { echo "skipped: no $jni to mount over"; exit 77; }

mode=$1
shift
if [ "$mode" = suite ]; then
    foreign=$1
    shift
    mount --bind "$foreign" "$jni"
    echo "$jni now holds: $(ls "$jni")"
    exec "$@"
fi

java=$1
jar=$2
classes_jar=$3
probe=$4
planted=$5
work=$(mktemp -d)
# Detached, not unmounted: a probe JVM maps the copy it failed to load, and
# the kernel may drop that mapping a moment after the JVM is collected (when
# another process, a pgrep say, was reading its memory as it ended), so the
# mount can still be busy here; detached, it goes when its last user does.
trap 'for m in noexec full; do umount --lazy "$work/$m" 2> /dev/null || true; done; rm -rf "$work"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }

# Runs the probe with tavin.jar (or the classes-only jar) in an empty
# directory; its report in $work/out, its standard error in $work/err.
probe() {
    which_jar=$1
    shift
    rm -rf "$work/cwd" "$work/tmp" "$work/planted-ran"
    mkdir "$work/cwd" "$work/tmp"
    code=0
    (cd "$work/cwd" && env -u LD_LIBRARY_PATH -u JAVA_TOOL_OPTIONS -u JDK_JAVA_OPTIONS \
        TAVIN_PLANTED_MARKER="$work/planted-ran" \
        "$java" -Xcheck:jni -Djava.io.tmpdir="$work/tmp" "$@" -cp "$which_jar:$probe" \
        org.orlet.probe.Probe > "$work/out" 2> "$work/err") || code=$?
}
show() { sed 's/^/    /' "$work/out" "$work/err"; }

mount --bind "$planted" "$jni"

echo "case: a planted libtavin.so in $jni, tavin.jar carries its own copy"
probe "$jar"
show
[ "$code" -eq 0 ] || fail "the probe failed ($code)"
grep -qx 'exit=7' "$work/out" || fail "the child's exit code"
mapped=$(grep '^mapped=' "$work/out" || true)
case "$mapped" in
    "mapped=$work/tmp/tavin-"*"/libtavin.so (deleted)") ;;
    *) fail "the mapped copy is not the extracted one: $mapped" ;;
esac
[ ! -e "$work/planted-ran" ] && ! grep -q 'planted libtavin ran' "$work/err" \
    || fail "the planted library ran"

echo "case (the control): the classes-only jar, which must look in $jni, meets the planted copy"
probe "$classes_jar"
show
[ "$code" -eq 3 ] || fail "the planted copy was not refused ($code)"
[ -e "$work/planted-ran" ] || fail "the planted copy did not run, so the case above shows nothing"
grep -q "java.library.path entry \"$jni\", $jni/libtavin.so: refused: it has no version entry" \
    "$work/out" || fail "the refusal does not name the planted copy"

# Lazily, for the same reason as the noexec mount: the control's JVM mapped
# the planted copy.
umount --lazy "$jni"

echo "case: the temporary directory is mounted noexec"
mkdir "$work/noexec"
mount -t tmpfs -o noexec,mode=1777 tmpfs "$work/noexec"
probe "$jar" -Dorg.orlet.jni.tmpdir="$work/noexec"
show
[ "$code" -eq 3 ] || fail "the copy on a noexec mount loaded ($code)"
grep -q "is on a file system mounted noexec, set -Dorg.orlet.jni.tmpdir to a directory" "$work/out" \
    || fail "no noexec hint"
grep -qx 'suppressed=java.lang.UnsatisfiedLinkError' "$work/out" || fail "the cause is not attached"
[ -z "$(ls -A "$work/noexec")" ] || fail "the extracted copy was left in $work/noexec"

echo "case: the temporary directory is full"
mkdir "$work/full"
mount -t tmpfs -o size=16k,mode=1777 tmpfs "$work/full"
probe "$jar" -Dorg.orlet.jni.tmpdir="$work/full"
show
[ "$code" -eq 3 ] || fail "a copy loaded from a full directory ($code)"
grep -q ": writing $work/full/tavin-[0-9]*/libtavin.so: No space left on device" "$work/out" \
    || fail "the full directory is not named"
[ -z "$(ls -A "$work/full")" ] || fail "the partial copy was left in $work/full"
exit $status
