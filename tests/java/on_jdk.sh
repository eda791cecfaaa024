#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Runs "java ARGS..." with a JDK of feature release MAJOR from /usr/lib/jvm,
# or exits with 77, which CTest shows as skipped, when the machine has none.
# Usage: on_jdk.sh MAJOR ARGS...
set -eu
major=$1
shift
for home in /usr/lib/jvm/*; do
    if [ -x "$home/bin/java" ] && [ -f "$home/release" ] &&
        grep -Eq "^JAVA_VERSION=\"$major[.\"]" "$home/release"; then
        exec "$home/bin/java" "$@"
    fi
done
echo "no JDK $major under /usr/lib/jvm" >&2
exit 77
