#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Builds a small Maven project (a module that requires org.orlet.jni) with
# no network at all: its local repository is made of the build's own Maven
# repository and Debian's /usr/share/maven-repo (links, nothing copied), and
# Maven runs offline with a settings file of its own. Then runs it on the
# module path and checks what it did.
#   check_maven.sh <build's Maven repository> <project source> <java>
set -eu
repo=$1
project=$2
java=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
[ -d /usr/share/maven-repo ] || { echo "no /usr/share/maven-repo (scripts/install-deps installs it)"; exit 1; }

local=$work/repository
cp -rs /usr/share/maven-repo "$local"
cp -rs "$(cd "$repo" && pwd)/." "$local"
cat > "$work/settings.xml" <<SETTINGS
<settings>
  <localRepository>$local</localRepository>
  <offline>true</offline>
</settings>
SETTINGS
cp -r "$project" "$work/project"
# Maven reads no user or global settings but these, and no ~/.m2.
if ! mvn --batch-mode --offline --settings "$work/settings.xml" --global-settings "$work/settings.xml" \
        -Dmaven.repo.local="$local" -f "$work/project/pom.xml" package > "$work/mvn.log" 2>&1; then
    cat "$work/mvn.log"; echo "FAIL: mvn package"; exit 1
fi
grep -E 'Building jar|BUILD' "$work/mvn.log"

jar=$work/project/target/maven-user-1.jar
tavin=$local/org/orlet/tavin/1.0.0/tavin-1.0.0.jar
out=$("$java" -Xcheck:jni --enable-native-access=org.orlet.jni --module-path "$jar:$tavin" \
    --module org.orlet.mavenuser/org.orlet.mavenuser.Main 2>&1) || { echo "$out"; echo "FAIL: the program"; exit 1; }
echo "$out"
[ "$out" = "$(printf 'exit=7\nmodule=org.orlet.jni@1.0.0')" ] || { echo "FAIL: unexpected output"; exit 1; }
