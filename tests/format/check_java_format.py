#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Every Java file git tracks within 100 columns, with no tab, no trailing white space, no
carriage return and a final newline. Debian has no Java formatter that keeps this code's form
(google-java-format's AOSP style, 100 columns), so these are checked, not reformatted; a place
that fails is printed as FILE:LINE: what.

Usage: check_java_format.py SOURCE-DIR  (exits 77, skipped, outside a git checkout)
"""
import subprocess
import sys
from pathlib import Path

LIMIT = 100


def faults(path):
    text = path.read_bytes().decode("utf-8")
    if text and not text.endswith("\n"):
        yield len(text.splitlines()), "no newline at the end"
    for number, line in enumerate(text.split("\n"), 1):
        if "\r" in line:
            yield number, "carriage return"
        if "\t" in line:
            yield number, "tab"
        if line != line.rstrip():
            yield number, "trailing white space"
        # Columns as the code points a line holds: the sources' characters beyond ASCII
        # (quoted Japanese, an emoji) are rare, and each is one code point.
        if len(line) > LIMIT:
            yield number, f"{len(line)} columns, more than {LIMIT}"


def main(source):
    listed = subprocess.run(["git", "-C", str(source), "ls-files", "*.java", "*.java.in"],
                            capture_output=True, text=True)
    if listed.returncode != 0:
        print(f"{source} is not a git checkout: the files checked are those git tracks")
        return 77
    files = listed.stdout.split()
    failed = 0
    for name in files:
        for number, what in faults(source / name):
            print(f"{name}:{number}: {what}")
            failed += 1
    if failed:
        print(f"FAIL: {failed} places in the Java sources")
        return 1
    print(f"format ok: {len(files)} Java files within {LIMIT} columns, no tab or trailing white space")
    return 0


if __name__ == "__main__":
    sys.exit(main(Path(sys.argv[1])))
