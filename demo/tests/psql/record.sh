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
