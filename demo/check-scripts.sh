#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# The shell in scripts, as psql runs it: each case a table of runs, each run's standard output
# and standard error compared byte for byte with what they must be; where H2 and PostgreSQL
# agree, that is what psql 15 printed (tests/psql holds its recordings and the commands that
# made them).
#   check-scripts.sh CASE LAUNCHER DIR
set -u
case=$1 launcher=$2 dir=$3
rm -rf "$dir" && mkdir -p "$dir/work" || exit 1
export JAVA_OPTS=-Xcheck:jni
recorded=$(dirname "$0")/tests/psql
work=$dir/work

failed=0
fail() {
    echo "FAIL ($case): $*"
    failed=1
}

# The lines a run must write on standard output (out) and standard error (err), and the lines
# it reads on standard input (give); none given: nothing.
out() { lines "$dir/expected" "$@"; }
err() { lines "$dir/expected_err" "$@"; }
give() { lines "$dir/in" "$@"; }
lines() {
    file=$1
    shift
    if [ $# -eq 0 ]; then : >"$file"; else printf '%s\n' "$@" >"$file"; fi
}
# run NAME STATUS ARGS...: the shell with ARGS in $work, then its status and both streams
# checked. out, err and give are used up by it.
run() {
    name=$1 want=$2
    shift 2
    for f in expected expected_err in; do [ -f "$dir/$f" ] || : >"$dir/$f"; done
    (cd "$work" && "$launcher" "$@") <"$dir/in" >"$dir/got" 2>"$dir/got_err"
    status=$?
    [ "$status" -eq "$want" ] || fail "$name: status $status, not $want"
    diff -u "$dir/expected" "$dir/got" >"$dir/diff" || fail "$name: standard output:
$(cat "$dir/diff")"
    diff -u "$dir/expected_err" "$dir/got_err" >"$dir/diff" || fail "$name: standard error:
$(cat "$dir/diff")"
    rm -f "$dir/expected" "$dir/expected_err" "$dir/in"
}
# What psql wrote for the run of tests/psql/record.sh named NAME, as the next run's due.
as_psql() {
    cp "$recorded/$1.out" "$dir/expected" && cp "$recorded/$1.err" "$dir/expected_err"
}
# A file of $work made of the lines given.
file() {
    name=$1
    shift
    lines "$work/$name" "$@"
}

tab=$(printf '\t')

case $case in
copy)
    # A short line or a blank one stores nothing: psql's error, with the line.
    table='CREATE LOCAL TEMPORARY TABLE t ("id" INT, "s" VARCHAR, "x" VARCHAR)'
    filled="$table; INSERT INTO t VALUES (1, NULL, 'x;y'), (2, 'a,b', 'tab' || CHR(9) || 'here')"
    file short.csv '1,first,x' '2'
    as_psql copy_short
    run 'a short line' 0 -qA -c "$table" -c "\\copy t from 'short.csv' csv" -c 'SELECT COUNT(*) AS "n" FROM t'
    file blank.csv '1,a,x' ''
    as_psql copy_blank
    run 'a blank line' 0 -qA -c "$table" -c "\\copy t from 'blank.csv' csv" -c 'SELECT COUNT(*) AS "n" FROM t'
    file long.txt "1${tab}a${tab}x${tab}more"
    out
    err 'ERROR:  extra data after last expected column' "CONTEXT:  COPY t, line 1: \"1${tab}a${tab}x${tab}more\""
    run 'a long line' 1 -q -c "$table" -c "\\copy t from 'long.txt'"
    # To standard output the rows come alone, as psql writes them (the file loads again), in
    # psql's text format unless told, with the options in both spellings, a 'to' in a query.
    as_psql copy_options
    run 'to stdout, text and options' 0 -q -c "$filled" -c '\copy t to stdout' -c '\copy t to stdout csv header' \
        -c "\\copy t to stdout with (delimiter ';', null 'NULL', format csv)" \
        -c "\\copy t to stdout delimiter ';' null 'NULL' csv" \
        -c "\\copy (SELECT * FROM t WHERE \"id\" = 1) to stdout (format text, delimiter '|', null 'N', header)" \
        -c "\\copy (SELECT 'a to b' AS \"to\") to stdout"
    # stdout is where results go (\o), pstdout the shell's own; a file gets COPY n.
    out 'pstdout'
    run 'stdout and pstdout' 0 -c '\o o.txt' -c "\\copy (SELECT 'a to b' AS \"to\") to stdout" \
        -c "\\copy (SELECT 'pstdout') to pstdout" -c "\\copy (SELECT 1 UNION SELECT 2) to 'f.txt'"
    printf '%s\n' 'a to b' 'COPY 2' | diff - "$work/o.txt" || fail "\\o got: $(cat "$work/o.txt")"
    printf '%s\n' 1 2 | diff - "$work/f.txt" || fail "to 'f.txt': $(cat "$work/f.txt")"
    [ -e "$work/pstdout" ] && fail "to pstdout made a file"
    # from stdin: a script's own lines up to \., or the shell's input for -c; pstdin: the input.
    file load.sql '\copy t from stdin' "5${tab}five${tab}\\N" '\.' 'SELECT COUNT(*) AS n FROM t;' \
        '\copy t from stdin csv' '6,six,' '\.' 'SELECT "id", "x" IS NULL AS n FROM t ORDER BY 1;'
    out '(0 rows affected)' 'COPY 1' ' N' '---' ' 1' '(1 row)' 'COPY 1' \
        ' id |  N' '----+------' '  5 | TRUE' '  6 | TRUE' '(2 rows)'
    run 'from stdin in a file' 0 -c "$table" -f load.sql
    give "7${tab}seven${tab}q"
    out '(0 rows affected)' 'COPY 1' '7,seven,q'
    run 'from stdin in -c' 0 -c "$table" -c '\copy t from stdin' -c '\copy t to stdout csv'
    file pstdin.sql '\copy t from pstdin csv'
    give '8,eight,q'
    out '(0 rows affected)' 'COPY 1' '8,eight,q'
    run 'from pstdin in a file' 0 -c "$table" -f pstdin.sql -c '\copy t to stdout csv'
    # Relative names follow \cd.
    mkdir -p "$work/sub"
    out '(0 rows affected)' '(2 rows affected)' 'COPY 2' 'COPY 2'
    run 'after \cd' 0 -c "$filled" -c '\cd sub' -c "\\copy t to 'rows.txt'" -c "\\copy t from 'rows.txt'"
    [ -s "$work/sub/rows.txt" ] || fail "\\copy after \\cd: no sub/rows.txt"
    [ -e "$work/rows.txt" ] && fail "\\copy after \\cd: rows.txt in the start directory"
    ;;
arguments)
    # Variables in a command's words: put in once, never read again for quotes; nothing inside
    # quotes; :'v' a literal, :"v" a name, :{?v} whether it is set.
    mkdir "$work/it's"
    as_psql arguments
    run 'variables in words' 0 -c "\\set v 'it''s'" -c '\echo :v' -c "\\echo ':v'" -c "\\echo :'v'" -c '\echo :"v"' \
        -c '\echo "a  b" c' -c '\echo -n no-newline' -c '\echo x :{?v} :{?nope}' -c '\setenv X :v' \
        -c '\! echo "[$X]"' -c '\echo :nope' -c "\\set d 'it''s'" -c '\cd :d' -c '\! basename "$PWD"'
    ;;
encoding)
    # A byte that is not UTF-8 fails its statement alone, with its line, as PostgreSQL refuses
    # it; the statements around it run, from a file and from standard input alike.
    printf 'SELECT 1 AS "a";\nSELECT '"'x\\377y'"' AS "b";\nSELECT 2 AS "c";\nSELECT '"'x\\303(y'"' AS "d";\n' >"$work/bad.sql"
    out ' a' '---' ' 1' '(1 row)' ' c' '---' ' 2' '(1 row)'
    err 'tavin:bad.sql:2: ERROR:  invalid byte sequence for encoding "UTF8": 0xff' \
        'tavin:bad.sql:4: ERROR:  invalid byte sequence for encoding "UTF8": 0xc3 0x28'
    run '-f FILE' 0 -f bad.sql
    cp "$work/bad.sql" "$dir/in"
    out ' a' '---' ' 1' '(1 row)' ' c' '---' ' 2' '(1 row)'
    err 'ERROR:  invalid byte sequence for encoding "UTF8": 0xff' \
        'ERROR:  invalid byte sequence for encoding "UTF8": 0xc3 0x28'
    run 'standard input' 0
    out ' a' '---' ' 1' '(1 row)'
    err 'tavin:bad.sql:2: ERROR:  invalid byte sequence for encoding "UTF8": 0xff'
    run 'ON_ERROR_STOP' 3 -v ON_ERROR_STOP=1 -f bad.sql
    ;;
transactions)
    # AUTOCOMMIT off: a transaction that ROLLBACK undoes, COMMIT keeps and the end of the
    # shell undoes; after an error the rest of it is refused until it ends, unless
    # ON_ERROR_ROLLBACK.
    count='SELECT COUNT(*) AS "n" FROM orders'
    out '(30000 rows affected)' '(0 rows affected)' '   n' '-------' ' 30000' '(1 row)'
    run 'ROLLBACK undoes' 0 -c '\set AUTOCOMMIT off' -c 'DELETE FROM orders' -c 'ROLLBACK' -c "$count"
    out '(1 row affected)' '(0 rows affected)' '(0 rows affected)' '   n' '-------' ' 29999' '(1 row)'
    run 'COMMIT keeps' 0 -c '\set AUTOCOMMIT off' -c 'DELETE FROM orders WHERE id = 1' -c 'COMMIT' -c 'ROLLBACK' -c "$count"
    "$launcher" --db "$work/kept" -c '\set AUTOCOMMIT off' -c 'DELETE FROM orders' >/dev/null 2>&1 </dev/null
    out '   n' '-------' ' 30000' '(1 row)'
    run 'the end undoes' 0 --db "$work/kept" -c "$count"
    file aborted.sql '\set AUTOCOMMIT off' 'DELETE FROM orders WHERE id = 1;' 'SELECT nosuch;' \
        'DELETE FROM orders WHERE id = 2;' 'COMMIT;' "$count;"
    out '(1 row affected)' '(0 rows affected)' '   n' '-------' ' 30000' '(1 row)'
    err 'tavin:aborted.sql:3: ERROR:  Column "NOSUCH" not found' \
        'tavin:aborted.sql:4: ERROR:  current transaction is aborted, commands ignored until end of transaction block'
    run 'aborted' 0 -f aborted.sql
    out '(1 row affected)' '(1 row affected)' '(0 rows affected)' '   n' '-------' ' 29998' '(1 row)'
    err 'tavin:aborted.sql:3: ERROR:  Column "NOSUCH" not found'
    run 'ON_ERROR_ROLLBACK' 0 -v ON_ERROR_ROLLBACK=on -f aborted.sql
    out ':AUTOCOMMIT'
    err 'ERROR: unrecognized value "maybe" for "AUTOCOMMIT": Boolean expected'
    run 'not a boolean' 0 -c '\set AUTOCOMMIT maybe' -c '\echo :AUTOCOMMIT'
    ;;
options)
    # -h is psql's host (a server that is not there fails as psql's does), help is -? and
    # --help; --db names a file and nothing more, and a file that was there gets no sample
    # tables.
    "$launcher" -h 127.0.0.1 -p 1 >"$dir/got" 2>&1 </dev/null
    [ $? -eq 2 ] && [ "$(head -n 1 "$dir/got")" = 'tavin: error: connection to server at "127.0.0.1", port 1 failed: Connection refused' ] ||
        fail "-h: $(cat "$dir/got")"
    "$launcher" '-?' </dev/null | grep -q '^usage: tavin-demo' || fail "-? is not help"
    "$launcher" --db "$work/x;MODE=PostgreSQL" -c 'SELECT 1' >"$dir/got" 2>&1 </dev/null
    [ $? -eq 2 ] && grep -qF "a file name with ';' cannot be opened" "$dir/got" || fail "--db with ';': $(cat "$dir/got")"
    ls "$work" | grep -q '^x' && fail "--db with ';' made a file: $(ls "$work")"
    "$launcher" --db "$work/own" -c 'DROP TABLE orders; DROP TABLE customers; CREATE TABLE mine (i INT)' >/dev/null 2>&1 </dev/null
    out ' TABLE_NAME' '------------' ' MINE' '(1 row)'
    run 'an existing file' 0 --db "$work/own" -c "SELECT TABLE_NAME FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_SCHEMA = 'PUBLIC'"
    # The start-up file runs first, unless -X; $TAVINRC names another.
    mkdir -p "$work/home"
    printf '\\set from_rc home\n' >"$work/home/.tavinrc"
    printf '\\set from_rc named\n' >"$work/named_rc"
    plain_opts=$JAVA_OPTS
    export JAVA_OPTS="$plain_opts -Duser.home=$work/home"
    out 'home'
    run '~/.tavinrc' 0 -c '\echo :from_rc'
    out ':from_rc'
    run '-X' 0 -X -c '\echo :from_rc'
    out 'named'
    TAVINRC=$work/named_rc run '$TAVINRC' 0 -c '\echo :from_rc'
    JAVA_OPTS=$plain_opts
    # \errverbose: the last error again, with its SQLSTATE.
    out 'There is no previous error.'
    err 'ERROR:  Column "NOSUCH" not found' 'ERROR:  42S22: Column "NOSUCH" not found'
    run '\errverbose' 0 -c '\errverbose' -c 'SELECT nosuch' -c '\errverbose'
    # -f - and -f of a pipe run each statement as its line comes, before the input ends.
    for how in '-f -' "-f $dir/fifo" 'standard input'; do
        rm -f "$dir/fifo" && mkfifo "$dir/fifo"
        case $how in
        'standard input') "$launcher" <"$dir/fifo" >"$dir/stream" 2>&1 & ;;
        '-f -') "$launcher" -f - <"$dir/fifo" >"$dir/stream" 2>&1 & ;;
        *) "$launcher" -f "$dir/fifo" </dev/null >"$dir/stream" 2>&1 & ;;
        esac
        pid=$!
        exec 3>"$dir/fifo"
        echo 'SELECT 1 AS "first";' >&3
        # The limit only ends a hung run; the first result must come while the input is open.
        tries=0
        until grep -q '(1 row)' "$dir/stream"; do
            tries=$((tries + 1))
            [ $tries -ge 2400 ] && break
            sleep 0.05
        done
        grep -q '(1 row)' "$dir/stream" || fail "$how: nothing ran before the input ended"
        echo 'SELECT 2 AS "second";' >&3
        exec 3>&-
        wait $pid
        grep -q 'second' "$dir/stream" || fail "$how: the second statement did not run: $(cat "$dir/stream")"
    done
    ;;
bare)
    # What scripts read: unaligned, CSV, rows only, separators, records, byte for byte as psql's.
    q="SELECT 1 AS \"a\", 'x,y' AS \"b\", '' AS \"c\", NULL AS \"d\", 'q\"q' AS \"e\", 'two'||CHR(10)||'lines' AS \"f\" UNION ALL SELECT 2, 'z', 'w', 'n', 'm', 'o'"
    as_psql bare_A
    run '-A' 0 -A -c "$q"
    as_psql bare_At
    run '-At' 0 -At -c "$q"
    as_psql bare_csv
    run '--csv' 0 --csv -c "$q"
    as_psql bare_csv_t
    run '--csv -t' 0 --csv -t -c "$q"
    as_psql bare_separators
    run '-F -R' 0 -A -F ';' -R '#' -c "$q"
    as_psql bare_records
    run '-At -x' 0 -At -x -c "$q"
    as_psql bare_csv_records
    run '--csv -x' 0 --csv -x -c "$q"
    as_psql bare_commands
    run '\a \t \pset' 0 -q -c '\a' -c "$q" -c '\t' -c "$q" -c '\pset format csv' -c '\pset null (null)' -c "$q" \
        -c '\a' -c '\a' -c '\pset footer off' -c '\t off' -c "\\pset fieldsep ' : '" -c "$q"
    # The long spellings, joined flags and a value joined to its letter.
    as_psql bare_At
    run '--no-align --tuples-only' 0 --no-align --tuples-only --command="$q"
    as_psql bare_separators
    run '-AF;' 0 -AF';' --record-separator='#' -c "$q"
    # The messages, unless -q; what is refused.
    out 'Output format is unaligned.' 'Tuples only is on.' 'Field separator is ";".' 'Record separator is <newline>.' \
        'Default footer is off.' 'Output format is csv.'
    err 'ERROR: \pset: unknown option: nosuch' 'ERROR: \pset: allowed formats are aligned, csv, unaligned, wrapped'
    run 'messages' 1 -c '\a' -c '\t on' -c "\\pset fieldsep ';'" -c "\\pset recordsep '\\n'" -c '\pset footer off' \
        -c '\pset format c' -c '\pset nosuch' -c '\pset format bad'
    ;;
gset)
    # \gset: the one row into variables, as psql's (standard output byte for byte); the
    # refusals in the shell's words.
    printf '%s\n' '\set b x' 'SELECT 1 AS "a", NULL AS "b", '"'it''s'"' AS "c" \gset p_' '\echo :p_a :p_b :p_c :b' \
        'SELECT 1 AS "b", NULL AS "a" \gset' '\echo :a :b' 'SELECT 1 AS "n" WHERE 1 = 0 \gset' \
        'SELECT 1 AS "n" UNION ALL SELECT 2 \gset' 'SELECT 5 AS "n"' '\gset' '\echo :n' >"$work/gset.sql"
    cp "$recorded/gset.out" "$dir/expected"
    err 'tavin:gset.sql:6: ERROR: no rows returned for \gset' 'tavin:gset.sql:7: ERROR: more than one row returned for \gset'
    run '\gset' 0 -q -f gset.sql
    ;;
conditionals)
    # \if blocks as psql runs them (standard output byte for byte): nested, a branch not
    # chosen runs nothing, not even \set; psql's booleans; the refusals in the shell's words.
    cp "$recorded/if.sql" "$work/if.sql"
    cp "$recorded/if.out" "$dir/expected"
    err 'tavin:if.sql:26: ERROR: unrecognized value "maybe" for "\if expression": Boolean expected' \
        'tavin:if.sql:29: ERROR: \else: no matching \if' 'tavin:if.sql:30: ERROR: \endif: no matching \if' \
        'tavin:if.sql:33: ERROR: \elif: cannot occur after \else' 'tavin:if.sql:34: ERROR: \else: cannot occur after \else' \
        'tavin:if.sql:36: ERROR: reached EOF without finding closing \endif(s)'
    run 'blocks' 0 -A -q -f if.sql
    # Each -c has blocks of its own, as in psql; ON_ERROR_STOP ends a file at an open block.
    out 'in'
    err 'ERROR: \endif: no matching \if'
    run '-c' 1 -c '\if true' -c '\echo in' -c '\endif'
    printf '\\if true\n\\echo open\n' >"$work/open.sql"
    out 'open'
    err 'tavin:open.sql:2: ERROR: reached EOF without finding closing \endif(s)'
    run 'ON_ERROR_STOP' 3 -v ON_ERROR_STOP=1 -f open.sql -c '\echo not-run'
    ;;
describe)
    # \d and its kin with psql's patterns: * and ? outside quotes, names in H2's upper case
    # unless quoted, schema.name; + adds the descriptions.
    setup='CREATE VIEW big_orders AS SELECT * FROM orders; CREATE SCHEMA s2; CREATE TABLE s2."My t" ("a" INT NOT NULL DEFAULT 7)'
    out '     List of relations' ' Schema |   Name    | Type' '--------+-----------+-------' \
        ' PUBLIC | CUSTOMERS | table' ' PUBLIC | ORDERS    | table' ' S2     | My t      | table' '(3 rows)' \
        '    List of relations' ' Schema |  Name  | Type' '--------+--------+-------' ' PUBLIC | ORDERS | table' '(1 row)' \
        '     List of relations' ' Schema |    Name    | Type' '--------+------------+------' ' PUBLIC | BIG_ORDERS | view' '(1 row)' \
        'List of schemas' '  Name' '--------' ' PUBLIC' ' S2' '(2 rows)' \
        '                   Table "S2.My t"' ' Column |  Type   | Nullable | Default | Description' \
        '--------+---------+----------+---------+-------------' ' a      | INTEGER | not null | 7       |' '(1 row)'
    err 'ERROR: Did not find any relation named "nosuch*".'
    run 'patterns' 1 -q -c "$setup" -c '\dt' -c '\dt ord?rs' -c '\dv *orders' -c '\dn' -c '\d+ s2."My t"' -c '\d nosuch*'
    out '                Table "PUBLIC.CUSTOMERS"' '  Column   |          Type          | Nullable | Default' \
        '-----------+------------------------+----------+---------' ' ID        | INTEGER                | not null |' \
        ' NAME      | CHARACTER VARYING(40)  | not null |' ' CITY      | CHARACTER VARYING(40)  | not null |' \
        ' EMAIL     | CHARACTER VARYING(80)  | not null |' ' ADDRESS   | CHARACTER VARYING(100) | not null |' \
        ' SIGNED_UP | DATE                   | not null |' ' NOTES     | CHARACTER VARYING(200) |          |' '(7 rows)' \
        '            Table "S2.My t"' ' Column |  Type   | Nullable | Default' '--------+---------+----------+---------' \
        ' a      | INTEGER | not null | 7' '(1 row)'
    run 'every match' 0 -q -c "$setup" -c '\d cu*' -c '\d s2.*'
    ;;
*)
    echo "check-scripts.sh: no case $case"
    exit 2
    ;;
esac
[ "$failed" -eq 0 ] && echo "scripts ($case): passed"
exit "$failed"
