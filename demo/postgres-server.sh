# SPDX-License-Identifier: Apache-2.0
# A PostgreSQL 15 server of the caller's own, sourced by the tests and benchmarks that need one:
#   . demo/postgres-server.sh; pg_start || exit $?; ...; (pg_stop runs on exit)
# initdb makes it in a new private directory outside any build tree, owned by an ordinary
# user when run as root (the server refuses root); it listens on the loopback address alone,
# on a free port, with no Unix socket, and asks for a password (SCRAM), made new for each
# server. It is stopped and its directory removed when the caller exits, whatever the way.
# pg_start exits 77 (skipped) when the server's packages are not installed.
# Sets: PG_PORT, PG_USER (the server's superuser), PG_PASSWORD, PG_DIR, PG_RUN (a prefix that
# runs a command as the server's owner).

pg_bin=${TAVIN_PG_BIN:-/usr/lib/postgresql/15/bin}
PG_USER=tavin

pg_stop() {
    if [ -n "${PG_DIR:-}" ] && [ -d "$PG_DIR" ]; then
        if [ -f "$PG_DIR/data/postmaster.pid" ]; then
            $PG_RUN "$pg_bin/pg_ctl" -D "$PG_DIR/data" -m immediate -w stop >/dev/null 2>&1
        fi
        rm -rf "$PG_DIR"
    fi
    PG_DIR=
}

# A port nobody listens on now; the server may still lose it to another, and pg_start then
# tries another.
pg_free_port() {
    python3 -c 'import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])'
}

pg_start() {
    if [ ! -x "$pg_bin/initdb" ] || [ ! -x "$pg_bin/pg_ctl" ] || ! command -v psql >/dev/null; then
        echo "skipped: PostgreSQL 15 is not installed (scripts/install-deps installs it)"
        return 77
    fi
    PG_RUN=
    owner=$(id -u)
    if [ "$owner" -eq 0 ]; then
        # nobody: an ordinary user that every Debian system has.
        owner=65534
        PG_RUN="setpriv --reuid=$owner --regid=$owner --clear-groups"
    fi
    # In /tmp, which the ordinary user can reach whatever TMPDIR says.
    PG_DIR=$(mktemp -d /tmp/tavin-postgres.XXXXXX) || return 1
    trap 'pg_stop' EXIT
    trap 'pg_stop; exit 130' INT
    trap 'pg_stop; exit 143' TERM
    chmod 700 "$PG_DIR"
    chown "$owner:$owner" "$PG_DIR"
    PG_PASSWORD=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
    (umask 077 && printf '%s\n' "$PG_PASSWORD" >"$PG_DIR/pwfile")
    chown "$owner:$owner" "$PG_DIR/pwfile"
    if ! (cd "$PG_DIR" && $PG_RUN "$pg_bin/initdb" -D "$PG_DIR/data" -U "$PG_USER" \
            --auth=scram-sha-256 --pwfile="$PG_DIR/pwfile" -E UTF8 --locale=C.UTF-8 \
            >"$PG_DIR/initdb.log" 2>&1); then
        cat "$PG_DIR/initdb.log"
        return 1
    fi
    rm -f "$PG_DIR/pwfile"
    tries=0
    while :; do
        PG_PORT=$(pg_free_port)
        if (cd "$PG_DIR" && $PG_RUN "$pg_bin/pg_ctl" -D "$PG_DIR/data" -l "$PG_DIR/server.log" \
                -w -t 120 -o "-c listen_addresses=127.0.0.1 -p $PG_PORT -c unix_socket_directories=''" \
                start >"$PG_DIR/start.log" 2>&1); then
            break
        fi
        tries=$((tries + 1))
        if [ "$tries" -ge 5 ]; then
            cat "$PG_DIR/start.log" "$PG_DIR/server.log"
            return 1
        fi
    done
    export PG_PORT PG_USER PG_PASSWORD PG_DIR
    return 0
}
