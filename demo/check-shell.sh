#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Drives the SQL shell and checks what it shows.
#   check-shell.sh CASE LAUNCHER DIR
# The terminal cases run the shell in tmux, on a server of their own, type with send-keys and
# read the screen with capture-pane; the others redirect its standard streams.
set -u
case=$1 launcher=$2 dir=$3
rm -rf "$dir" && mkdir -p "$dir" || exit 1
export JAVA_OPTS=-Xcheck:jni
# The shell keeps its history in the case's directory, not in the user's home.
export TAVIN_HISTORY=$dir/tavin_history

# A private server: its own socket directory and name, no user configuration.
export TMUX_TMPDIR=$dir
unset TMUX
tmux_conf=$dir/tmux.conf
printf 'set -g remain-on-exit on\nset -g history-limit 50000\nset -g status off\n' >"$tmux_conf"
# Each session of a case gets a server of its own: a killed server may still be going away.
server=1
# A server of its own per run: two clones testing at once on one machine must not share one.
t() { tmux -L "tavin-$$-$case-$server" -f "$tmux_conf" "$@"; }
stop_server() {
    t kill-server
    server=$((server + 1))
}

failed=0
fail() {
    echo "FAIL ($case): $*"
    failed=1
}

# Everything the pane has shown, wrapped lines joined.
history() { t capture-pane -p -J -S - 2>/dev/null; }
screen() { t capture-pane -p 2>/dev/null; }
last_line() { screen | awk 'NF { last = $0 } END { print last }'; }

finish() {
    if [ -n "${started:-}" ]; then
        history >"$dir/history.txt"
        grep -q 'WARNING' "$dir/history.txt" && fail "a warning: $(grep WARNING "$dir/history.txt")"
        if [ "$failed" -ne 0 ]; then
            echo "--- screen ---"
            screen
            echo "--- everything shown ---"
            cat "$dir/history.txt"
        fi
        t kill-server 2>/dev/null
    fi
    [ "$failed" -eq 0 ] && echo "shell ($case): passed"
    exit "$failed"
}

# Polls the screen until COMMAND (a shell test on "$shown") holds; the limit only guards against
# a hang, it is not a time that the shell must meet.
wait_for() {
    what=$1 check=$2
    tries=0
    while :; do
        # Read before looking at the screen, so that a last screen of a shell that ended counts.
        dead=$(t display-message -p '#{pane_dead}' 2>/dev/null)
        shown=$(screen)
        if eval "$check"; then
            keys_pending=
            return 0
        fi
        if [ "$dead" = 1 ]; then
            fail "the shell ended while waiting for $what (status $(t display-message -p '#{pane_dead_status}'), signal $(t display-message -p '#{pane_dead_signal}'))"
            finish
        fi
        tries=$((tries + 1))
        if [ "$tries" -ge 3600 ]; then
            fail "gave up waiting for $what"
            finish
        fi
        sleep 0.05
    done
}
# The keys sent since the last wait ended are the keys of the moment, and a wait looks only for
# what they can have brought: text that an earlier statement left ("(1 row)", a prompt) is on the
# screen before the shell has even read them, and would end a wait at once. The first keys after
# a wait keep what the pane had shown, and every line typed since is listed.
before_keys=$dir/before-keys
typed_since=$dir/typed-since
keys_pending= typed= echoes=0
sent() {
    if [ -z "$keys_pending" ]; then
        history >"$before_keys"
        : >"$typed_since"
        keys_pending=1
    fi
}
# Sends keys (tmux's names, or text with -l) as keys of the moment.
keys() {
    sent
    t send-keys "$@"
}
# How many lines of standard input end with TEXT, blanks after it aside.
ending_with() {
    text=$1 awk 'BEGIN { t = ENVIRON["text"] }
        { sub(/ +$/, "") }
        length($0) >= length(t) && substr($0, length($0) - length(t) + 1) == t { n++ }
        END { print n + 0 }'
}
# Waits for TEXT on COUNT more lines (one unless given) of all that was shown than before the
# keys of the moment. After lines typed ahead, TEXT must be one that the lines waited for bring,
# not the ones before them.
wait_text() {
    needle=$1 had=$(($(grep -cF -- "$1" "$before_keys") + ${2:-1}))
    wait_for "'$1'" '[ "$(history | grep -cF -- "$needle")" -ge "$had" ]'
}
# Waits for the prompt on the last line, below the echo of the last line typed: the shell has
# read that line and handled it. Until then the screen ends in the prompt the line was typed at.
# After other keys (q to less, Ctrl-C to a command) the last line tells: less's, the command's.
wait_prompt() { wait_for "the prompt" 'history | prompt_after_echo'; }
# Whether the last line of standard input is the prompt and the lines before it hold the echo of
# the last line typed. One capture for both: with two, the echo could come between them.
prompt_after_echo() {
    text=$typed awk -v echoes="$echoes" 'BEGIN { t = ENVIRON["text"] }
        { sub(/ +$/, "") }
        NF { last = $0 }
        t != "" && length($0) >= length(t) && substr($0, length($0) - length(t) + 1) == t { n++ }
        END { exit !(last == "tavin>" && n + 0 >= echoes + 0) }'
}
wait_pager() { wait_for "less's prompt" '[ "$(last_line)" = ":" ]'; }
# Types a line. A ';' that ends an argument ends a tmux command, even with -l: escaped, it is text.
# It is echoed once as many lines end with it as did before the keys of the moment, and one more
# for each line typed since that ends with it, this one too (see wait_prompt).
type_line() {
    sent
    printf '%s\n' "$1" >>"$typed_since"
    typed=$1
    echoes=$(($(ending_with "$1" <"$before_keys") + $(ending_with "$1" <"$typed_since")))
    case $1 in
    *\;) t send-keys -l -- "${1%;}\\;" ;;
    *) t send-keys -l -- "$1" ;;
    esac
    t send-keys Enter
}
# Waits for the shell to end and checks that it ended with status 0. The status comes from the
# sh that started it: tmux does not always collect a pane's program when it is the JVM.
wait_end() {
    wait_text 'shell ended with status'
    history | grep -qxF 'shell ended with status 0' ||
        fail "the shell did not end with status 0: $(history | grep 'shell ended with status')"
}
now_ms() { echo $(($(date +%s%N) / 1000000)); }
# A hundred Ctrl-C, 10 ms apart.
ctrl_c_burst() {
    i=0
    while [ $i -lt 100 ]; do
        t send-keys C-c
        sleep 0.01
        i=$((i + 1))
    done
}

# Starts the shell in a window WIDTH columns wide, with extra environment settings.
start() {
    width=$1
    shift
    set -- TERM=xterm "JAVA_OPTS=$JAVA_OPTS" "$@"
    env_args=
    for setting; do env_args="$env_args -e '$setting'"; done
    eval "t new-session -d -x $width -y 30 $env_args \"\$command\"" 2>"$dir/tmux-error" || {
        fail "tmux did not start: $(cat "$dir/tmux-error")"
        exit 1
    }
    started=1
    # Nothing shown yet, nothing typed.
    : >"$before_keys"
    keys_pending= typed= echoes=0
}

# Everything shown after the last line holding MARK.
after() {
    history | awk -v m="$1" 'index($0, m) { n = 0; delete t } { t[++n] = $0 } END { for (i = 2; i <= n; i++) print t[i] }'
}

# Whether a thread dump of the JVM was shown, or sent to the pane where its output is kept (one
# over less's screen is gone from what is shown once less ends).
dumped() {
    history | grep -qF 'Full thread dump' || grep -qF 'Full thread dump' "$dir/pane-output" 2>/dev/null
}
# Whether a SIGQUIT waits in the shell's JVM, for the process or one of its threads: a Ctrl-\ held
# there would print the threads whenever the JVM's own handling took it, after any look at them.
quit_pending() {
    jvm=$(pgrep -P "$(t display-message -p '#{pane_pid}')" java)
    [ -n "$jvm" ] || {
        fail "no JVM to look at"
        return 1
    }
    # SIGQUIT is 3: the mask's bit 2, in its last hexadecimal digit.
    cat "/proc/$jvm/status" "/proc/$jvm/task"/*/status 2>/dev/null | awk '$1 == "ShdPnd:" || $1 == "SigPnd:" {
            d = index("0123456789abcdef", tolower(substr($2, length($2)))) - 1
            if (int(d / 4) % 2) found = 1
        } END { exit !found }'
}

# Every value of customers ID (as the sample data makes them) must appear whole in FILE.
check_customer() {
    file=$1 id=$2
    row=$("$launcher" -c "SELECT name, email, address, notes FROM customers WHERE id = $id" </dev/null | sed -n 3p)
    [ -n "$row" ] || fail "no customer $id"
    echo "$row" | tr '|' '\n' | sed 's/^ *//; s/ *$//' | while read -r value; do
        [ -z "$value" ] || grep -qF -- "$value" "$file" || echo "missing: $value"
    done >"$dir/missing"
    [ -s "$dir/missing" ] && fail "customer $id: values not shown whole: $(cat "$dir/missing")"
}

command="'$launcher'; echo \"shell ended with status \$?\""

# A PostgreSQL server of the case's own, and the shell's environment naming it (no password:
# a case gives that its own way). psql, run by the test beside the shell, gets it as PGPASSWORD.
postgres() {
    . "$(dirname "$0")/postgres-server.sh"
    pg_start
    pg_status=$?
    [ "$pg_status" -eq 0 ] || exit "$pg_status"
    mkdir -p "$dir/home"
    pg_env="HOME=$dir/home PGHOST=127.0.0.1 PGPORT=$PG_PORT PGUSER=$PG_USER PGDATABASE=postgres"
}
# psql's one value for a query, as the server's superuser with PASSWORD (the server's unless given).
pg_value() {
    PGPASSWORD=${2:-$PG_PASSWORD} psql -X -h 127.0.0.1 -p "$PG_PORT" -U "$PG_USER" -d postgres -Atc "$1" </dev/null
}
# Waits until the server runs QUERY for a client.
wait_running() {
    needle=$1
    wait_for "the server running $1" '[ "$(pg_value "SELECT count(*) FROM pg_stat_activity WHERE state = '"'active'"' AND query = '"'"'$needle'"'"'" "${pg_password:-}")" = 1 ]'
}

case $case in
postgres_cancel)
    postgres
    printf '*:%s:*:%s:%s\n' "$PG_PORT" "$PG_USER" "$PG_PASSWORD" >"$dir/home/.pgpass"
    chmod 600 "$dir/home/.pgpass"
    # shellcheck disable=SC2086
    start 100 $pg_env
    wait_prompt
    # Ctrl-C while the server sleeps: the driver's cancel request, psql's words, the session on.
    type_line 'SELECT pg_sleep(60);'
    wait_running 'SELECT pg_sleep(60);'
    pressed=$(now_ms)
    t send-keys C-c
    wait_text 'ERROR:  canceling statement due to user request'
    echo "figure: pg_sleep(60) cancelled $(($(now_ms) - pressed)) ms after Ctrl-C (screen polled every 50 ms)"
    history | grep -qxF 'Cancel request sent' || fail "no 'Cancel request sent'"
    wait_prompt
    type_line "SELECT upper('still') AS session;"
    wait_text 'STILL'
    wait_prompt
    # The server ends the session: psql's words, and a new connection at once.
    type_line 'SELECT pg_terminate_backend(pg_backend_pid());'
    wait_text 'The connection to the server was lost. Attempting reset: Succeeded.'
    history | grep -qxF 'FATAL:  terminating connection due to administrator command' ||
        fail "the server's message is not shown"
    wait_prompt
    type_line "SELECT upper('again') AS reconnected;"
    wait_text 'AGAIN'
    wait_prompt
    # ON_ERROR_ROLLBACK interactive applies at the prompt.
    type_line '\set ON_ERROR_ROLLBACK interactive'
    wait_prompt
    type_line 'BEGIN;'
    wait_prompt
    type_line 'SELECT nosuch;'
    wait_prompt
    type_line "SELECT upper('kept') AS block;"
    wait_text 'KEPT'
    wait_prompt
    type_line 'COMMIT;'
    wait_text 'COMMIT'
    wait_prompt
    type_line '\q'
    wait_end
    ;;
postgres_password)
    postgres
    new_password=n$(od -An -N9 -tx1 /dev/urandom | tr -d ' \n')
    # No password anywhere: the server asks, the shell asks, nothing is echoed.
    # shellcheck disable=SC2086
    start 100 $pg_env
    wait_for 'the password prompt' 'printf "%s\n" "$shown" | grep -qxF "Password for user $PG_USER:"'
    t send-keys -l "$PG_PASSWORD"
    t send-keys Enter
    wait_prompt
    type_line 'SELECT current_user;'
    wait_text '(1 row)'
    wait_prompt
    # \password: twice, not echoed; the new one works and the old no longer does.
    type_line '\password'
    wait_for 'the new password prompt' 'printf "%s\n" "$shown" | grep -qF "Enter new password for user \"$PG_USER\":"'
    t send-keys -l "$new_password"
    t send-keys Enter
    wait_for 'the second prompt' 'printf "%s\n" "$shown" | grep -qF "Enter it again:"'
    t send-keys -l "$new_password"
    t send-keys Enter
    wait_prompt
    pg_password=$new_password
    [ "$(pg_value 'SELECT 1' "$new_password")" = 1 ] || fail "the new password does not log in"
    pg_value 'SELECT 1' >/dev/null 2>&1 && fail "the old password still logs in"
    # While the shell runs a statement, no process shows either password.
    type_line 'SELECT pg_sleep(60);'
    wait_running 'SELECT pg_sleep(60);'
    ps -eo args >"$dir/processes"
    grep -qF org.orlet.sqlshell.SqlShell "$dir/processes" || fail "the shell is not in the listing"
    t send-keys C-c
    wait_text 'ERROR:  canceling statement due to user request'
    wait_prompt
    type_line '\q'
    wait_end
    history >"$dir/shown.txt"
    # Nor does any file the run made: what was shown, the history, the server's log.
    for secret in "$PG_PASSWORD" "$new_password"; do
        found=$(grep -rlF -- "$secret" "$dir" "$PG_DIR/server.log" 2>/dev/null)
        [ -z "$found" ] || fail "a password in: $found"
    done
    ;;
paged_quit)
    # A result far longer than the screen opens less; q leaves it long before the end.
    start 100
    wait_prompt
    asked=$(now_ms)
    type_line 'SELECT * FROM customers ORDER BY id;'
    wait_pager
    echo "figure: first page $(($(now_ms) - asked)) ms after Enter (10,000 rows)"
    screen >"$dir/paged-screen.txt"
    grep -qE '^-\[ RECORD 1 \]-+$' "$dir/paged-screen.txt" ||
        fail "the first page does not show record 1"
    grep -q 'rows)' "$dir/paged-screen.txt" && fail "the row count is on the first page"
    quit=$(now_ms)
    t send-keys q
    wait_prompt
    echo "figure: prompt back $(($(now_ms) - quit)) ms after q (10,000 rows; screen polled every 50 ms)"
    # Ten billion rows, computed as they are read: only a shell that stops formatting at the
    # quit gives the prompt back.
    asked=$(now_ms)
    type_line 'SELECT c.*, r.x AS copy FROM customers c CROSS JOIN SYSTEM_RANGE(1, 1000000) r;'
    wait_pager
    echo "figure: first page $(($(now_ms) - asked)) ms after Enter (10,000,000,000 rows)"
    quit=$(now_ms)
    t send-keys q
    wait_prompt
    echo "figure: prompt back $(($(now_ms) - quit)) ms after q (10,000,000,000 rows; screen polled every 50 ms)"
    type_line 'SELECT COUNT(*) AS orders_count FROM orders;'
    wait_text 'ORDERS_COUNT'
    wait_prompt
    grep -qE 'ERROR|Broken pipe|Exception' "$dir/paged-screen.txt" && fail "an error on the screen"
    history | grep -E 'ERROR|Broken pipe|Exception' && fail "an error was shown"
    ;;
ctrl_c)
    start 100
    # All that the pane is sent, kept: a thread dump over less's screen goes with it at q.
    t pipe-pane -o "cat >>'$dir/pane-output'"
    wait_prompt
    type_line 'SELECT * FROM customers ORDER BY id;'
    wait_pager
    t send-keys C-c
    # less may lose a key that comes while it handles SIGINT, and then still shows its own
    # prompt; only then is q sent again.
    for attempt in 1 2 3 4 5 6 7 8 9 10; do
        t send-keys q
        polls=0
        while [ "$(last_line)" = ":" ] && [ "$polls" -lt 100 ]; do
            polls=$((polls + 1))
            sleep 0.05
        done
        [ "$(last_line)" = ":" ] || break
    done
    wait_prompt
    # Ctrl-C at the prompt drops what was typed, also a statement spread over lines. The fresh
    # prompt comes first: typed before it, 'SELECT' could be counted against a line still on the
    # screen that the Ctrl-C then ends.
    t send-keys -l 'SELECT broken garbage'
    t send-keys C-c
    wait_prompt
    type_line 'SELECT'
    wait_text 'tavin->'
    t send-keys C-c
    wait_prompt
    type_line "SELECT 6 * 7 AS answer, 'alive' AS state;"
    wait_text 'ANSWER'
    wait_prompt
    # The session's history: Up brings the statement back.
    t send-keys Up Enter
    wait_for "the statement run again" '[ "$(history | grep -c "^tavin> SELECT 6 \* 7 AS answer")" -eq 2 ]'
    wait_prompt
    history >"$dir/all.txt"
    [ "$(grep -cE '^ +42 \| alive$' "$dir/all.txt")" -eq 2 ] || fail "no answer from the shell after Ctrl-C"
    grep -E 'ERROR|Exception' "$dir/all.txt" && fail "an error was shown"
    [ "$(t display-message -p '#{pane_dead}')" = 0 ] || fail "the shell ended"
    # Ctrl-C in a command: the command ends, the prompt comes back once, on a line of its own.
    type_line '\! sleep 37'
    wait_for "sleep" 'pgrep -f "^sleep 37$" >/dev/null'
    t send-keys C-c
    wait_prompt
    # Ctrl-\ in a command ends the command, and the JVM prints no threads.
    type_line '\! sleep 38'
    wait_for "sleep" 'pgrep -f "^sleep 38$" >/dev/null'
    # A second prompt after the command would come before the next line's echo: counted up to it.
    [ "$(after 'sleep 37' | sed '/sleep 38/q' | grep -c '^tavin>')" -eq 1 ] ||
        fail "not one prompt after the command: $(after 'sleep 37' | sed '/sleep 38/q')"
    t send-keys 'C-\'
    wait_prompt
    dumped && fail "Ctrl-\\ in a command dumped the JVM's threads"
    quit_pending && fail "a Ctrl-\\ in a command is left for the JVM"
    type_line "SELECT 'after' AS quit_key;"
    wait_text 'QUIT_KEY'
    wait_prompt
    # Ctrl-\ while less shows a long result: less ignores it, the JVM prints no threads, and
    # after q the shell goes on. A dump comes within a moment of the key, so less's screen is
    # looked at after a pause: the pause is what a dump over it would take to show. One that
    # takes longer is not missed for it: the pane's output is kept, less's screen in it, and
    # looked at again at the end, when the JVM has no SIGQUIT left pending either.
    type_line 'SELECT * FROM customers ORDER BY id;'
    wait_pager
    t send-keys 'C-\'
    sleep 1
    dumped && fail "Ctrl-\\ in the pager dumped the JVM's threads"
    [ "$(last_line)" = ":" ] || fail "less did not stay after Ctrl-\\: $(last_line)"
    t send-keys q
    wait_prompt
    quit_pending && fail "a Ctrl-\\ in the pager is left for the JVM"
    type_line "SELECT 'after' AS pager_quit_key;"
    wait_text 'PAGER_QUIT_KEY'
    wait_prompt
    dumped && fail "Ctrl-\\ in the pager dumped the JVM's threads"
    ;;
width)
    # A row wider than the terminal: each record on lines of its own, every value whole.
    start 100
    wait_prompt
    type_line 'SELECT * FROM customers ORDER BY id LIMIT 3;'
    wait_text '(3 rows)'
    wait_prompt
    screen >"$dir/width-100-screen.txt"
    after 'LIMIT 3;' >"$dir/width-100.txt"
    grep -qE '^-\[ RECORD 1 \]-+$' "$dir/width-100.txt" ||
        fail "no record title at 100 columns"
    for id in 1 2 3; do check_customer "$dir/width-100.txt" $id; done
    t resize-window -x 60 -y 30
    # The resize reaches the shell as a signal, handled on a thread of its own, whenever that
    # runs; the line editor also reads the size as it starts a line. Once the terminal has the
    # new size, a statement is run, and the line after it is edited at 60 columns however late
    # the signal is handled.
    tty=$(t display-message -p '#{pane_tty}')
    wait_for "the terminal at 60 columns" '[ "$(stty size <"$tty")" = "30 60" ]'
    type_line 'SELECT 6 * 7 AS settled;'
    wait_text 'SETTLED'
    wait_prompt
    # The line editor knows the new width: a long line edited in its middle reads right.
    t send-keys -l "SELECT 'typed after the resize, long enough to wrap at sixty' AS typed_value"
    t send-keys Left Left
    t send-keys -l X
    t send-keys C-a
    t send-keys -l '  '
    t send-keys End
    type_line ';'
    # The prompt after the line's echo, however the line reads: the checks below say how.
    wait_prompt
    history | sed 's/ *$//' | grep -qxF "tavin>   SELECT 'typed after the resize, long enough to wrap at sixty' AS typed_valXue;" ||
        fail "the line edited at 60 columns reads otherwise: $(history | grep -F 'typed after')"
    after 'AS typed_valXue;' | grep -qxF '(1 row)' ||
        fail "the line edited at 60 columns did not run: $(after 'AS typed_valXue;')"
    type_line 'SELECT * FROM customers ORDER BY id LIMIT 2;'
    wait_text '(2 rows)'
    wait_prompt
    screen >"$dir/width-60-screen.txt"
    after 'LIMIT 2;' >"$dir/width-60.txt"
    for id in 1 2; do check_customer "$dir/width-60.txt" $id; done
    grep -E '^-\[ RECORD' "$dir/width-60.txt" | awk 'length($0) != 60 { bad = 1 } END { exit bad }' ||
        fail "record titles are not 60 wide"
    # A narrow result stays a table.
    type_line 'SELECT id, name FROM customers ORDER BY id LIMIT 2;'
    wait_text '(2 rows)'
    wait_prompt
    after 'LIMIT 2;' | grep -qE '^  1 \| Ken Wirth$' || fail "the narrow result is not a table"
    # \x off: the table, however wide; \pset format wrapped: values wrapped inside it.
    type_line '\x off'
    wait_text 'Expanded display is off.'
    type_line 'SELECT * FROM customers ORDER BY id LIMIT 1;'
    wait_text '(1 row)'
    wait_prompt
    after 'LIMIT 1;' | grep -qF 'pays by invoice at the end of each month' || fail "\\x off: the value is cut"
    type_line '\pset format wrapped'
    wait_text 'Output format is wrapped.'
    type_line 'SELECT id, notes FROM customers WHERE id = 3;'
    wait_text '(1 row)'
    wait_prompt
    after 'id = 3;' >"$dir/wrapped.txt"
    awk 'length($0) > 60 { bad = 1 } END { exit bad }' "$dir/wrapped.txt" || fail "wrapped lines wider than 60"
    grep -qxF '  3 | returns most orders within two weeks, check before sh.' "$dir/wrapped.txt" &&
        grep -qxF '    |.ipping' "$dir/wrapped.txt" || fail "not wrapped: $(cat "$dir/wrapped.txt")"
    type_line '\q'
    wait_end
    ;;
edit_script)
    # The editor keeps what it was given, rewrites the statement the first time and fails the
    # second time.
    cat >"$dir/editor" <<EOF
#!/bin/sh
n=\$(cat '$dir/calls' 2>/dev/null || echo 0)
echo \$((n + 1)) >'$dir/calls'
cp "\$1" '$dir/given.sql'
stat -c %a "\$1" >'$dir/mode'
echo "\$1" >'$dir/path'
case \$n in
0) printf 'SELECT 40 + 2 AS answer;\n' >"\$1" ;;
1) exit 3 ;;
*) printf 'SELECT 7 AS from_named_file;\n' >>"\$1" ;;
esac
EOF
    chmod +x "$dir/editor"
    start 100 "EDITOR=$dir/editor" VISUAL=
    wait_prompt
    type_line "SELECT 'before' AS state"
    wait_text 'tavin->'
    type_line '\e'
    wait_text 'ANSWER'
    wait_prompt
    history >"$dir/all.txt"
    grep -qxF "SELECT 'before' AS state" "$dir/given.sql" || fail "the editor got '$(cat "$dir/given.sql")'"
    [ "$(cat "$dir/mode")" = 600 ] || fail "the file was not private: mode $(cat "$dir/mode")"
    [ -e "$(cat "$dir/path")" ] && fail "the file $(cat "$dir/path") is left behind"
    grep -qxF 'SELECT 40 + 2 AS answer;' "$dir/all.txt" || fail "the edited text is not shown"
    grep -qE '^ +42$' "$dir/all.txt" || fail "the edited statement did not run"
    grep -q BEFORE "$dir/all.txt" && fail "the statement before the edit ran"
    # Nothing typed: the last statement is edited; the editor fails, and nothing runs.
    type_line '\e'
    wait_text 'status 3'
    wait_prompt
    grep -qxF 'SELECT 40 + 2 AS answer;' "$dir/given.sql" || fail "the editor got '$(cat "$dir/given.sql")', not the last statement"
    [ "$(history | grep -c '^ *42$')" -eq 1 ] || fail "something ran after the editor failed"
    # \e FILE: that file is edited, kept, and what it holds runs.
    printf -- '-- kept\n' >"$dir/named.sql"
    type_line "\\e $dir/named.sql"
    wait_text 'FROM_NAMED_FILE'
    wait_prompt
    [ "$(cat "$dir/path")" = "$dir/named.sql" ] || fail "\\e FILE edited $(cat "$dir/path")"
    printf '%s\n' '-- kept' 'SELECT 7 AS from_named_file;' | diff - "$dir/named.sql" || fail "\\e FILE: the file is not kept"
    ;;
edit_vi)
    # Debian's vim-tiny, typed at; the line editor must read none of its keys.
    start 100 EDITOR=vi VISUAL= "HOME=$dir"
    wait_prompt
    type_line 'SELECT 1 AS one;'
    wait_text '(1 row)'
    wait_prompt
    type_line '\e'
    wait_for "vi" 'printf "%s\n" "$shown" | sed -n 1p | grep -qxF "SELECT 1 AS one;" && printf "%s\n" "$shown" | grep -q "^~"'
    t send-keys -l ':s/1 AS one/7 AS seven/'
    t send-keys Enter
    t send-keys -l ':wq'
    t send-keys Enter
    wait_text 'SEVEN'
    wait_prompt
    type_line 'SELECT 3 AS three;'
    wait_text 'THREE'
    wait_prompt
    history >"$dir/all.txt"
    grep -qxF 'SELECT 7 AS seven;' "$dir/all.txt" || fail "the edited text is not shown"
    grep -qE '^ +7$' "$dir/all.txt" || fail "the edited statement did not run"
    grep -qxF 'tavin> SELECT 3 AS three;' "$dir/all.txt" || fail "the next line was not read cleanly"
    grep -E 'ERROR|Exception' "$dir/all.txt" && fail "an error was shown"
    # End of input at the prompt.
    t send-keys C-d
    wait_end
    ;;
pager_choice)
    # A pager that says how it was called, then shows what it reads.
    printf '#!/bin/sh\necho "pager called with: $*" >>%s/pager-calls\nexec cat\n' "$dir" >"$dir/pager"
    chmod +x "$dir/pager"
    query='SELECT id, name FROM customers ORDER BY id LIMIT 40;'
    # $TAVIN_PAGER first, run by /bin/sh -c with its arguments; \pager off and on.
    start 100 "TAVIN_PAGER=$dir/pager --first \"two words\"" PAGER=/bin/false
    wait_prompt
    type_line "$query"
    wait_text '(40 rows)'
    wait_prompt
    type_line '\pager off'
    wait_text 'Pager usage is off.'
    type_line "$query"
    wait_for "the second table" '[ "$(history | grep -c "^(40 rows)")" -eq 2 ]'
    type_line '\pager on'
    wait_text 'Pager is used.'
    type_line "$query"
    wait_for "the third table" '[ "$(history | grep -c "^(40 rows)")" -eq 3 ]'
    wait_prompt
    printf 'pager called with: --first two words\npager called with: --first two words\n' >"$dir/expected"
    diff "$dir/expected" "$dir/pager-calls" || fail "\$TAVIN_PAGER was not called twice as set"
    stop_server
    # Then $PAGER.
    rm -f "$dir/pager-calls"
    start 100 "PAGER=$dir/pager --second"
    wait_prompt
    type_line "$query"
    wait_text '(40 rows)'
    wait_prompt
    [ "$(cat "$dir/pager-calls")" = "pager called with: --second" ] || fail "\$PAGER was not used"
    stop_server
    # An empty $TAVIN_PAGER: no pager at all.
    rm -f "$dir/pager-calls"
    start 100 TAVIN_PAGER= "PAGER=$dir/pager --third"
    wait_prompt
    type_line "$query"
    wait_text '(40 rows)'
    wait_prompt
    [ -e "$dir/pager-calls" ] && fail "a pager ran with an empty \$TAVIN_PAGER: $(cat "$dir/pager-calls")"
    ;;
piped)
    # Standard output is the terminal but statements come from a pipe: no pager, no prompt.
    printf '#!/bin/sh\ntouch %s/pager-ran\nexec cat\n' "$dir" >"$dir/pager"
    chmod +x "$dir/pager"
    printf "SELECT id, name FROM customers\n  WHERE id <= 3 ORDER BY id;\nSELECT nosuch;\nSELECT 'done' AS state;\n" >"$dir/input.sql"
    command="TAVIN_PAGER='$dir/pager' '$launcher' <'$dir/input.sql'; echo \"status=\$?\""
    start 100
    wait_text 'status='
    history >"$dir/all.txt"
    grep -qxF 'status=0' "$dir/all.txt" || fail "not ended with status 0"
    [ -e "$dir/pager-ran" ] && fail "the pager ran"
    grep -qE '^ +3 \| ' "$dir/all.txt" || fail "no row 3"
    grep -qxF '(3 rows)' "$dir/all.txt" || fail "no row count"
    [ "$(grep -c '^ERROR: ' "$dir/all.txt")" -eq 1 ] || fail "not one error line"
    grep -qE '^ done$' "$dir/all.txt" || fail "the statement after the error did not run"
    grep -q 'tavin>' "$dir/all.txt" && fail "a prompt was shown"
    ;;
dumb)
    # No cursor movement: Return submits, results are written without a pager, Ctrl-D ends.
    for how in dumb unset; do
        # Set in the command: tmux gives a pane's TERM its own value.
        if [ "$how" = dumb ]; then
            command="env TERM=dumb '$launcher'; echo \"shell ended with status \$?\""
        else
            command="env -u TERM '$launcher'; echo \"shell ended with status \$?\""
        fi
        start 100 PAGER=less
        wait_prompt
        type_line 'SELECT id, name FROM customers ORDER BY id LIMIT 40;'
        wait_text '(40 rows)'
        wait_prompt
        type_line "SELECT 'still' AS here;"
        wait_text 'HERE'
        wait_prompt
        t send-keys C-d
        wait_end
        history >"$dir/all-$how.txt"
        grep -q 'not fully functional' "$dir/all-$how.txt" && fail "$how: the pager nagged"
        grep -qE '^ +40 \| ' "$dir/all-$how.txt" || fail "$how: row 40 is not shown"
        grep -qxF ' still' "$dir/all-$how.txt" || fail "$how: the second statement did not run"
        grep -E 'ERROR|Exception' "$dir/all-$how.txt" && fail "$how: an error was shown"
        stop_server
    done
    started=
    ;;
ctrl_c_burst)
    # A hundred Ctrl-C 10 ms apart at the prompt, then while a statement runs: the shell stays,
    # and its terminal with it.
    start 100
    wait_prompt
    t send-keys -l "SELECT 'abandoned"
    wait_text "tavin> SELECT 'abandoned"
    t send-keys C-c
    wait_text "tavin> SELECT 'abandoned^C"
    for burst in prompt statement; do
        if [ "$burst" = statement ]; then
            # The statement before it on the line shows when the long one starts: the burst
            # comes while it runs, not while the line is read.
            type_line "SELECT 'counting' AS count_starts; SELECT COUNT(*) FROM customers a, customers b, orders c;"
            wait_text 'COUNT_STARTS'
        fi
        ctrl_c_burst
        type_line "SELECT 6 * 7 AS answer_$burst;"
        wait_text "ANSWER_$(echo $burst | tr a-z A-Z)"
        wait_prompt
    done
    history >"$dir/all.txt"
    [ "$(grep -cE '^ +42$' "$dir/all.txt")" -eq 2 ] || fail "no answer after a burst"
    grep -qF 'Statement was canceled' "$dir/all.txt" || fail "the statement was not cancelled"
    grep -E 'stty|terminal.s mode|Exception' "$dir/all.txt" && fail "the terminal failed"
    # Typed while nothing runs: Return submits at once, and no line is left over.
    type_line "SELECT 'a;b' AS s;"
    type_line "SELECT 'c' AS t;"
    wait_text '(1 row)' 2
    wait_prompt
    after "answer_statement" >"$dir/typed.txt"
    grep -qxF "tavin> SELECT 'a;b' AS s;" "$dir/typed.txt" && grep -qxF "tavin> SELECT 'c' AS t;" "$dir/typed.txt" ||
        fail "typed lines not shown whole: $(cat "$dir/typed.txt")"
    # Ctrl-\ neither ends the shell nor prints the JVM's threads: the shell's mode has the key
    # off, so no signal is sent that a dump could come from after the look at the screen.
    tty=$(t display-message -p '#{pane_tty}')
    stty -a <"$tty" | grep -q 'quit = <undef>' || fail "Ctrl-\\ is on at the prompt: $(stty -a <"$tty")"
    t send-keys 'C-\'
    type_line "SELECT 'after' AS quit_key;"
    wait_text 'QUIT_KEY'
    wait_prompt
    history | grep -qF 'Full thread dump' && fail "Ctrl-\\ dumped the threads"
    # A line left over would show its prompt before the next line's echo: counted up to it.
    after "answer_statement" | sed '/AS quit_key;/q' >"$dir/typed.txt"
    [ "$(grep -c '^tavin>' "$dir/typed.txt")" -eq 3 ] || fail "a stray line: $(cat "$dir/typed.txt")"
    ;;
pager_rule)
    # As psql: the pager only for what does not fit the terminal.
    start 100 PAGER=less
    wait_prompt
    type_line 'SELECT id, name FROM customers ORDER BY id LIMIT 3;'
    wait_text '(3 rows)'
    wait_prompt
    type_line 'SELECT id, name FROM customers ORDER BY id LIMIT 100;'
    wait_pager
    screen | grep -qE '^ +1 \| Ken Wirth$' || fail "less does not show the first rows"
    t send-keys q
    wait_prompt
    history | grep -qF '(100 rows)' && fail "less was quit before the end, yet the count is shown"
    ;;
broken_pager)
    # A pager that cannot start, or fails at once: one line, then the result.
    for pager in /no/such/pager false; do
        start 100 "PAGER=$pager"
        wait_prompt
        type_line 'SELECT id, name FROM customers ORDER BY id LIMIT 100;'
        wait_text '(100 rows)'
        wait_prompt
        history >"$dir/all.txt"
        [ "$(grep -c "^ERROR: the pager '$pager' failed" "$dir/all.txt")" -eq 1 ] ||
            fail "$pager: not one line about the pager: $(grep ERROR "$dir/all.txt")"
        grep -qE '^ +1 \| Ken Wirth$' "$dir/all.txt" && grep -qE '^ 100 \| ' "$dir/all.txt" ||
            fail "$pager: the result is not all there"
        stop_server
    done
    started=
    ;;
history)
    # A statement over three lines, two of them indented, comes back whole with Up.
    start 100
    wait_prompt
    type_line 'SELECT id,'
    type_line '    name FROM customers'
    type_line '    WHERE id <= 2 ORDER BY id;'
    wait_text '(2 rows)'
    wait_prompt
    type_line "SELECT 'between' AS b;"
    # The value, not the echo of the line, which holds the word too.
    wait_for "the value" 'history | grep -qxF " between"'
    wait_prompt
    # The statement's last line was shown once as it was typed; the recalled one is another.
    t send-keys Up Up
    wait_for "the recalled statement" '[ "$(history | sed "s/ *\$//" | grep -cxF "tavin->     WHERE id <= 2 ORDER BY id;")" -eq 2 ]'
    t send-keys Enter
    wait_for "the statement run again" '[ "$(history | grep -c "^(2 rows)")" -eq 2 ]'
    wait_prompt
    ;;
edit_unchanged)
    # An editor that changes nothing: nothing runs. One that leaves no ';': the text waits.
    start 100 EDITOR=true VISUAL=
    wait_prompt
    type_line 'SELECT 1 AS once;'
    wait_text '(1 row)'
    wait_prompt
    type_line '\e'
    wait_prompt
    type_line 'SELECT 2 AS two;'
    wait_text 'TWO'
    wait_prompt
    [ "$(history | grep -c '^ ONCE$')" -eq 1 ] || fail "an unchanged buffer ran again"
    stop_server
    printf '#!/bin/sh\nprintf "SELECT 5 AS five" >"$1"\n' >"$dir/editor"
    chmod +x "$dir/editor"
    start 100 "EDITOR=$dir/editor" VISUAL=
    wait_prompt
    type_line '\e'
    wait_for "the edited text under the prompt" '[ "$(last_line)" = "tavin> SELECT 5 AS five" ]'
    history | grep -q 'FIVE' && fail "text without ';' ran"
    type_line ';'
    wait_text 'FIVE'
    wait_prompt
    # Had it run when it came back, it would show twice now.
    [ "$(history | grep -c 'FIVE')" -eq 1 ] || fail "text without ';' ran"
    ;;
commands)
    # psql's everyday commands.
    printf "SELECT 'from a file' AS source;\nSELECT 2 AS from_file;\n" >"$dir/input.sql"
    start 100
    wait_prompt
    type_line '\timing on'
    wait_text 'Timing is on.'
    type_line 'SELECT 1 AS one;'
    wait_for "the time" 'printf "%s\n" "$shown" | grep -qE "^Time: [0-9]+\.[0-9]{3} ms$"'
    type_line '\timing off'
    wait_text 'Timing is off.'
    type_line '\x on'
    wait_text 'Expanded display is on.'
    type_line 'SELECT id, name FROM customers WHERE id = 1;'
    wait_text 'NAME | Ken Wirth'
    type_line '\x auto'
    wait_text 'Expanded display is used automatically.'
    type_line '\d customers'
    wait_text 'Table "PUBLIC.CUSTOMERS"'
    wait_prompt
    history | grep -qE '^ EMAIL +\| CHARACTER VARYING\(80\) +\| not null' || fail "\\d: no EMAIL column"
    history | grep -qE '^ NOTES +\| CHARACTER VARYING\(200\) +\| +\|$' || fail "\\d: NOTES is not nullable"
    type_line '\d nosuch'
    wait_text 'Did not find any relation named "nosuch".'
    type_line '\dt'
    wait_text 'List of relations'
    wait_prompt
    history | grep -qE '^ PUBLIC +\| ORDERS +\| table$' || fail "\\dt: no ORDERS"
    type_line "\\pset null '(null)'"
    wait_text 'Null display is "(null)".'
    type_line 'SELECT NULL AS nothing;'
    wait_text ' (null)'
    type_line "\\i $dir/input.sql"
    wait_text 'FROM_FILE'
    history | grep -qxF ' from a file' || fail "\\i: the first statement did not run"
    # The count of rows of the file's second statement may come after the keys below: the
    # header is the new statement's own.
    type_line 'SELECT 7 AS seven'
    type_line '\g'
    wait_text 'SEVEN'
    wait_prompt
    after 'SELECT 7 AS seven' | grep -qE '^ +7$' || fail "\\g did not run the buffer"
    type_line '\?'
    wait_text 'this list'
    wait_prompt
    # The descriptions start in one column.
    history | grep -E '^  \\' | awk '{ match($0, /^  [^ ]+( [^ ]+)*  +/); print RLENGTH }' | sort -u >"$dir/columns"
    [ "$(wc -l <"$dir/columns")" -eq 1 ] || fail "\\? is not aligned: $(history | grep -E '^  \\')"
    history | grep -E 'ERROR: (invalid|Column)' && fail "an error was shown"
    # \copy from stdin at the prompt asks for the rows, as psql, until \.
    type_line 'CREATE TABLE typed (i INT, s VARCHAR);'
    wait_prompt
    type_line '\copy typed from stdin csv'
    wait_text 'End with a backslash and a period'
    type_line '1,one'
    type_line '2,two'
    type_line '\.'
    wait_text 'COPY 2'
    wait_prompt
    type_line "SELECT COUNT(*) AS typed_rows FROM typed WHERE s IN ('one', 'two');"
    wait_text 'TYPED_ROWS'
    wait_prompt
    after 'TYPED_ROWS' | grep -qE '^ +2$' || fail "\\copy from stdin at the prompt: $(after 'typed from stdin')"
    ;;
cd_setenv)
    # \cd and \setenv as psql has them, honoured by \!, \e, the pager and \i: once with the
    # library, once without it (ProcessBuilder starts the programs) on the same kind of terminal.
    work="$dir/work dir"
    mkdir -p "$work"
    printf "SELECT 'included' AS relative_file;\n" >"$work/rel.sql"
    printf '#!/bin/sh\npwd >"%s/pager-pwd"\nprintf %%s "$TAVIN_MARK" >"%s/pager-mark"\nexec cat\n' "$dir" "$dir" >"$dir/pager"
    printf '#!/bin/sh\npwd >"%s/editor-pwd"\nprintf %%s "$TAVIN_MARK" >"%s/editor-mark"\n' "$dir" "$dir" >"$dir/editor"
    chmod +x "$dir/pager" "$dir/editor"
    plain_opts=$JAVA_OPTS
    for how in native jdk; do
        rm -f "$dir"/*-pwd "$dir"/*-mark "$work"/cmd-*
        JAVA_OPTS=$plain_opts
        [ "$how" = jdk ] && JAVA_OPTS="$plain_opts -Dorg.orlet.jni.native=false"
        start 100 "TAVIN_PAGER=$dir/pager" "EDITOR=$dir/editor" VISUAL= TAVIN_GONE=here TAVIN_MARK=before
        wait_prompt
        type_line '\cd /no/such/dir'
        wait_text 'could not change directory'
        type_line "\\cd '$work'"
        type_line '\i rel.sql'
        wait_text 'RELATIVE_FILE'
        wait_prompt
        type_line "\\setenv TAVIN_MARK 'two words'"
        type_line '\setenv TAVIN_GONE'
        type_line "\\! pwd >cmd-pwd; printf %s \"\$TAVIN_MARK\" >cmd-mark; printf %s \"\${TAVIN_GONE-unset}\" >cmd-gone"
        wait_for "the command's files" '[ -e "$work/cmd-gone" ]'
        wait_prompt
        type_line '\o o-file.txt'
        type_line 'SELECT 7 AS seven;'
        type_line '\o'
        wait_for "the \\o file in the new directory" 'grep -q SEVEN "$work/o-file.txt" 2>/dev/null'
        wait_prompt
        type_line 'SELECT id, name FROM customers ORDER BY id LIMIT 40;'
        wait_text '(40 rows)'
        wait_prompt
        type_line 'SELECT 1 AS edited;'
        wait_text 'EDITED'
        wait_prompt
        type_line '\e'
        wait_for "the editor" '[ -e "$dir/editor-mark" ]'
        wait_prompt
        type_line '\cd'
        type_line "\\! pwd >'$dir/home-pwd'"
        wait_for "the command in the home directory" '[ -s "$dir/home-pwd" ]'
        wait_prompt
        type_line '\q'
        wait_end
        for who in cmd pager editor; do
            where=$work
            [ "$who" = cmd ] || where=$dir
            [ "$(cat "$where/$who-pwd" 2>/dev/null)" = "$work" ] || fail "$how: $who ran in '$(cat "$where/$who-pwd" 2>/dev/null)'"
            [ "$(cat "$where/$who-mark" 2>/dev/null)" = "two words" ] || fail "$how: $who saw TAVIN_MARK='$(cat "$where/$who-mark" 2>/dev/null)'"
        done
        [ "$(cat "$work/cmd-gone")" = unset ] || fail "$how: TAVIN_GONE is still set: $(cat "$work/cmd-gone")"
        [ "$(cat "$dir/home-pwd")" = "$(getent passwd "$(id -u)" | cut -d: -f6)" ] || fail "$how: \\cd went to '$(cat "$dir/home-pwd")'"
        history >"$dir/all-$how.txt"
        [ "$(grep -c '^ERROR: ' "$dir/all-$how.txt")" -eq 1 ] || fail "$how: not one error: $(grep ERROR "$dir/all-$how.txt")"
        grep -qxF 'ERROR: \cd: could not change directory to "/no/such/dir": No such file or directory' "$dir/all-$how.txt" ||
            fail "$how: the missing directory was not reported"
        grep -E 'Exception|UnsatisfiedLinkError' "$dir/all-$how.txt" && fail "$how: an exception was shown"
        stop_server
    done
    JAVA_OPTS=$plain_opts
    started=
    ;;
full)
    # A full disk: psql's message and status 1, from -c and from -f; nothing after it runs.
    printf 'SELECT 1 AS one;\nCREATE TABLE after_full (x INT);\n' >"$dir/script.sql"
    for how in "-c SELECT_1" "-f $dir/script.sql"; do
        set -- $how
        arg=$(echo "$2" | tr _ ' ')
        "$launcher" --db "$dir/full" "$1" "$arg" >/dev/full 2>"$dir/err" </dev/null
        status=$?
        [ "$status" -eq 1 ] || fail "$1 into /dev/full: status $status"
        [ "$(cat "$dir/err")" = "could not print result table: No space left on device" ] ||
            fail "$1 into /dev/full: '$(cat "$dir/err")'"
    done
    "$launcher" --db "$dir/full" -c "SELECT COUNT(*) AS n FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_NAME = 'AFTER_FULL'" >"$dir/out" 2>&1 </dev/null
    grep -qE '^ +0$' "$dir/out" || fail "a statement ran after the output failed: $(cat "$dir/out")"
    # A reader that goes away ends the output quietly, as psql's SIGPIPE does.
    "$launcher" -c "SELECT X FROM SYSTEM_RANGE(1, 2000000)" 2>"$dir/err" </dev/null | head -n 3 >"$dir/out"
    [ -s "$dir/err" ] && fail "a reader gone: '$(cat "$dir/err")'"
    [ "$(wc -l <"$dir/out")" -eq 3 ] || fail "a reader gone: $(cat "$dir/out")"
    ;;
aligned)
    # Off a terminal every row is aligned by the widest value, a million rows or one.
    "$launcher" -c "SELECT X AS n, CASE WHEN X = 100000 THEN 'wider than the rest' ELSE 'v' || MOD(X, 7) END AS v, 'end' AS e FROM SYSTEM_RANGE(1, 100001)" >"$dir/out" 2>&1 </dev/null
    [ "$(wc -l <"$dir/out")" -eq 100004 ] || fail "not 100,001 rows: $(tail -n 2 "$dir/out")"
    sed '1,2d; $d' "$dir/out" | awk '{ print length($0) }' | sort -u >"$dir/widths"
    [ "$(cat "$dir/widths")" = 35 ] || fail "lines of several widths: $(tr '\n' ' ' <"$dir/widths")"
    grep -qxF ' 100000 | wider than the rest | end' "$dir/out" || fail "row 100,000: $(grep '^ 100000' "$dir/out")"
    # On a terminal the first rows size the columns, so that the first page comes at once; a
    # wider row after them comes under the header again, at the new widths.
    command="'$launcher'; echo \"shell ended with status \$?\""
    start 100 TAVIN_PAGER=
    wait_prompt
    type_line "SELECT X AS n, CASE WHEN X = 10001 THEN 'wider than the rest' ELSE 'v' END AS v, 'end' AS e FROM SYSTEM_RANGE(1, 10002);"
    wait_text '(10002 rows)'
    wait_prompt
    history >"$dir/all.txt"
    grep -A3 -E '^ +N +\| +V +\| +E$' "$dir/all.txt" | tail -n 4 >"$dir/again.txt"
    printf '%s\n' '   N   |          V          |  E' '-------+---------------------+-----' \
        ' 10001 | wider than the rest | end' ' 10002 | v                   | end' >"$dir/expected"
    diff "$dir/expected" "$dir/again.txt" || fail "no header again before the wider row"
    [ "$(grep -cE '^ +N +\| +V +\| +E$' "$dir/all.txt")" -eq 2 ] || fail "not two headers"
    ;;
control)
    # Line breaks, tabs, carriage returns and escapes as psql 15 shows them (the lines psql
    # wrote, trailing blanks aside), in a table and in records.
    values="'line one' || CHAR(10) || 'line two' AS a, 'tab' || CHAR(9) || 'here' AS b, 'esc' || CHAR(27) || 'x' AS c, 'cr' || CHAR(13) || 'x' AS d, 12 AS n, 'del' || CHAR(127) AS e"
    "$launcher" -c "SELECT $values" >"$dir/out" 2>&1 </dev/null
    printf '%s\n' '    A     |      B       |    C     |   D   | N  |    E' \
        '----------+--------------+----------+-------+----+---------' \
        ' line one+| tab     here | esc\x1Bx | cr\rx | 12 | del\x7F' \
        ' line two |              |          |       |    |' '(1 row)' >"$dir/expected"
    diff "$dir/expected" "$dir/out" || fail "a table with control characters"
    "$launcher" -c '\x on' -c "SELECT $values, 'x' || CHAR(10) AS longername" >"$dir/out" 2>&1 </dev/null
    printf '%s\n' 'Expanded display is on.' '-[ RECORD 1 ]------------' 'A          | line one    +' \
        '           | line two' 'B          | tab     here' 'C          | esc\x1Bx' 'D          | cr\rx' \
        'N          | 12' 'E          | del\x7F' 'LONGERNAME | x           +' '           |' '(1 row)' >"$dir/expected"
    diff "$dir/expected" "$dir/out" || fail "records with control characters"
    # Headers with line breaks, and cells of several lines side by side.
    "$launcher" -c "SELECT 'a' || CHAR(10) || 'b' AS \"h1
h2\", 1 AS n UNION ALL SELECT 'xx', 123456" >"$dir/out" 2>&1 </dev/null
    printf '%s\n' ' h1+|   N' ' h2 |' '----+--------' ' a +|      1' ' b  |' ' xx | 123456' '(2 rows)' >"$dir/expected"
    diff "$dir/expected" "$dir/out" || fail "a header of two lines"
    ;;
deep)
    # Statements too deep for the parser: one error, and the shell goes on. 20,000 terms fit
    # the statement thread's stack; a million do not.
    for terms in 20000 1000000; do
        awk -v n=$terms 'BEGIN { printf "SELECT 1"; for (i = 0; i < n; i++) printf "+1"; print " AS deep;"; print "SELECT 2 AS after_deep;" }' >"$dir/deep-$terms.sql"
    done
    for how in include pipe; do
        for terms in 20000 1000000; do
            if [ $how = include ]; then
                "$launcher" -c "\\i $dir/deep-$terms.sql" >"$dir/out" 2>&1 </dev/null
            else
                "$launcher" <"$dir/deep-$terms.sql" >"$dir/out" 2>&1
            fi
            status=$?
            grep -qE '^ +2$' "$dir/out" || fail "$how, $terms terms: the next statement did not run: $(head -c 300 "$dir/out")"
            grep -qE 'Exception|Error|	at ' "$dir/out" && fail "$how, $terms terms: a stack trace: $(head -c 300 "$dir/out")"
            if [ $terms = 20000 ]; then
                grep -qE '^ 20001$' "$dir/out" || fail "$how, $terms terms: no result: $(head -c 300 "$dir/out")"
            else
                [ "$(grep -c 'ERROR:' "$dir/out")" -eq 1 ] && grep -q 'ERROR:  stack depth limit exceeded' "$dir/out" ||
                    fail "$how, $terms terms: not one error: $(head -c 300 "$dir/out")"
            fi
        done
    done
    # -c: its argument is at most 128 kB; 30,000 parentheses are deeper than a million terms.
    deep=$(awk 'BEGIN { printf "SELECT "; for (i = 0; i < 30000; i++) printf "("; printf "1"; for (i = 0; i < 30000; i++) printf ")"; print "" }')
    "$launcher" -c "$deep" -c 'SELECT 3 AS next' >"$dir/out" 2>&1 </dev/null
    [ "$(grep -c 'ERROR:' "$dir/out")" -eq 1 ] || fail "-c: not one error: $(head -c 300 "$dir/out")"
    grep -qE '^ +3$' "$dir/out" || fail "-c: the next command did not run"
    grep -qE 'Exception|	at ' "$dir/out" && fail "-c: a stack trace"
    ;;
scripting)
    # psql's scripting: -f and -c in order, backslash commands anywhere, ON_ERROR_STOP, the
    # exit statuses 0, 1 and 3, and file:line: before the errors from a file.
    mkdir -p "$dir/sub"
    printf '\\x on\nSELECT 1 AS one;\nSELECT\n  nosuch;\nSELECT 2 AS two \\g\n\\ir inner.sql\n' >"$dir/sub/outer.sql"
    printf 'SELECT 3 AS inner_three \\gx\n' >"$dir/sub/inner.sql"
    "$launcher" -c 'SELECT 0 AS zero' -f "$dir/sub/outer.sql" -c '\x off' -c 'SELECT 4 AS four' >"$dir/out" 2>"$dir/err" </dev/null
    status=$?
    [ "$status" -eq 0 ] || fail "-c -f -c: status $status"
    printf '%s\n' ' ZERO' '------' '    0' '(1 row)' 'Expanded display is on.' '-[ RECORD 1 ]' 'ONE | 1' '(1 row)' \
        '-[ RECORD 1 ]' 'TWO | 2' '(1 row)' '-[ RECORD 1 ]--' 'INNER_THREE | 3' '(1 row)' 'Expanded display is off.' \
        ' FOUR' '------' '    4' '(1 row)' >"$dir/expected"
    diff "$dir/expected" "$dir/out" || fail "-c -f -c: not everything, or not in order"
    grep -qxF "tavin:$dir/sub/outer.sql:4: ERROR:  Column \"NOSUCH\" not found" "$dir/err" || fail "no file:line: '$(cat "$dir/err")'"
    # ON_ERROR_STOP, from -v or \set: status 3 from a file, 1 from -c, nothing after the error.
    for how in "-v ON_ERROR_STOP=1 -f $dir/sub/outer.sql" "-c \\set~ON_ERROR_STOP~on -f $dir/sub/outer.sql"; do
        set -- $how
        "$launcher" "$1" "$(echo "$2" | tr '~' ' ')" "$3" "$4" -c 'SELECT 5 AS five' >"$dir/out" 2>"$dir/err" </dev/null
        status=$?
        [ "$status" -eq 3 ] || fail "$1 $2: status $status"
        grep -qF 'outer.sql:4: ERROR:' "$dir/err" || fail "$1 $2: no file:line: $(cat "$dir/err")"
        grep -qE 'TWO|FIVE' "$dir/out" && fail "$1 $2: ran on after the error"
    done
    "$launcher" -v ON_ERROR_STOP=1 -c 'SELECT nosuch' -c 'SELECT 5 AS five' >"$dir/out" 2>&1 </dev/null
    status=$?
    [ "$status" -eq 1 ] || fail "ON_ERROR_STOP in -c: status $status"
    grep -q FIVE "$dir/out" && fail "ON_ERROR_STOP in -c: ran on"
    # Without it, the status is the last command's, as psql's.
    "$launcher" -c 'SELECT nosuch' -c 'SELECT 5 AS five' >"$dir/out" 2>&1 </dev/null
    [ $? -eq 0 ] && grep -q FIVE "$dir/out" || fail "an error in the first -c stopped the second"
    "$launcher" -c 'SELECT 5 AS five' -c 'SELECT nosuch' >"$dir/out" 2>&1 </dev/null
    [ $? -eq 1 ] || fail "an error in the last -c: not status 1"
    "$launcher" -f "$dir/no-such.sql" >"$dir/out" 2>&1 </dev/null
    [ $? -eq 1 ] && grep -qF 'no-such.sql: No such file or directory' "$dir/out" || fail "-f of a missing file: $(cat "$dir/out")"
    # Errors as psql shows them: LINE and a caret under H2's spot; the SQLSTATE when verbose.
    "$launcher" -c "SELECT 1,
  2 +* 3" >"$dir/out" 2>&1 </dev/null
    printf '%s\n' 'ERROR:  Syntax error in SQL statement' 'LINE 2:   2 +* 3' '             ^' >"$dir/expected"
    diff "$dir/expected" "$dir/out" || fail "no caret under the spot"
    "$launcher" -c '\set VERBOSITY verbose' -c 'SELECT nosuch' >"$dir/out" 2>&1 </dev/null
    grep -qxF 'ERROR:  42S22: Column "NOSUCH" not found' "$dir/out" || fail "verbose: $(cat "$dir/out")"
    ;;
output)
    # \o to a file, to a command, and back; \echo stays on standard output, \qecho follows \o.
    printf '%s\n' "\\o $dir/file.txt" 'SELECT 1 AS to_file;' '\qecho into the file' '\echo on the screen' \
        "\\o |cat > '$dir/piped.txt'" 'SELECT 2 AS to_pipe;' "SELECT 6 AS to_g \\g $dir/g.txt" '\o' \
        'SELECT 3 AS to_standard;' >"$dir/script.sql"
    "$launcher" -f "$dir/script.sql" >"$dir/out" 2>"$dir/err" </dev/null
    status=$?
    [ "$status" -eq 0 ] || fail "status $status: $(cat "$dir/err")"
    printf '%s\n' ' TO_FILE' '---------' '       1' '(1 row)' 'into the file' >"$dir/expected"
    diff "$dir/expected" "$dir/file.txt" || fail "\\o FILE"
    printf '%s\n' ' TO_PIPE' '---------' '       2' '(1 row)' >"$dir/expected"
    diff "$dir/expected" "$dir/piped.txt" || fail "\\o |command"
    printf '%s\n' ' TO_G' '------' '    6' '(1 row)' >"$dir/expected"
    diff "$dir/expected" "$dir/g.txt" || fail "\\g FILE"
    printf '%s\n' 'on the screen' ' TO_STANDARD' '-------------' '           3' '(1 row)' >"$dir/expected"
    diff "$dir/expected" "$dir/out" || fail "standard output"
    # \o to a full disk: the message, status 1.
    printf '\\o /dev/full\nSELECT 1;\n' >"$dir/script.sql"
    "$launcher" -f "$dir/script.sql" >"$dir/out" 2>"$dir/err" </dev/null
    [ $? -eq 1 ] && grep -qxF 'could not print result table: No space left on device' "$dir/err" || fail "\\o /dev/full: $(cat "$dir/err")"
    # Variables: :name as it is, :'name' a string, :"name" a name; none inside quotes.
    "$launcher" -c '\set n 3' -c "\\set word 'it''s'" -c "SELECT :n AS n, :'word' AS w, ':n' AS q, 1 AS :\"word\"" -c '\echo n is :n' -c '\unset n' -c '\echo n is :n' >"$dir/out" 2>&1 </dev/null
    printf '%s\n' ' N |  W   | Q  | it'"'"'s' '---+------+----+------' ' 3 | it'"'"'s | :n |    1' '(1 row)' 'n is 3' 'n is :n' >"$dir/expected"
    diff "$dir/expected" "$dir/out" || fail "variables"
    # \copy to a CSV file and back.
    "$launcher" -c "CREATE TABLE t (id INT, s VARCHAR); INSERT INTO t VALUES (1, 'a,b'), (2, NULL), (3, ''), (4, 'say \"hi\"')" \
        -c "\\copy t to '$dir/t.csv' csv header" -c 'CREATE TABLE u (id INT, s VARCHAR)' -c "\\copy u from '$dir/t.csv' csv header" \
        -c "SELECT id, s IS NULL AS null_s, s FROM u ORDER BY id" -c '\copy (SELECT id, s FROM u WHERE id < 3 ORDER BY id) to stdout csv' >"$dir/out" 2>&1 </dev/null
    printf '%s\n' 'ID,S' '1,"a,b"' '2,' '3,""' '4,"say ""hi"""' >"$dir/expected"
    diff "$dir/expected" "$dir/t.csv" || fail "\\copy to"
    grep -qxF 'COPY 4' "$dir/out" || fail "\\copy: no count"
    printf '%s\n' ' ID | NULL_S |    S' '----+--------+----------' '  1 | FALSE  | a,b' '  2 | TRUE   |' '  3 | FALSE  |' '  4 | FALSE  | say "hi"' '(4 rows)' \
        '1,"a,b"' '2,' >"$dir/expected"
    sed -n '/NULL_S/,$p' "$dir/out" | diff "$dir/expected" - || fail "\\copy from"
    ;;
history_file)
    # The statements typed come back whole in the next session, from a file that only its
    # owner may read.
    start 100 "TAVIN_HISTORY=$dir/kept_history"
    wait_prompt
    type_line "SELECT 'kept' AS"
    type_line "  across_sessions;"
    wait_text 'ACROSS_SESSIONS'
    wait_prompt
    type_line '\q'
    wait_end
    stop_server
    [ "$(stat -c %a "$dir/kept_history")" = 600 ] || fail "the history file has mode $(stat -c %a "$dir/kept_history")"
    start 100 "TAVIN_HISTORY=$dir/kept_history"
    wait_prompt
    # Up once is the \q, kept as psql keeps it.
    t send-keys Up Up
    wait_for "the last session's statement" 'printf "%s\n" "$shown" | grep -qxF "tavin->   across_sessions;"'
    keys Enter
    wait_text 'ACROSS_SESSIONS'
    wait_prompt
    history | grep -qF ' kept' || fail "the statement from the history did not run"
    type_line '\s'
    wait_for "the history shown" 'history | grep -qxF "SELECT '"'kept'"' AS"'
    wait_prompt
    ;;
complete)
    # Tab completes table names, keywords and backslash commands.
    start 100
    wait_prompt
    t send-keys -l 'SELECT COUNT(*) AS n FROM custo'
    t send-keys Tab
    wait_for "the completed table name" 'printf "%s\n" "$shown" | grep -qF "FROM customers"'
    type_line ';'
    wait_text '10000'
    wait_prompt
    t send-keys -l 'sel'
    t send-keys Tab
    t send-keys -l "1 AS completed_keyword"
    type_line ';'
    wait_text 'COMPLETED_KEYWORD'
    wait_prompt
    keys -l '\tim'
    t send-keys Tab
    t send-keys -l 'on'
    t send-keys Enter
    wait_text 'Timing is on.'
    wait_prompt
    # Every command of the table completes, \setenv and \cd too; after \i, a file's name.
    keys -l '\seten'
    t send-keys Tab
    wait_for "\\setenv completed" 'printf "%s\n" "$shown" | grep -qxE "tavin> \\\\setenv *"'
    t send-keys C-u
    keys -l '\c'
    t send-keys Tab Tab
    wait_for "the commands after \\c" 'printf "%s\n" "$shown" | grep -qE "\\\\cd +.*\\\\copy"'
    t send-keys C-u
    printf 'SELECT 1 AS from_completed_file;\n' >"$dir/completed_name.sql"
    keys -l "\\i $dir/completed_na"
    t send-keys Tab
    wait_for "the file name completed" 'printf "%s\n" "$shown" | grep -qF "completed_name.sql"'
    t send-keys Enter
    wait_text 'FROM_COMPLETED_FILE'
    wait_prompt
    ;;
watch)
    # \watch runs the statement again each second under the time, until Ctrl-C.
    start 100
    wait_prompt
    type_line "SELECT 'tick' AS w \\watch 1"
    wait_for "three results" '[ "$(history | grep -c "^(1 row)")" -ge 3 ]'
    t send-keys C-c
    wait_prompt
    # \watch runs on the thread that reads the lines: the prompt back is its end. The pause is
    # the time in which a run that went on all the same would show (the interval is 1 s); a run
    # later than it is not missed for it, the results are counted again after the next statement.
    shown_then=$(history | grep -c "^(1 row)")
    sleep 2.5
    [ "$(history | grep -c "^(1 row)")" -eq "$shown_then" ] || fail "\\watch went on after Ctrl-C"
    history | grep -qE '^ *[A-Z][a-z]{2} [A-Z][a-z]{2} +[0-9]+ [0-9:]{8} [0-9]{4} \(every 1s\)$' || fail "no time above the results"
    type_line "SELECT 'after' AS after_watch;"
    wait_text 'AFTER_WATCH'
    wait_prompt
    [ "$(history | grep -c "^(1 row)")" -eq $((shown_then + 1)) ] || fail "\\watch went on after Ctrl-C"
    ;;
paged_command)
    # -c on a terminal pages a long result, as psql -c does.
    # The pane stays after the shell: a dead one shows what less's alternate screen had.
    command="'$launcher' -c 'SELECT id, name FROM customers ORDER BY id'; echo \"shell ended with status \$?\"; sleep 60"
    start 100 PAGER=less
    wait_pager
    screen | grep -qE '^ +1 \| Ken Wirth$' || fail "less does not show the first rows"
    t send-keys q
    wait_end
    ;;
paged_whole)
    # A result longer than the terminal but read whole before the pager starts: the pager gets
    # all of it at once, and its end is the result's end, not a failure to print it.
    printf '#!/bin/sh\necho called >>%s/pager-calls\nexec cat\n' "$dir" >"$dir/pager"
    chmod +x "$dir/pager"
    command="'$launcher' -c 'SELECT id, name FROM customers ORDER BY id LIMIT 40'; echo \"shell ended with status \$?\"; sleep 60"
    start 100 "PAGER=$dir/pager"
    wait_end
    [ "$(cat "$dir/pager-calls" 2>/dev/null)" = called ] || fail "the result did not go through the pager"
    history | grep -qxF '(40 rows)' || fail "the pager did not show the whole result"
    history | grep -q 'could not print' && fail "the pager's end was taken for a failure: $(history | grep 'could not print')"
    ;;
redirected)
    # -c with standard output in a file: the table alone, no escape code, nothing cut however
    # wide (no terminal, no width to fit).
    "$launcher" -c "SELECT * FROM customers ORDER BY id LIMIT 3" >"$dir/out" 2>"$dir/err" </dev/null
    status=$?
    [ "$status" -eq 0 ] || fail "-c: exit status $status"
    [ -s "$dir/err" ] && fail "-c: standard error: $(cat "$dir/err")"
    grep -q "$(printf '\033')" "$dir/out" && fail "-c: an escape code in the file"
    [ "$(sed -n '$p' "$dir/out")" = "(3 rows)" ] || fail "-c: last line '$(sed -n '$p' "$dir/out")'"
    [ "$(wc -l <"$dir/out")" -eq 6 ] || fail "-c: not header, rule, 3 rows and count"
    grep -qxF ' ID |     NAME      |    CITY     |           EMAIL            |            ADDRESS            | SIGNED_UP  |                            NOTES' "$dir/out" ||
        fail "-c: not the whole header: $(sed -n 1p "$dir/out")"
    grep -qE '^  3 \| Edsger Turing \| .* \| returns most orders within two weeks, check before shipping$' "$dir/out" ||
        fail "-c: row 3 is not whole"
    # Widths come from the first rows; a wider value after them is whole all the same.
    "$launcher" -c "SELECT X AS n, CASE WHEN X = 10001 THEN '123456789' ELSE 'ab' END AS v FROM SYSTEM_RANGE(1, 10002)" >"$dir/out" 2>&1 </dev/null
    grep -qxF ' 10001 | 123456789' "$dir/out" || fail "-c: row 10,001 is cut: $(grep '^10001' "$dir/out")"
    grep -qxF ' 10002 | ab' "$dir/out" || fail "-c: row 10,002 lost its column"
    # Alignment by the cells that a terminal gives each character.
    "$launcher" -c "SELECT * FROM (VALUES (1, '東京都渋谷区', 'x'), (22, 'e' || U&'\\0301' || 'te', 'ＡＢＣ'), (3, U&'\\+01F600' || 'ok', NULL)) AS t(n, city, w)" >"$dir/out" 2>&1 </dev/null
    printf '%s\n' ' N  |     CITY     |   W' '----+--------------+--------' '  1 | 東京都渋谷区 | x' \
        " 22 | $(printf 'e\314\201te')          | ＡＢＣ" "  3 | $(printf '\360\237\230\200')ok         |" '(3 rows)' >"$dir/expected"
    diff "$dir/expected" "$dir/out" || fail "-c: not aligned by cells"
    # $$ strings and nested comments hold a ';' that ends nothing.
    "$launcher" -c 'CREATE ALIAS semi AS $$ String semi() { return "a;b"; } $$; SELECT semi() AS s /* one /* two; */ still; */ ;' >"$dir/out" 2>&1 </dev/null ||
        fail "-c \$\$: $(cat "$dir/out")"
    grep -qxF ' a;b' "$dir/out" || fail "-c \$\$ and comments: $(cat "$dir/out")"
    # An SQL error: on standard error with H2's line breaks, status 1, nothing run after it.
    "$launcher" -c "SELECT 1 AS one; SELECT nosuch FROM customers; SELECT 2 AS two" >"$dir/out" 2>"$dir/err" </dev/null
    status=$?
    [ "$status" -eq 1 ] || fail "-c error: exit status $status"
    grep -q '^ERROR: .*NOSUCH' "$dir/err" || fail "-c error: standard error '$(cat "$dir/err")'"
    grep -q '000a' "$dir/err" && fail "-c error: an escaped line break: $(cat "$dir/err")"
    grep -q 'ONE' "$dir/out" || fail "-c error: the statement before did not run"
    grep -q 'TWO' "$dir/out" && fail "-c error: the statement after ran"
    "$launcher" -c "SELECT nosuch
  FROM customers" >"$dir/out" 2>"$dir/err" </dev/null
    # psql's form: the message without H2's quote of the statement and its error code.
    [ "$(cat "$dir/err")" = 'ERROR:  Column "NOSUCH" not found' ] || fail "-c error: not psql's form: $(cat "$dir/err")"
    # --db: a directory that does not exist is refused; PATH.mv.db is PATH.
    "$launcher" --db "$dir/no/such/dir/x" -c "SELECT 1" >"$dir/out" 2>&1 </dev/null
    status=$?
    [ "$status" -eq 2 ] || fail "--db in a missing directory: status $status"
    grep -qF "the directory $dir/no/such/dir does not exist" "$dir/out" || fail "--db in a missing directory: $(cat "$dir/out")"
    [ -e "$dir/no" ] && fail "--db created the directory"
    # A file database is filled once and kept.
    for run in 1 2; do
        "$launcher" --db "$dir/sample" -c "INSERT INTO orders VALUES (900000 + $run, 1, DATE '2025-01-01', 'x', 1, 1); SELECT COUNT(*) AS n FROM customers; SELECT COUNT(*) AS n FROM orders WHERE id > 900000" >"$dir/db$run" 2>&1 </dev/null ||
            fail "--db run $run: $(cat "$dir/db$run")"
    done
    [ "$(grep -cE '^ +10000$' "$dir/db2")" -eq 1 ] || fail "--db: customers not kept: $(cat "$dir/db2")"
    grep -qE '^ +2$' "$dir/db2" || fail "--db: the first run's order is gone: $(cat "$dir/db2")"
    "$launcher" --db "$dir/sample.mv.db" -c "SELECT COUNT(*) AS n FROM orders WHERE id > 900000" >"$dir/db3" 2>&1 </dev/null
    grep -qE '^ +2$' "$dir/db3" || fail "--db PATH.mv.db is not PATH: $(cat "$dir/db3")"
    [ -e "$dir/sample.mv.db.mv.db" ] && fail "--db PATH.mv.db made PATH.mv.db.mv.db"
    ;;
no_stty)
    # Every program the shell starts, traced from its start to its exit: the line editor reaches
    # the terminal through the library, so stty is never among them, not even after a resize.
    printf '#!/bin/sh\nprintf "SELECT 40 + 2 AS edited;\\n" >"$1"\n' >"$dir/editor"
    chmod +x "$dir/editor"
    command="strace -f -qq --seccomp-bpf -e trace=execve -o '$dir/trace' '$launcher'; echo \"shell ended with status \$?\""
    start 100 PAGER=less "EDITOR=$dir/editor" VISUAL=
    wait_prompt
    for n in 1 2 3 4 5 6 7 8 9 10; do
        type_line "SELECT $n AS statement_$n;"
        wait_text "STATEMENT_$n"
        wait_prompt
    done
    type_line '\! echo from a command'
    # The command's line, not the echo of the one typed, which holds the words too.
    wait_for "the command's output" 'history | grep -qxF "from a command"'
    wait_prompt
    type_line '\e'
    wait_text 'EDITED'
    wait_prompt
    type_line 'SELECT id, name FROM customers ORDER BY id LIMIT 100;'
    wait_pager
    t send-keys q
    wait_prompt
    t resize-window -x 80 -y 25
    # The statement is typed once the terminal has the new size: the line editor reads it, through
    # the library, as it starts the line after.
    tty=$(t display-message -p '#{pane_tty}')
    wait_for "the terminal at 80 columns" '[ "$(stty size <"$tty")" = "25 80" ]'
    type_line 'SELECT 6 * 7 AS after_resize;'
    wait_text 'AFTER_RESIZE'
    wait_prompt
    type_line '\q'
    wait_end
    # The programs that did start: a search of PATH tries other places first, which fail.
    grep -v ENOENT "$dir/trace" | sed -n 's/^[0-9]* *execve("\([^"]*\)".*/\1/p' | sort | uniq -c >"$dir/programs"
    echo "programs started: $(awk '{ printf "%s%s x%s", sep, $2, $1; sep = ", " }' "$dir/programs")"
    grep -q '/stty$' "$dir/programs" && fail "stty ran $(awk '$2 ~ /\/stty$/ { print $1 }' "$dir/programs") times"
    # The trace saw the programs that did start: the pager, the editor and the command's sh.
    for program in /usr/bin/less "$dir/editor" /bin/sh; do
        grep -q " $program\$" "$dir/programs" || fail "the trace misses $program: $(cat "$dir/programs")"
    done
    ;;
ctrl_z)
    # Suspended and resumed by a shell with job control, at the prompt and while a statement
    # runs: the line editor's mode comes back each time, Ctrl-A and Ctrl-E move and echo nothing.
    command="env PS1='$ ' bash --norc --noprofile -i"
    start 100
    wait_for "bash" '[ "$(last_line)" = "$" ]'
    type_line "'$launcher'"
    wait_prompt
    # Keys still in the terminal's queue at Ctrl-Z are flushed by the kernel: shown first.
    t send-keys -l 'AS one'
    wait_for "the typed text" '[ "$(last_line)" = "tavin> AS one" ]'
    t send-keys C-z
    wait_text 'Stopped'
    type_line 'fg'
    wait_for "the line redrawn" '[ "$(last_line)" = "tavin> AS one" ]'
    t send-keys C-a
    t send-keys -l 'SELECT 1 '
    t send-keys C-e
    type_line ';'
    wait_text ' ONE'
    wait_prompt
    # The statement before it on the line shows when the long one starts: the Ctrl-Z comes
    # while it runs, not while the line is read.
    type_line "SELECT 'counting' AS count_starts; SELECT COUNT(*) FROM customers a, customers b, orders c;"
    wait_text 'COUNT_STARTS'
    t send-keys C-z
    wait_for "the second stop" '[ "$(history | grep -c Stopped)" -eq 2 ]'
    type_line 'fg'
    # The Ctrl-C must reach the shell, not bash: only once the shell runs in the foreground.
    tty=$(t display-message -p '#{pane_tty}')
    wait_for "the shell resumed" '[ "$(t display-message -p "#{pane_current_command}")" = java ] && ps -t "$tty" -o stat=,comm= | grep -q "^[^T]* *java$"'
    # Between lines the shell, not the line editor, puts its mode back over bash's.
    wait_for "the shell's mode while the statement runs" 'stty -a <"$tty" | grep -q -- "-icanon"'
    keys C-c
    wait_text 'Statement was canceled'
    wait_prompt
    t send-keys -l 'AS two'
    t send-keys C-a
    t send-keys -l 'SELECT 2 '
    t send-keys C-e
    type_line ';'
    wait_text ' TWO'
    wait_prompt
    # Up brings the statement back, in the editor's mode and not as an escape sequence.
    t send-keys Up
    wait_for "the recalled line" '[ "$(last_line)" = "tavin> SELECT 2 AS two;" ]'
    t send-keys C-u
    history | sed 's/ *$//' >"$dir/all.txt"
    grep -qxF 'tavin> SELECT 1 AS one;' "$dir/all.txt" || fail "the line edited after fg reads otherwise: $(grep 'AS one' "$dir/all.txt")"
    grep -qxF 'tavin> SELECT 2 AS two;' "$dir/all.txt" || fail "the line edited after the second fg reads otherwise: $(grep 'AS two' "$dir/all.txt")"
    grep -qF '^A' "$dir/all.txt" && fail "Ctrl-A was echoed"
    grep -qF '^[' "$dir/all.txt" && fail "an escape sequence was echoed"
    type_line '\q'
    wait_for "bash" '[ "$(last_line)" = "$" ]'
    ;;
ways_out)
    # The terminal's modes, as stty -g tells them before the shell and after it, for each way
    # out; in between the shell holds another mode, which shows the check can see a difference.
    for way in quit ctrl_d sigterm burst; do
        command="stty -g >'$dir/before-$way'; '$launcher'; stty -g >'$dir/after-$way'; echo \"shell ended with status \$?\""
        start 100
        wait_prompt
        stty -g <"$(t display-message -p '#{pane_tty}')" >"$dir/during-$way"
        case $way in
        quit) type_line '\q' ;;
        ctrl_d) t send-keys C-d ;;
        sigterm)
            kill -TERM "$(pgrep -P "$(t display-message -p '#{pane_pid}')" java)"
            ;;
        burst)
            # A hundred Ctrl-C 10 ms apart while the shell switches modes for commands typed
            # ahead: at the end the terminal is in the shell's mode, and after \q in the first.
            i=0
            while [ $i -lt 20 ]; do
                type_line '\! true'
                i=$((i + 1))
            done
            ctrl_c_burst
            type_line 'SELECT 6 * 7 AS settled;'
            wait_text 'SETTLED'
            wait_prompt
            stty -g <"$(t display-message -p '#{pane_tty}')" >"$dir/settled-$way"
            cmp -s "$dir/during-$way" "$dir/settled-$way" ||
                fail "burst: the mode after it is not the shell's: $(cat "$dir/settled-$way") for $(cat "$dir/during-$way")"
            type_line '\q'
            ;;
        esac
        # All that was shown, not the screen: with the cursor at its top a dead pane's notice
        # scrolls the last lines away.
        wait_for "the end" 'history | grep -qF "shell ended with status"'
        cmp -s "$dir/during-$way" "$dir/before-$way" && fail "$way: the shell's mode is the first one"
        cmp -s "$dir/before-$way" "$dir/after-$way" ||
            fail "$way: the modes after the shell differ: $(cat "$dir/after-$way") for $(cat "$dir/before-$way")"
        history | grep -E 'Exception|ERROR' && fail "$way: an error was shown"
        stop_server
    done
    started=
    ;;
*)
    echo "unknown case $case" >&2
    exit 2
    ;;
esac
finish
