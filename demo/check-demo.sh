#!/bin/sh
# Runs the demo with -Xcheck:jni and checks what it printed.
#   check-demo.sh redirected LAUNCHER DIR   standard output to a file: 80 columns, /bin/cat
#   check-demo.sh terminal LAUNCHER DIR     on a pseudo-terminal 60 columns wide: 60 columns, less
set -u
mode=$1 launcher=$2 dir=$3
rm -rf "$dir" && mkdir -p "$dir" || exit 1
out=$dir/out err=$dir/err text=$dir/text

case $mode in
redirected)
    width=80
    first="terminal width: none (standard output is not a terminal), using 80 columns"
    row5="  5 | Donald Backus  | Los Angeles | 2024-02-28 | 2274.45 | USB-C cable"
    last='^pager /bin/cat: exit code 0$'
    JAVA_OPTS=-Xcheck:jni "$launcher" >"$out" 2>"$err" </dev/null
    status=$?
    ;;
terminal)
    width=60
    first="terminal width: 60 columns"
    row5="  5 | Donald ~ | Los Ang~ | 2024-02-~ | 2274.45 | USB-C ca~"
    last='^pager /.*/less: exit code 0$'
    # The page fits 40 rows, so less -F shows it and quits without a key.
    script -qec "stty cols $width rows 40 && TERM=xterm JAVA_OPTS=-Xcheck:jni exec '$launcher'" /dev/null \
        >"$out" 2>"$err" </dev/null
    status=$?
    ;;
*)
    echo "unknown mode $mode" >&2
    exit 2
    ;;
esac

# A terminal's output has CR LF line ends and less's escape sequences.
esc=$(printf '\033')
cr=$(printf '\r')
sed -e "s/$esc\[[0-9;?]*[A-Za-z]//g" -e "s/$esc[=>]//g" -e "s/$cr//g" "$out" >"$text"

failed=0
fail() {
    echo "FAIL ($mode): $*"
    failed=1
}

[ "$status" -eq 0 ] || fail "exit status $status"
[ -s "$err" ] && fail "standard error is not empty: $(cat "$err")"
grep -q 'WARNING' "$text" && fail "a warning on standard output: $(grep WARNING "$text")"
[ "$(sed -n 1p "$text")" = "$first" ] || fail "first line: '$(sed -n 1p "$text")'"
grep -qxF "tavin> SELECT * FROM customers ORDER BY id;" "$text" || fail "no query line"
grep -qxF "$row5" "$text" || fail "row 5 is not '$row5'"
[ "$(grep -c '^ *[0-9][0-9]* | ' "$text")" -eq 14 ] || fail "not 14 rows"
grep -qxF "(14 rows)" "$text" || fail "no row count"
tail -n 1 "$text" | grep -q "$last" || fail "last line: '$(tail -n 1 "$text")'"

# The table's rule spans exactly the width, and no table line is wider.
rule=$(grep -E '^-[-+]*-$' "$text")
[ "${#rule}" -eq "$width" ] || fail "rule is ${#rule} columns wide, not $width: '$rule'"
awk -v w="$width" '/^ (id|[ 0-9]*[0-9]) \| / && length($0) > w { print; bad = 1 } END { exit bad }' "$text" ||
    fail "table lines wider than $width"

if [ "$failed" -ne 0 ]; then
    echo "--- output ---"
    cat "$text"
    exit 1
fi
echo "demo ($mode): $width columns, 14 rows, $(tail -n 1 "$text")"
