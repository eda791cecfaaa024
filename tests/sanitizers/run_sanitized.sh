#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Runs a suite against a sanitized build of the library and fails on any
# sanitizer report, from whichever process of the run it came.
#
#   run_sanitized.sh java   LOG_DIR COMMAND...    one JVM running the command
#   run_sanitized.sh native LOG_DIR TEST_BINARY   each gtest in its own process
#
# Reports go to LOG_DIR through the sanitizers' log_path, so that one raised
# in a child whose output a test swallows (a scenario, a launched program)
# still fails the run.
set -u
mode=$1 log_dir=$2
shift 2

rm -rf "$log_dir"
mkdir -p "$log_dir"
ASAN_OPTIONS="${ASAN_OPTIONS:-}:log_path=$log_dir/asan"
UBSAN_OPTIONS="${UBSAN_OPTIONS:-}:log_path=$log_dir/ubsan"
export ASAN_OPTIONS UBSAN_OPTIONS

status=0
case $mode in
java)
    "$@" || status=$?
    ;;
native)
    binary=$1
    list=$log_dir/../native-tests
    # "Suite." heads a group, "  Name" (maybe with a "# GetParam()" note) follows.
    "$binary" --gtest_list_tests | awk '
        /^[^ ]/ { suite = $1; next }
        /^  /   { print suite $1 }' > "$list" || status=1
    total=$(wc -l < "$list")
    failed=$log_dir/../native-failed
    : > "$failed"
    jobs=$(nproc 2>/dev/null || echo 2)
    # One process per test, as CTest runs the plain suite; their output is kept
    # and shown for the tests that fail.
    export binary failed
    xargs -P "$jobs" -I{} sh -c '
        out=$(timeout 300 "$binary" --gtest_filter="$1" 2>&1)
        rc=$?
        if [ $rc -ne 0 ] || printf "%s" "$out" | grep -q "WARNING in native method"; then
            printf "%s\n" "$1" >> "$failed"
            printf "==== %s (exit %s)\n%s\n" "$1" "$rc" "$out"
        fi' sh {} < "$list"
    nfailed=$(wc -l < "$failed")
    echo "$((total - nfailed)) passed, $nfailed failed"
    [ "$nfailed" -eq 0 ] || status=1
    ;;
*)
    echo "unknown mode $mode" >&2
    exit 2
    ;;
esac

reports=$(find "$log_dir" -type f | sort)
if [ -n "$reports" ]; then
    for r in $reports; do
        echo "==== sanitizer report $r"
        cat "$r"
    done
    status=1
fi
exit $status
