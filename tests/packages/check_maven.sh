#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Checks the build's Maven repository as a public repository would take it:
# the POM names the project, its url, licence, scm and organization; every
# file has its .sha1 and .sha256; the jar's manifest, pom.properties and
# module version say the POM's version. Then builds a small Maven project
# (a module that requires org.orlet.jni) with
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
status=0
fail() { echo "FAIL: $*"; status=1; }

# An empty repository (Debian's alone, from install_packages.sh) has nothing to check.
if [ -d "$repo/org/orlet/tavin" ]; then
    entry=$(ls -d "$repo"/org/orlet/tavin/*/ | sed 's|/$||')
    version=$(basename "$entry")
    pom=$entry/tavin-$version.pom
    # path in the POM, the value it must have (a pattern)
    while read -r path value; do
        actual=$(xmllint --xpath "string(/*[local-name()='project']/$path)" "$pom" 2> /dev/null || true)
        # shellcheck disable=SC2254
        case "$actual" in $value) echo "  POM $path: $actual" ;; *) fail "POM $path is '$actual', not $value" ;; esac
    done <<ROWS
*[local-name()='groupId'] org.orlet
*[local-name()='artifactId'] tavin
*[local-name()='version'] $version
*[local-name()='name'] libtavin
*[local-name()='description'] ?*
*[local-name()='url'] https://*
*[local-name()='licenses']/*[local-name()='license']/*[local-name()='name'] Apache-2.0
*[local-name()='licenses']/*[local-name()='license']/*[local-name()='url'] https://www.apache.org/licenses/LICENSE-2.0*
*[local-name()='scm']/*[local-name()='connection'] scm:git:*
*[local-name()='scm']/*[local-name()='url'] https://*
*[local-name()='organization']/*[local-name()='name'] ?*
*[local-name()='developers']/*[local-name()='developer']/*[local-name()='name'] ?*
ROWS
    for file in "$entry"/*.pom "$entry"/*.jar; do
        [ "$(cat "$file.sha1" 2> /dev/null)" = "$(sha1sum < "$file" | cut -d' ' -f1)" ] \
            || fail "$(basename "$file").sha1 is not its SHA-1"
        [ "$(cat "$file.sha256" 2> /dev/null)" = "$(sha256sum < "$file" | cut -d' ' -f1)" ] \
            || fail "$(basename "$file").sha256 is not its SHA-256"
    done
    jar=$entry/tavin-$version.jar
    name=$(xmllint --xpath "string(/*[local-name()='project']/*[local-name()='name'])" "$pom")
    vendor=$(xmllint --xpath "string(/*[local-name()='project']/*[local-name()='organization']/*[local-name()='name'])" "$pom")
    manifest=$(unzip -p "$jar" META-INF/MANIFEST.MF | tr -d '\r')
    for line in "Implementation-Title: $name" "Implementation-Version: $version" "Implementation-Vendor: $vendor"; do
        echo "$manifest" | grep -Fqx "$line" || fail "the jar's manifest lacks '$line'"
    done
    # Nothing of the machine that built them: the jar tool's Created-By names
    # the JDK down to its patch level, so two builds on two machines would
    # differ in that line alone. Every line of each manifest is one the build
    # wrote itself.
    for file in "$entry"/*.jar; do
        unzip -p "$file" META-INF/MANIFEST.MF | tr -d '\r' | grep -v -e '^Manifest-Version: 1\.0$' \
            -e "^Implementation-Title: $name\$" -e "^Implementation-Version: $version\$" \
            -e "^Implementation-Vendor: $vendor\$" -e '^$' >"$work/foreign" || true
        [ -s "$work/foreign" ] && fail "$(basename "$file")'s manifest says more than the build wrote: $(cat "$work/foreign")"
    done
    unzip -p "$jar" META-INF/maven/org.orlet/tavin/pom.xml | cmp -s - "$pom" || fail "the jar's pom.xml is not the POM"
    unzip -p "$jar" META-INF/maven/org.orlet/tavin/pom.properties | grep -Fqx "version=$version" \
        || fail "the jar's pom.properties has another version"
    jar_tool=$(dirname "$(readlink -f "$java")")/jar
    module=$("$jar_tool" --describe-module --file "$jar" | head -n 1 | cut -d' ' -f1)
    [ "$module" = "org.orlet.jni@$version" ] || fail "the module is $module, not org.orlet.jni@$version"
    [ $status -eq 0 ] && echo "  the POM, the checksums, the manifest and the module agree on $version"
fi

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
exit $status
