#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Records what psql 15 writes for the runs that check-scripts.sh holds the shell to: each
# NAME.out is a run's standard output, NAME.err its standard error, made by the line below
# that names it, with the same arguments as the shell's run.
#
#   PGHOST=SOCKET_DIRECTORY PGUSER=postgres sh record.sh
#
# The server was a PostgreSQL 15 of one's own, unprivileged, on a socket in a temporary
# directory:
#   initdb -D "$tmp/data" -U postgres -E UTF8 --locale=C.UTF-8
#   pg_ctl -D "$tmp/data" -o "-k $tmp/sock -c listen_addresses=''" start
set -eu
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/it's"
rec() {
    name=$1
    shift
    (cd "$work" && psql -X "$@") >"$here/$name.out" 2>"$here/$name.err" </dev/null || true
}

rec arguments -c "\\set v 'it''s'" -c '\echo :v' -c "\\echo ':v'" -c "\\echo :'v'" -c '\echo :"v"' \
    -c '\echo "a  b" c' -c '\echo -n no-newline' -c '\echo x :{?v} :{?nope}' -c '\setenv X :v' \
    -c '\! echo "[$X]"' -c '\echo :nope' -c "\\set d 'it''s'" -c '\cd :d' -c '\! basename "$PWD"'

# Bare output: the query's values are the same in H2 and PostgreSQL.
q="SELECT 1 AS \"a\", 'x,y' AS \"b\", '' AS \"c\", NULL AS \"d\", 'q\"q' AS \"e\", 'two'||CHR(10)||'lines' AS \"f\" UNION ALL SELECT 2, 'z', 'w', 'n', 'm', 'o'"
rec bare_A -A -c "$q"
rec bare_At -At -c "$q"
rec bare_csv --csv -c "$q"
rec bare_csv_t --csv -t -c "$q"
rec bare_separators -A -F ';' -R '#' -c "$q"
rec bare_records -At -x -c "$q"
rec bare_csv_records --csv -x -c "$q"
rec bare_commands -q -c '\a' -c "$q" -c '\t' -c "$q" -c '\pset format csv' -c '\pset null (null)' -c "$q" \
    -c '\a' -c '\a' -c '\pset footer off' -c '\t off' -c "\\pset fieldsep ' : '" -c "$q"

# \gset: a row into variables (a NULL unsets one), with a prefix, and the refusals.
gset_script() {
    printf '%s\n' '\set b x' 'SELECT 1 AS "a", NULL AS "b", '"'it''s'"' AS "c" \gset p_' '\echo :p_a :p_b :p_c :b' \
        'SELECT 1 AS "b", NULL AS "a" \gset' '\echo :a :b' 'SELECT 1 AS "n" WHERE 1 = 0 \gset' \
        'SELECT 1 AS "n" UNION ALL SELECT 2 \gset' 'SELECT 5 AS "n"' '\gset' '\echo :n'
}
gset_script >"$work/gset.sql"
rec gset -q -f gset.sql

# \if, \elif, \else, \endif: nesting, skipped branches, psql's booleans and the refusals.
cp "$here/if.sql" "$work/if.sql"
rec if -A -q -f if.sql

# \copy: a short line and a blank one store nothing; the text format and the options.
table='CREATE LOCAL TEMPORARY TABLE t ("id" INT, "s" VARCHAR, "x" VARCHAR)'
filled="$table; INSERT INTO t VALUES (1, NULL, 'x;y'), (2, 'a,b', 'tab' || CHR(9) || 'here')"
printf '1,first,x\n2\n' >"$work/short.csv"
printf '1,a,x\n\n' >"$work/blank.csv"
rec copy_short -qA -c "$table" -c "\\copy t from 'short.csv' csv" -c 'SELECT COUNT(*) AS "n" FROM t'
rec copy_blank -qA -c "$table" -c "\\copy t from 'blank.csv' csv" -c 'SELECT COUNT(*) AS "n" FROM t'
rec copy_options -q -c "$filled" -c '\copy t to stdout' -c '\copy t to stdout csv header' \
    -c "\\copy t to stdout with (delimiter ';', null 'NULL', format csv)" \
    -c "\\copy t to stdout delimiter ';' null 'NULL' csv" \
    -c "\\copy (SELECT * FROM t WHERE \"id\" = 1) to stdout (format text, delimiter '|', null 'N', header)" \
    -c "\\copy (SELECT 'a to b' AS \"to\") to stdout"
