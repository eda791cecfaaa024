// SPDX-License-Identifier: Apache-2.0
package org.orlet.sqlshell;

import java.util.Map;
import java.util.TreeMap;

/**
 * The shell's variables, as psql has them: {@code \set}, unset, {@code -v NAME=VALUE},
 * and their values put into statements and commands as {@code :name} (as it is), {@code
 * :'name'} (a string literal) and {@code :"name"} (a quoted name). A name that is not set is
 * left as it was typed; nothing is put inside quotes or comments, nor into {@code ::}.
 */
final class Variables {
    private final Map<String, String> values = new TreeMap<>();

    String get(String name) {
        return values.get(name);
    }

    /** The variables that psql reads as booleans; set empty, one is on. */
    private static final java.util.Set<String> BOOLEANS =
            java.util.Set.of("AUTOCOMMIT", "ON_ERROR_STOP", "QUIET");

    /**
     * Sets a variable, unless it is one of psql's own that the value does not suit.
     *
     * @return null, or psql's message for a value that the variable does not take
     */
    String set(String name, String value) {
        if (BOOLEANS.contains(name)) {
            if (value.isEmpty()) {
                value = "on";
            } else if (parseBool(value) == null) {
                return "unrecognized value \"" + value + "\" for \"" + name
                        + "\": Boolean expected";
            }
        } else if (name.equals("ON_ERROR_ROLLBACK") && !value.equalsIgnoreCase("interactive")
                && parseBool(value) == null) {
            return "unrecognized value \"" + value + "\" for \"ON_ERROR_ROLLBACK\"\n"
                    + "Available values are: on, off, interactive.";
        }
        values.put(name, value);
        return null;
    }

    /** Unsets a variable; psql's booleans become off. */
    void unset(String name) {
        if (BOOLEANS.contains(name)) {
            values.put(name, "off");
        } else {
            values.remove(name);
        }
    }

    /** Whether a variable is set to psql's true ({@link #parseBool}), or set empty. */
    boolean isOn(String name) {
        String value = values.get(name);
        return value != null && (value.isEmpty() || Boolean.TRUE.equals(parseBool(value)));
    }

    /** psql's booleans as COPY's options take them: true unless one of psql's false words. */
    static boolean isTrue(String value) {
        return !Boolean.FALSE.equals(parseBool(value));
    }

    /**
     * A boolean as psql reads one: {@code true}, {@code false}, {@code yes}, {@code no} or any
     * prefix of them, {@code on}, {@code off} (at least two letters of each), {@code 1}, {@code
     * 0}, in any case.
     *
     * @return the value, or null when the text is none of them
     */
    static Boolean parseBool(String text) {
        String value = text.strip().toLowerCase(java.util.Locale.ROOT);
        if (value.isEmpty()) {
            return null;
        }
        if ("true".startsWith(value) || "yes".startsWith(value) || value.equals("1")
                || value.length() >= 2 && "on".startsWith(value)) {
            return Boolean.TRUE;
        }
        if ("false".startsWith(value) || "no".startsWith(value) || value.equals("0")
                || value.length() >= 2 && "off".startsWith(value)) {
            return Boolean.FALSE;
        }
        return null;
    }

    /** {@code \set} with no argument: every variable, {@code NAME = 'value'}, one a line. */
    String list() {
        StringBuilder text = new StringBuilder();
        for (Map.Entry<String, String> entry : values.entrySet()) {
            text.append(entry.getKey()).append(" = '").append(entry.getValue()).append("'\n");
        }
        return text.toString();
    }

    /** The names of the variables set, in order. */
    java.util.Set<String> names() {
        return values.keySet();
    }

    static boolean isNameChar(char c) {
        return Character.isLetterOrDigit(c) || c == '_';
    }

    /** A statement: the {@code :name} forms outside quotes and comments. */
    String interpolateStatement(String text) {
        if (text.indexOf(':') < 0) {
            return text;
        }
        StringBuilder out = new StringBuilder(text.length());
        char quote = 0;
        boolean lineComment = false;
        int commentDepth = 0;
        int n = text.length();
        for (int i = 0; i < n; i++) {
            char c = text.charAt(i);
            char next = i + 1 < n ? text.charAt(i + 1) : 0;
            if (lineComment) {
                lineComment = c != '\n';
                out.append(c);
                continue;
            }
            if (commentDepth > 0) {
                if (c == '*' && next == '/') {
                    commentDepth--;
                    out.append(c).append(next);
                    i++;
                } else if (c == '/' && next == '*') {
                    commentDepth++;
                    out.append(c).append(next);
                    i++;
                } else {
                    out.append(c);
                }
                continue;
            }
            if (quote != 0) {
                if (c == quote) {
                    quote = 0;
                }
                out.append(c);
                continue;
            }
            if (c == '\'' || c == '"') {
                quote = c;
                out.append(c);
                continue;
            }
            if (c == '-' && next == '-') {
                lineComment = true;
                out.append(c).append(next);
                i++;
                continue;
            }
            if (c == '/' && next == '*') {
                commentDepth = 1;
                out.append(c).append(next);
                i++;
                continue;
            }
            if (c != ':') {
                out.append(c);
                continue;
            }
            if (next == ':') {
                // A cast, H2's and PostgreSQL's: '1'::INT.
                out.append("::");
                i++;
                continue;
            }
            if ((next == '\'' || next == '"') && i + 2 < n) {
                int close = text.indexOf(next, i + 2);
                if (close > i + 2) {
                    String name = text.substring(i + 2, close);
                    String value = values.get(name);
                    if (value != null && name.chars().allMatch(ch -> isNameChar((char) ch))) {
                        out.append(next == '\'' ? quoted(value, '\'') : quoted(value, '"'));
                        i = close;
                        continue;
                    }
                }
                out.append(c);
                continue;
            }
            int end = i + 1;
            while (end < n && isNameChar(text.charAt(end))) {
                end++;
            }
            String value = end > i + 1 ? values.get(text.substring(i + 1, end)) : null;
            if (value == null) {
                out.append(c);
                continue;
            }
            out.append(value);
            i = end - 1;
        }
        return out.toString();
    }

    private static String quoted(String value, char quote) {
        String q = String.valueOf(quote);
        return q + value.replace(q, q + q) + q;
    }
}
