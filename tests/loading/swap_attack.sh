#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# The extracted copy under attack from another user: the probe JVM runs as
# root with its java.io.tmpdir writable by everybody, and the swapper, run as
# an unprivileged user of its own (a uid that no account and no process
# uses, taken with setpriv), keeps exchanging the loader's fresh tavin-*
# directory with one that holds the planted libtavin.so. The planted
# library's constructor leaves a mark; it must never run.
#
#   777     not sticky: others may rename the loader's directory, so the
#           loader must refuse the directory and extract nothing;
#   owned   the attacker's own directory (mode 755, which root may write
#           into): its owner may rename anything in it, so the same;
#   1777    sticky: the kernel refuses the exchanges, and the copy loads.
#
# Exits with 77 (skipped) without root or setpriv.
#
#   swap_attack.sh <java> <tavin.jar> <probe.jar> <planted dir> <swapper> [trials]
set -eu
[ "$(id -u)" -eq 0 ] || { echo "skipped: needs root to run the attacker as another user"; exit 77; }
command -v setpriv > /dev/null || { echo "skipped: no setpriv"; exit 77; }
java=$1
jar=$2
probe=$3
planted=$4
swapper=$5
trials=${6:-40}

# A uid and gid that name nobody on this machine.
uid=61000
while getent passwd "$uid" > /dev/null || getent group "$uid" > /dev/null ||
    ps -e -o uid= | grep -qx " *$uid"; do
    uid=$((uid + 1))
done

work=$(mktemp -d)
attacker=""
trap '[ -z "$attacker" ] || kill "$attacker" 2> /dev/null || true; rm -rf "$work"' EXIT
# The attacker's programs where it may read them; the mark where it may not.
chmod 755 "$work"
mkdir "$work/bin" "$work/root" "$work/cwd"
chmod 700 "$work/root"
cp "$swapper" "$work/bin/swapper"
cp "$planted/libtavin.so" "$work/bin/libtavin.so"
chmod 755 "$work/bin" "$work/bin/swapper" "$work/bin/libtavin.so"
mark=$work/root/planted-ran
status=0
fail() { echo "FAIL: $*"; status=1; }

for mode in 777 owned 1777; do
    loaded=0
    refused=0
    exchanged=0
    marked=0
    i=0
    while [ $i -lt "$trials" ]; do
        i=$((i + 1))
        tmp=$work/tmp-$mode-$i
        mkdir "$tmp"
        if [ "$mode" = owned ]; then
            chown "$uid:$uid" "$tmp"
            chmod 755 "$tmp"
        else
            chmod "$mode" "$tmp"
        fi
        setpriv --reuid="$uid" --regid="$uid" --clear-groups \
            "$work/bin/swapper" "$tmp" "$work/bin/libtavin.so" 2 > "$work/swapper.out" 2>&1 &
        attacker=$!
        while ! grep -q '^ready$' "$work/swapper.out"; do
            kill -0 "$attacker" 2> /dev/null || { cat "$work/swapper.out"; fail "the swapper did not start"; exit 1; }
            sleep 0.01
        done
        code=0
        (cd "$work/cwd" && env -u LD_LIBRARY_PATH -u JAVA_TOOL_OPTIONS -u JDK_JAVA_OPTIONS \
            TAVIN_PLANTED_MARKER="$mark" "$java" -Xcheck:jni -XX:TieredStopAtLevel=1 \
            -Djava.io.tmpdir="$tmp" -cp "$jar:$probe" org.orlet.probe.Probe \
            > "$work/out" 2> "$work/err") || code=$?
        kill "$attacker" 2> /dev/null || true
        wait "$attacker" 2> /dev/null || true
        attacker=""
        if [ -e "$mark" ] || grep -q 'planted libtavin ran' "$work/err"; then
            marked=$((marked + 1))
            rm -f "$mark"
            echo "trial $i ($mode): the planted library ran"
            sed 's/^/    /' "$work/out" "$work/err"
        fi
        n=$(sed -n 's/.* exchanged \([0-9]*\) .*/\1/p' "$work/swapper.out" | head -n 1)
        exchanged=$((exchanged + ${n:-0}))
        case $code in
            0) loaded=$((loaded + 1)) ;;
            3) refused=$((refused + 1)) ;;
            *) fail "trial $i ($mode): the probe ended with $code"; sed 's/^/    /' "$work/out" "$work/err" ;;
        esac
        if [ "$mode" != 1777 ] && [ $code -eq 3 ] && [ $i -eq 1 ]; then
            echo "    the first refusal: $(grep '^error=' "$work/out")"
        fi
        # Under exchanges both names stay, holding whatever was left in them.
        if [ "$mode" = 1777 ] && [ -n "$(ls -A "$tmp" | grep -v '^\.planted$' || true)" ]; then
            fail "trial $i ($mode): left in $tmp: $(ls -A "$tmp")"
        fi
    done
    echo "$mode: $trials trials, loaded $loaded, refused $refused, planted ran $marked," \
        "exchanges that succeeded $exchanged"
    [ $marked -eq 0 ] || fail "the planted library ran in $marked of $trials trials ($mode)"
    if [ "$mode" != 1777 ]; then
        [ $refused -eq "$trials" ] || fail "a directory others may rename was used ($loaded loaded)"
        reason="not sticky"
        [ "$mode" = 777 ] || reason="belongs to another user (uid $uid)"
        grep -q "$reason" "$work/out" || fail "the refusal does not say \"$reason\": $(cat "$work/out")"
    else
        [ $loaded -eq "$trials" ] || fail "the sticky directory did not serve ($refused refused)"
        [ $exchanged -eq 0 ] || fail "the kernel let another user exchange the loader's directory"
    fi
done
exit $status
