#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# The shell on a PostgreSQL server of the test's own, beside psql on the same server: each run
# of psql and of the shell with the same arguments and input, both streams compared byte for
# byte. psql names itself before an error from a file (psql:FILE:LINE:) where the shell names
# itself (tavin:FILE:LINE:): that one word is the only change made to psql's output.
#   check-postgres.sh CASE LAUNCHER DIR
set -u
case=$1 launcher=$2 dir=$3
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$dir" && mkdir -p "$dir/work" "$dir/home" || exit 1
export JAVA_OPTS=-Xcheck:jni
work=$dir/work
# Neither reads the user's own files: start-up files, password file, history.
export HOME=$dir/home
export TAVIN_HISTORY=$dir/tavin_history
export PSQL_HISTORY=$dir/psql_history
unset PGHOST PGPORT PGUSER PGDATABASE PGPASSWORD PGPASSFILE PGSERVICE PGOPTIONS PSQLRC TAVINRC
export LC_ALL=C.UTF-8

. "$here/postgres-server.sh"
pg_start
started=$?
[ "$started" -eq 0 ] || exit "$started"
# Every run reaches the server by these unless a check says otherwise.
export PGHOST=127.0.0.1 PGPORT=$PG_PORT PGUSER=$PG_USER PGPASSWORD=$PG_PASSWORD PGDATABASE=postgres

failed=0
# A failure in a subshell (the runs with an environment of their own) counts too.
fail() {
    echo "FAIL ($case): $*"
    failed=1
    : >"$dir/failed"
}

# both NAME ARGS...: psql -X and the shell -X with ARGS in $work, standard input from $dir/in
# (empty unless given), their statuses and both streams compared.
both() {
    name=$1
    shift
    run_both "$@"
    same "$name" ''
}
# run_both ARGS...: the two runs of both, not yet compared.
run_both() {
    [ -f "$dir/in" ] || : >"$dir/in"
    (cd "$work" && psql -X "$@") <"$dir/in" >"$dir/psql.out" 2>"$dir/psql.err"
    psql_status=$?
    (cd "$work" && "$launcher" -X "$@") <"$dir/in" >"$dir/got.out" 2>"$dir/got.err"
    status=$?
    rm -f "$dir/in"
}

# same NAME DATABASE: psql's run (psql.out, psql.err, psql_status) and the shell's (got.out,
# got.err, status) alike, psql: read as tavin:, and DATABASE_psql and DATABASE_shell, the names
# of the databases each ran in, as DATABASE_db.
same() {
    database=${2:-no database of its own}
    name=$(printf '%s' "$1" | tr -c 'A-Za-z0-9_-' '_')
    sed "s/${database}_psql/${database}_db/g" "$dir/psql.out" >"$dir/$name.psql.out"
    sed "s/${database}_psql/${database}_db/g; s/^psql:/tavin:/" "$dir/psql.err" >"$dir/$name.psql.err"
    sed "s/${database}_shell/${database}_db/g" "$dir/got.out" >"$dir/$name.got.out"
    sed "s/${database}_shell/${database}_db/g" "$dir/got.err" >"$dir/$name.got.err"
    [ "$status" -eq "$psql_status" ] || fail "$name: status $status, psql's $psql_status"
    diff -u "$dir/$name.psql.out" "$dir/$name.got.out" >"$dir/diff" || fail "$name: standard output:
$(cat "$dir/diff")"
    diff -u "$dir/$name.psql.err" "$dir/$name.got.err" >"$dir/diff" || fail "$name: standard error:
$(cat "$dir/diff")"
}

# shell NAME STATUS ARGS...: the shell alone; its output is then in $dir/got.out and .err.
shell() {
    name=$1 want=$2
    shift 2
    (cd "$work" && "$launcher" -X "$@") </dev/null >"$dir/got.out" 2>"$dir/got.err"
    status=$?
    [ "$status" -eq "$want" ] || fail "$name: status $status, not $want: $(cat "$dir/got.err")"
}

psql_quiet() { psql -X -q -v ON_ERROR_STOP=1 "$@" >/dev/null || fail "psql $*"; }

case $case in
connect)
    # The ways of naming the server, each as psql takes it.
    both 'PG* variables' -c '\conninfo'
    (
        unset PGHOST PGPORT PGUSER PGDATABASE
        both 'a URL' "postgresql://$PG_USER@127.0.0.1:$PG_PORT/postgres" -c '\conninfo' -c 'SELECT 1 AS one'
        both '-h -p -U -d' -h 127.0.0.1 -p "$PG_PORT" -U "$PG_USER" -d postgres -c '\conninfo'
        both 'database and user as arguments' -h localhost -p "$PG_PORT" postgres "$PG_USER" -c '\conninfo'
        both 'a URL given as -d' -d "postgres://127.0.0.1:$PG_PORT/postgres?user=$PG_USER" -c '\conninfo'
        # A jdbc: URL goes to the driver as it is.
        shell 'a jdbc: URL' 0 "jdbc:postgresql://127.0.0.1:$PG_PORT/postgres?user=$PG_USER" -c '\conninfo'
        [ "$(cat "$dir/got.out")" = "You are connected to database \"postgres\" as user \"$PG_USER\" on host \"127.0.0.1\" at port \"$PG_PORT\"." ] ||
            fail "jdbc: URL: $(cat "$dir/got.out" "$dir/got.err")"
    )
    # The password file: used when it is the owner's alone, passed over with libpq's warning
    # otherwise.
    (
        unset PGPASSWORD
        printf '# comment\n127.0.0.1:%s:*:nobody:wrong\n*:%s:*:%s:%s\n' "$PG_PORT" "$PG_PORT" "$PG_USER" \
            "$PG_PASSWORD" >"$HOME/.pgpass"
        chmod 600 "$HOME/.pgpass"
        both '~/.pgpass' -c 'SELECT current_user'
        PGPASSFILE=$HOME/.pgpass both 'PGPASSFILE' -c 'SELECT 2 AS two'
        chmod 644 "$HOME/.pgpass"
        shell '~/.pgpass that others may read' 2 -c 'SELECT 1'
        first=$(head -n 1 "$dir/got.err")
        [ "$first" = "WARNING: password file \"$HOME/.pgpass\" has group or world access; permissions should be u=rw (0600) or less" ] ||
            fail "~/.pgpass 0644: $(cat "$dir/got.err")"
        psql -X -c 'SELECT 1' </dev/null 2>&1 | grep -qF "$first" || fail "psql does not warn so"
        rm -f "$HOME/.pgpass"
    )
    # Failures, said as psql says them.
    PGPASSWORD=not-the-password both 'a wrong password' -c 'SELECT 1'
    both 'nobody listening' -p 1 -c 'SELECT 1'
    shell 'a password in the URL' 2 "postgresql://$PG_USER:$PG_PASSWORD@127.0.0.1:$PG_PORT/postgres" -c 'SELECT 1'
    grep -qF 'a password in the URL is not taken' "$dir/got.err" || fail "URL password: $(cat "$dir/got.err")"
    grep -qF "$PG_PASSWORD" "$dir/got.err" && fail "the URL's password was repeated"
    # \c, as psql: each word or - for the same, the old connection kept when the new fails.
    psql_quiet -c 'CREATE DATABASE other' -c "CREATE ROLE reader LOGIN PASSWORD '$PG_PASSWORD'"
    both '\c' -c '\c other' -c '\conninfo' -c 'SELECT current_database()' -c '\c - reader' \
        -c 'SELECT current_user' -c '\c postgres - localhost' -c '\conninfo' -c '\c - - - -'
    shell '\c that fails' 0 -c '\c nosuch' -c 'SELECT current_database()'
    grep -qF 'database "nosuch" does not exist' "$dir/got.err" && grep -qF 'Previous connection kept' "$dir/got.err" &&
        grep -qF ' postgres' "$dir/got.out" || fail "\\c nosuch: $(cat "$dir/got.out" "$dir/got.err")"
    # \timing: psql's line, the figure aside.
    run_both -c '\timing on' -c 'SELECT 1 AS one' -c 'CREATE TEMP TABLE timed (i int)' -c '\timing off' -c 'SELECT 2 AS two'
    for f in psql.out got.out; do
        sed -i 's/^Time: [0-9][0-9]*\.[0-9][0-9][0-9] ms$/Time: N ms/' "$dir/$f"
    done
    [ "$(grep -c '^Time: N ms$' "$dir/got.out")" -eq 2 ] || fail "\timing: $(cat "$dir/got.out")"
    same '\timing' ''
    # The lists of the server as a whole: one database for both.
    both '\l and \du' -c '\l' -c '\du' -c '\du nosuch' -c '\l other'
    # The differences that docs/shell.md lists, each as it is.
    shell '\d+ is \d' 0 -c 'CREATE TABLE plus (i int PRIMARY KEY)' -c '\d plus' -c '\dt+ plus' -c '\d+ plus' -c '\dt plus' -c 'DROP TABLE plus'
    awk '/^DROP TABLE/ { next } /^CREATE TABLE/ { next } { print }' "$dir/got.out" >"$dir/plus"
    sed -n '/Table "public.plus"/,/^$/p' "$dir/plus" >"$dir/plus.d"
    [ "$(grep -c 'Table "public.plus"' "$dir/plus")" -eq 2 ] && [ "$(grep -c 'List of relations' "$dir/plus")" -eq 2 ] ||
        fail "\d+ on a server: $(cat "$dir/got.out")"
    shell '-c cut into statements' 0 -c 'SELECT 1 AS a; SELECT 2 AS b'
    grep -qx ' a ' "$dir/got.out" && grep -qx ' b ' "$dir/got.out" || fail "-c with two statements: $(cat "$dir/got.out")"
    # With nothing that names a server, H2 as ever.
    (
        unset PGHOST PGPORT PGUSER PGDATABASE PGPASSWORD
        shell 'no server named' 0 -c 'SELECT COUNT(*) > 0 AS "h2" FROM customers'
        grep -q 'TRUE' "$dir/got.out" || fail "H2: $(cat "$dir/got.out" "$dir/got.err")"
        shell '\conninfo on H2' 1 -c '\conninfo'
        grep -qF '\conninfo: not connected to a PostgreSQL server' "$dir/got.err" || fail "\\conninfo on H2: $(cat "$dir/got.err")"
    )
    ;;
corpus)
    # Each script of tests/postgres on a database of its own, by psql and then by the shell.
    for script in "$here"/tests/postgres/*.sql; do
        base=$(basename "$script" .sql)
        for database in "${base}_psql" "${base}_shell"; do
            psql_quiet -c "CREATE DATABASE $database"
        done
        cp "$script" "$work/$base.sql"
        (cd "$work" && PGDATABASE=${base}_psql psql -X -f "$base.sql") </dev/null >"$dir/psql.out" 2>"$dir/psql.err"
        psql_status=$?
        (cd "$work" && PGDATABASE=${base}_shell "$launcher" -X -f "$base.sql") </dev/null >"$dir/got.out" 2>"$dir/got.err"
        status=$?
        # The database's name is the one thing that differs between the two runs.
        same "$base" "$base"
        [ -f "$dir/failed" ] || echo "$base: $(grep -c '^[^-]' "$script") statements and commands, psql's output byte for byte"
    done
    ;;
*)
    echo "unknown case $case"
    exit 2
    ;;
esac
[ -f "$dir/failed" ] && failed=1
[ "$failed" -eq 0 ] && echo "postgres ($case): passed"
exit "$failed"
