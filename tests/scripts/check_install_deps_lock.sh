#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Two scripts/install-deps runs at once over one roots cache, with a slow
# stand-in for the fetch (TAVIN_ROOTS_FETCH) so that they surely overlap:
# every root must be fetched exactly once, by one run, and both runs' roots
# directories must end with links to complete roots. Without the lock each
# run would delete and fetch every root again under the other's feet.
# apt-get and sudo are stand-ins too: install-deps first installs what it
# finds missing, and a test must install nothing, whoever runs it (a package
# build in a chroot lacks most of the list). The stand-in only shows the
# update and install asked of it, and hands indextargets, which reads the
# apt sources for the mirror, to the real apt-get.
#   check_install_deps_lock.sh <scripts/install-deps>
set -eu
install_deps=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }

cat > "$work/fetch" <<'FETCH'
#!/bin/sh
# Stands in for apt-get download and dpkg -x: a root with the directories
# install-deps looks into, logged as it starts and ends. It ends only once
# the test has seen the other run either wait or start fetching itself.
set -eu
echo "start $TAVIN_TEST_RUN $1" >> "$TAVIN_TEST_LOG"
while [ ! -f "$TAVIN_TEST_LOG.release" ]; do sleep 0.1; done
mkdir -p "$1/usr/lib/jvm" "$1/usr/lib/x86_64-linux-gnu" "$1/lib"
echo "$2 $3" > "$1/fetched"
echo "end $TAVIN_TEST_RUN $1" >> "$TAVIN_TEST_LOG"
FETCH
chmod +x "$work/fetch"

real_apt_get=$(command -v apt-get) || { echo "skipped: no apt-get, and install-deps needs one"; exit 77; }
mkdir "$work/bin"
cat > "$work/bin/apt-get" <<'APT'
#!/bin/sh
set -eu
case " $* " in
*" indextargets "*) exec "$TAVIN_TEST_APT_GET" "$@" ;;
*" update "*|*" install "*) echo "$*" >> "$TAVIN_TEST_APT_LOG" ;;
*) echo "apt-get stand-in: not a call install-deps makes: $*" >&2; exit 1 ;;
esac
APT
printf '#!/bin/sh\nexec "$@"\n' > "$work/bin/sudo"
chmod +x "$work/bin/apt-get" "$work/bin/sudo"
export PATH="$work/bin:$PATH" TAVIN_TEST_APT_GET="$real_apt_get" TAVIN_TEST_APT_LOG="$work/apt.log"

export TAVIN_ROOTS_CACHE="$work/cache" TAVIN_ROOTS_FETCH="$work/fetch" TAVIN_TEST_LOG="$work/fetch.log"
: > "$work/fetch.log"
TAVIN_TEST_RUN=a sh "$install_deps" "$work/roots-a" > "$work/a.log" 2>&1 &
a=$!
# The second starts while the first is fetching.
tries=0
while ! grep -q '^start a' "$work/fetch.log" && [ $tries -lt 600 ]; do
    sleep 0.1; tries=$((tries + 1))
    kill -0 $a 2> /dev/null || break
done
TAVIN_TEST_RUN=b sh "$install_deps" "$work/roots-b" > "$work/b.log" 2>&1 &
b=$!
tries=0
while ! grep -qs "waiting for another" "$work/b.log" && ! grep -q '^start b' "$work/fetch.log" \
        && [ $tries -lt 300 ]; do
    sleep 0.1; tries=$((tries + 1))
done
touch "$work/fetch.log.release"
wait $a || { cat "$work/a.log"; fail "the first run failed"; }
wait $b || { cat "$work/b.log"; fail "the second run failed"; }

if grep -q "no Debian mirror" "$work/a.log"; then
    echo "skipped: the apt sources name no Debian mirror, and install-deps makes no roots"; exit 77
fi
grep -q "waiting for another scripts/install-deps" "$work/b.log" || fail "the second run did not wait for the first"
starts=$(grep -c '^start ' "$work/fetch.log" || true)
roots=$(grep '^start ' "$work/fetch.log" | cut -d' ' -f3 | sort -u | wc -l)
echo "$starts fetches for $roots roots"
if [ -s "$work/apt.log" ]; then
    echo "what install-deps would have installed, asked of the stand-in:"
    cat "$work/apt.log"
fi
[ "$roots" -gt 0 ] || fail "nothing was fetched"
[ "$starts" -eq "$roots" ] || fail "roots were fetched more than once:
$(sort -k3 "$work/fetch.log")"
[ "$(grep -c '^end ' "$work/fetch.log")" -eq "$roots" ] || fail "a fetch did not finish"
for dir in "$work/roots-a" "$work/roots-b"; do
    count=0
    for link in "$dir"/*; do
        [ -L "$link" ] || continue
        count=$((count + 1))
        [ -f "$link/.tavin-root" ] && [ -f "$link/fetched" ] || fail "$link is not a complete root"
    done
    [ "$count" -eq "$roots" ] || fail "$dir has $count roots, not $roots"
done
exit $status
