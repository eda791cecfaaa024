#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""The native-image metadata in the jar against what the native code looks up, both ways.

From src/main/jni it gathers every class found with FindClass, every method and constructor
looked up with GetMethodID or GetStaticMethodID, every field with GetFieldID or
GetStaticFieldID, and the (String) constructor of every class raised with ThrowNew. Names may
be literals, constants of the file (an array stands for each of its elements), either side of
a conditional, or a parameter of the enclosing function, which stands for whatever its callers
pass there. A lookup that cannot be read so fails the check instead of passing unseen.

The metadata must register exactly those, each JNI-accessible, and its resource globs must
cover every copy the platforms table names (and every copy bundled in this jar, which may carry
fewer: a build without cross compilers), each glob matching at least one. Last, each entry of
the metadata is taken out in turn and the comparison must then fail: a check that would pass
without an entry proves nothing about it.

Usage: check_metadata.py JNI-SOURCE-DIR JAR PLATFORMS-TABLE
"""
import fnmatch
import json
import re
import sys
import zipfile
from pathlib import Path

METADATA = "META-INF/native-image/org.orlet/tavin/reachability-metadata.json"
NATIVE_PREFIX = "org/orlet/jni/native/"
LITERAL = r'"((?:[^"\\]|\\.)*)"'
PRIMITIVES = {"Z": "boolean", "B": "byte", "C": "char", "S": "short", "I": "int",
              "J": "long", "F": "float", "D": "double"}


class Unreadable(Exception):
    pass


def strip_comments(text):
    # Strings are kept whole: a "//" inside one is not a comment.
    pattern = re.compile(r'//[^\n]*|/\*.*?\*/|' + LITERAL, re.S)
    return pattern.sub(lambda m: m.group(0) if m.group(0).startswith('"') else " ", text)


def balanced(text, start):
    """The text inside the parentheses opening at start, and the index after them."""
    depth = 0
    for i in range(start, len(text)):
        if text[i] == "(":
            depth += 1
        elif text[i] == ")":
            depth -= 1
            if depth == 0:
                return text[start + 1:i], i + 1
    raise Unreadable("unbalanced parentheses at " + text[start:start + 40])


def split_arguments(text):
    parts, depth, current = [], 0, ""
    for c in text:
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
        if c == "," and depth == 0:
            parts.append(current.strip())
            current = ""
        else:
            current += c
    parts.append(current.strip())
    return parts


class Sources:
    def __init__(self, directory):
        self.files = {p.name: strip_comments(p.read_text()) for p in sorted(directory.glob("*.cpp"))}
        self.constants = {}
        for text in self.files.values():
            for name, value in re.findall(
                    r'constexpr\s+const\s+char\s*\*\s*(\w+)\s*=\s*' + LITERAL + r'\s*;', text):
                self.constants[name] = {value}
            for name, values in re.findall(
                    r'constexpr\s+const\s+char\s*\*\s*(\w+)\s*\[\]\s*=\s*\{([^}]*)\}', text):
                self.constants[name] = set(re.findall(LITERAL, values))

    def enclosing_function(self, text, position):
        """The name and parameter names of the function whose body holds position."""
        best = None
        for m in re.finditer(r'(\w+)\s*\(([^;{}()]*)\)\s*(?:noexcept\s*)?\{', text[:position]):
            if m.group(1) not in ("if", "while", "for", "switch"):
                best = m
        if best is None:
            return None, []
        params = [re.findall(r'\w+', p)[-1] for p in split_arguments(best.group(2)) if p.strip()]
        return best.group(1), params

    def values(self, expr, text, position, seen=()):
        """The strings expr may hold (None for a null pointer)."""
        expr = expr.strip()
        while expr.startswith("(") and balanced(expr, 0)[1] == len(expr):
            expr = expr[1:-1].strip()
        depth = 0
        for i, c in enumerate(expr):
            if c in "([":
                depth += 1
            elif c in ")]":
                depth -= 1
            elif c == "?" and depth == 0:
                rest = expr[i + 1:]
                colon = rest.index(":")
                return (self.values(rest[:colon], text, position, seen)
                        | self.values(rest[colon + 1:], text, position, seen))
        m = re.fullmatch(LITERAL, expr)
        if m:
            return {m.group(1)}
        if expr in ("nullptr", "NULL"):
            return {None}
        m = re.fullmatch(r'(\w+)\s*\[.*\]', expr, re.S)
        if m and m.group(1) in self.constants:
            return set(self.constants[m.group(1)])
        if expr in self.constants:
            return set(self.constants[expr])
        if re.fullmatch(r'\w+', expr):
            function, params = self.enclosing_function(text, position)
            if expr in params and (function, expr) not in seen:
                return self.callers_pass(function, params.index(expr), seen + ((function, expr),))
        raise Unreadable("cannot tell what " + expr + " holds")

    def callers_pass(self, function, index, seen):
        found = set()
        for text in self.files.values():
            for m in re.finditer(r'(?<![\w>.])' + function + r'\s*\(', text):
                arguments, end = balanced(text, m.end() - 1)
                # Not the definition (a body follows) nor a declaration (a type precedes).
                before = text[:m.start()].rstrip()
                if text[end:].lstrip().startswith("{") or re.search(r'\b(void|int|jlong)$', before):
                    continue
                found |= self.values(split_arguments(arguments)[index], text, m.start(), seen)
        if not found:
            raise Unreadable("no call of " + function + " to read its arguments from")
        return found

    def class_of(self, variable, text, position):
        """The classes variable holds, from its last FindClass before position."""
        found = None
        for m in re.finditer(r'\b' + variable + r'\s*=\s*env->FindClass\s*\(', text[:position]):
            found = m
        if found is None:
            raise Unreadable("no FindClass for " + variable)
        argument, _ = balanced(text, found.end() - 1)
        return {c for c in self.values(argument, text, found.start()) if c is not None}


def parameter_types(signature):
    m = re.fullmatch(r'\(([^)]*)\).+', signature)
    if not m:
        raise Unreadable("not a method signature: " + signature)
    types, rest = [], m.group(1)
    while rest:
        dims = len(rest) - len(rest.lstrip("["))
        rest = rest[dims:]
        if rest[0] == "L":
            end = rest.index(";")
            name, rest = rest[1:end].replace("/", "."), rest[end + 1:]
        else:
            name, rest = PRIMITIVES[rest[0]], rest[1:]
        types.append(name + "[]" * dims)
    return tuple(types)


def dotted(jni_name):
    return jni_name.replace("/", ".")


def lookups(sources):
    wanted = set()
    for name, text in sources.files.items():
        for m in re.finditer(r'env->FindClass\s*\(', text):
            argument, _ = balanced(text, m.end() - 1)
            for clazz in sources.values(argument, text, m.start()):
                if clazz is not None:
                    wanted.add(("class", dotted(clazz)))
        for m in re.finditer(r'env->Get(Static)?(Method|Field)ID\s*\(', text):
            arguments = split_arguments(balanced(text, m.end() - 1)[0])
            classes = sources.class_of(arguments[0], text, m.start())
            for clazz in classes:
                for member in sources.values(arguments[1], text, m.start()):
                    for signature in sources.values(arguments[2], text, m.start()):
                        if m.group(2) == "Method":
                            entry = ("method", dotted(clazz), member, parameter_types(signature))
                        else:
                            entry = ("field", dotted(clazz), member)
                        wanted.add(entry)
        for m in re.finditer(r'env->ThrowNew\s*\(', text):
            variable = split_arguments(balanced(text, m.end() - 1)[0])[0]
            for clazz in sources.class_of(variable, text, m.start()):
                wanted.add(("method", dotted(clazz), "<init>", ("java.lang.String",)))
    return wanted


def registered(metadata):
    entries = set()
    for entry in metadata.get("reflection", []):
        if entry.get("jniAccessible") is not True:
            continue
        clazz = entry["type"]
        entries.add(("class", clazz))
        for method in entry.get("methods", []):
            entries.add(("method", clazz, method["name"], tuple(method["parameterTypes"])))
        for field in entry.get("fields", []):
            entries.add(("field", clazz, field["name"]))
    return entries


def glob_matches(glob, name):
    # One * stays within a path segment; ** crosses them.
    pattern = re.escape(glob).replace(r"\*\*", "\0").replace(r"\*", "[^/]*").replace("\0", ".*")
    return re.fullmatch(pattern, name) is not None


def table_copies(table):
    """The jar entries of every platform of the table: its library and the library's SHA-256."""
    names = []
    for line in Path(table).read_text().splitlines():
        if line and not line.startswith("#"):
            platform = line.split()[0]
            library = "libtavin.dylib" if platform.startswith("darwin-") else "libtavin.so"
            names += [NATIVE_PREFIX + platform + "/" + library,
                      NATIVE_PREFIX + platform + "/" + library + ".sha256"]
    return names


def faults(wanted, metadata, natives, copies):
    found = registered(metadata)
    problems = ["looked up by the native code, not in the metadata: " + str(e)
                for e in sorted(wanted - found, key=str)]
    problems += ["in the metadata, looked up nowhere in the native code: " + str(e)
                 for e in sorted(found - wanted, key=str)]
    globs = [r["glob"] for r in metadata.get("resources", []) if "glob" in r]
    for name in sorted(set(natives) | set(copies)):
        if not any(glob_matches(g, name) for g in globs):
            problems.append("a bundled copy that no resource glob covers: " + name)
    for glob in globs:
        if not any(glob_matches(glob, name) for name in copies):
            problems.append("resource glob matching no copy of the platforms table: " + glob)
    return problems


def without_each_entry(metadata):
    """Copies of metadata, each with one method, field, type or resource taken out."""
    for i, entry in enumerate(metadata.get("reflection", [])):
        for kind in ("methods", "fields"):
            for j in range(len(entry.get(kind, []))):
                copy = json.loads(json.dumps(metadata))
                removed = copy["reflection"][i][kind].pop(j)
                yield "%s %s" % (entry["type"], removed), copy
        copy = json.loads(json.dumps(metadata))
        copy["reflection"].pop(i)
        yield entry["type"], copy
    for i, resource in enumerate(metadata.get("resources", [])):
        copy = json.loads(json.dumps(metadata))
        copy["resources"].pop(i)
        yield "resource %s" % resource, copy


def main():
    sources = Sources(Path(sys.argv[1]))
    with zipfile.ZipFile(sys.argv[2]) as jar:
        metadata = json.loads(jar.read(METADATA))
        natives = [n for n in jar.namelist() if n.startswith(NATIVE_PREFIX) and not n.endswith("/")]
    try:
        wanted = lookups(sources)
    except Unreadable as e:
        print("a lookup of the native code cannot be read:", e)
        return 1
    if not natives:
        print("no bundled copy in the jar under " + NATIVE_PREFIX)
        return 1
    copies = table_copies(sys.argv[3])
    problems = faults(wanted, metadata, natives, copies)
    for problem in problems:
        print(problem)
    unseen = [what for what, copy in without_each_entry(metadata)
              if not faults(wanted, copy, natives, copies)]
    for what in unseen:
        print("the check still passes with this entry taken out:", what)
    if problems or unseen:
        return 1
    print("metadata matches the native code: %d lookups; its globs cover the %d files of the"
          " platforms table and the %d in this jar; each entry needed"
          % (len(wanted), len(copies), len(natives)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
