#!/bin/sh
# The terminal width through the library, read by the arm64 JVM: the Java
# suite has no terminal, so this runs a small program on a pseudo-terminal
# COLUMNS wide and ROWS high (script(1), stty), then with standard output in
# a file, and checks it reads COLUMNS and then -1.
#   check_width.sh <java command, quoted for sh>
set -eu
java=$1
columns=57
rows=23
out=$(script -qec "stty cols $columns rows $rows && exec $java" /dev/null < /dev/null | tr -d '\r')
echo "on a terminal of $columns columns and $rows rows: $out"
redirected=$(sh -c "exec $java" < /dev/null)
echo "standard output in a pipe: $redirected"
[ "$out" = "width: $columns" ] && [ "$redirected" = "width: -1" ]
