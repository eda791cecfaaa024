#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Runs the jlink recipe of docs/deploying.md as written, with the jlink of a
# JDK of release MAJOR from /usr/lib/jvm, in a directory holding tavin.jar
# and shell.jar (the README's module my.shell): the image it makes must start
# the program natively with no warning. Then once more without the
# --add-options that the recipe gives, which must bring the JDK's warning
# about native access back, or the recipe's option would be shown needless.
#   check_jlink.sh <deploying.md> <tavin.jar> <shell.jar> <major>
# Exits with 77 (skipped) when the machine has no such JDK with jlink.
set -eu
doc=$1
major=$4
jdk=""
for home in /usr/lib/jvm/*; do
    if [ -x "$home/bin/jlink" ] && [ -f "$home/release" ] &&
        grep -Eq "^JAVA_VERSION=\"$major[.\"]" "$home/release"; then
        jdk=$home
        break
    fi
done
[ -n "$jdk" ] || { echo "skipped: no JDK $major with jlink under /usr/lib/jvm"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$2" "$work/tavin.jar"
cp "$3" "$work/shell.jar"
link=$(sed -n 's/^    jlink //p' "$doc")
run=$(sed -n 's/^    image\/bin\/java //p' "$doc")
[ -n "$link" ] && [ -n "$run" ] || { echo "FAIL: $doc has no jlink and image/bin/java lines"; exit 1; }
echo "$jdk/bin/jlink $link"
echo "image/bin/java $run"

# shellcheck disable=SC2086
(cd "$work" && "$jdk/bin/jlink" $link) || { echo "FAIL: jlink refused the recipe"; exit 1; }
# shellcheck disable=SC2086
out=$(cd "$work" && image/bin/java $run 2>&1) || true
echo "$out"
[ "$out" = "native=true exit=3" ] || { echo "FAIL: the image did not run the program natively without a warning"; exit 1; }

without=$(echo "$link" | sed 's/ --add-options=[^ ]*//; s/--output image/--output bare/')
# shellcheck disable=SC2086
(cd "$work" && "$jdk/bin/jlink" $without) || { echo "FAIL: jlink refused the recipe without --add-options"; exit 1; }
# shellcheck disable=SC2086
bare=$(cd "$work" && bare/bin/java $run 2>&1) || true
echo "$bare" | grep -q "WARNING: Use --enable-native-access=org.orlet.jni" ||
    { echo "FAIL: without --add-options JDK $major gave no native-access warning:"; echo "$bare"; exit 1; }
echo "without --add-options: JDK $major warns, as the recipe says"
