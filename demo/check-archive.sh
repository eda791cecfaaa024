#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# The shell's class-data archive still serves after tavin.jar alone is built
# again, as a benchmark does: the JVM checks every jar of the class path
# against the time and size it had when the archive was made, and passes over
# an archive that does not match without a word (the launcher turns the word
# off). A control run with a fresh copy of tavin.jar, of the same bytes but a
# new time, must be refused, so that the check is seen to be able to fail.
#   check-archive.sh <build dir> <launcher> <java> <archive> <class path> <jars stamp> <tavin.jar>
set -eu
build=$1 launcher=$2 java=$3 archive=$4 class_path=$5 stamp=$6 jar=$7
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }

# Whether the shell's own main class came out of the archive in the run whose
# class-loading log is FILE.
from_archive() { grep -q 'org\.orlet\.sqlshell\.SqlShell source: shared objects file' "$1"; }

[ -r "$archive" ] || { echo "FAIL: no archive $archive"; exit 1; }
before=$(stat -c %y "$jar")
# Without its stamp the jars' command runs again, as after any change to
# what goes into them.
rm -f "$stamp"
cmake --build "$build" --target tavin_jar >"$work/build.log" 2>&1 || {
    cat "$work/build.log"
    echo "FAIL: the build of tavin_jar failed"
    exit 1
}
[ -e "$stamp" ] || fail "the jars' command did not run again"
after=$(stat -c %y "$jar")
[ "$before" = "$after" ] || fail "tavin.jar made again to the same bytes got a new time ($before, then $after)"

JAVA_OPTS=-Xlog:class+load=info "$launcher" --db "$work/db" -c 'SELECT 1' </dev/null >"$work/shell.log" 2>&1 ||
    { cat "$work/shell.log"; fail "the shell failed"; }
from_archive "$work/shell.log" || fail "the shell's classes did not come from its archive after the rebuild"

# The control: the same bytes under a new time.
cp "$jar" "$work/tavin.jar"
copied_path=$(printf '%s' "$class_path" | sed "s#^$jar:#$work/tavin.jar:#")
[ "$copied_path" != "$class_path" ] || { echo "FAIL: tavin.jar is not first in $class_path"; exit 1; }
"$java" -XX:SharedArchiveFile="$archive" -Xlog:cds=off -Xlog:cds+dynamic=off -Xlog:class+load=info \
    -cp "$copied_path" org.orlet.sqlshell.SqlShell --db "$work/db2" -c 'SELECT 1' </dev/null >"$work/control.log" 2>&1 ||
    { cat "$work/control.log"; fail "the control run failed"; }
from_archive "$work/control.log" && fail "the archive served a class path whose tavin.jar has another time: the check above shows nothing"
[ "$status" -eq 0 ] && echo "the archive serves after tavin_jar is built again"
exit "$status"
