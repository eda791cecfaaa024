#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# The terminal width through the library, read by a JVM of another
# architecture: the Java suite has no terminal, so this runs a small program
# on a pseudo-terminal COLUMNS wide and ROWS high (script(1), stty) and with
# standard output in a pipe, and checks it reads COLUMNS and -1.
#   check_width.sh <java command, quoted for sh>
set -eu
java=$1
columns=57
rows=23
# First off a terminal: the runner's 77 (no JVM, no emulator) ends this as skipped.
redirected=$(sh -c "exec $java" < /dev/null) || exit $?
echo "standard output in a pipe: $redirected"
out=$(script -qec "stty cols $columns rows $rows && exec $java" /dev/null < /dev/null | tr -d '\r')
echo "on a terminal of $columns columns and $rows rows: $out"
[ "$out" = "width: $columns" ] && [ "$redirected" = "width: -1" ]
