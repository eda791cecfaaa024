#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Runs the java command lines of the README's "Using it from Java" that it
# gives for one Java release, as written, in a directory holding tavin.jar
# and shell.jar (the README's my.Shell, also the module my.shell), with
# "java" replaced by the launcher of a JVM of that release. Each line must
# start the program natively and take its exit code, with no warning.
#   check_readme_java.sh <README.md> <tavin.jar> <shell.jar> <release> <launcher...>
# <release> picks the README's group: 11 for its Java 11 lines, 17 for those
# of Java 17 and later. The launcher exits with 77 (skipped) when the JVM is missing.
set -eu
readme=$1
tavin=$2
shell=$3
release=$4
shift 4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$tavin" "$work/tavin.jar"
cp "$shell" "$work/shell.jar"

# The indented block's comment lines name the release of the lines below them.
awk -v want="$release" '
    /^    # Java 17 and later/ { group = 17; next }
    /^    # Java 11/ { group = 11; next }
    /^    java / { if (group == want) { sub(/ +#.*$/, ""); sub(/^    java /, ""); print } ; next }
    /^[^ ]/ { group = "" }
' "$readme" > "$work/lines"
[ -s "$work/lines" ] || { echo "FAIL: the README has no java line for Java $release"; exit 1; }
status=0
while IFS= read -r line; do
    echo "java $line"
    # shellcheck disable=SC2086
    out=$(cd "$work" && "$@" $line 2>&1) || {
        rc=$?
        [ $rc -eq 77 ] && { echo "$out"; exit 77; }
        echo "$out"; echo "FAIL: exit status $rc"; status=1; continue
    }
    echo "  $out"
    [ "$out" = "native=true exit=3" ] || { echo "FAIL: not what the line should print"; status=1; }
done < "$work/lines"
exit $status
