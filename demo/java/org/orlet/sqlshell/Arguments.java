// SPDX-License-Identifier: Apache-2.0
package org.orlet.sqlshell;

import java.util.ArrayList;
import java.util.List;

/**
 * A backslash command's arguments as psql reads them, in one pass, so that a variable's value is
 * never read again for quotes: words split at blanks; inside single quotes {@code ''} is one
 * quote and {@code \n}, {@code \t}, {@code \\} and the like are what they mean, and the quotes
 * go; double quotes stay in the word and keep its blanks; outside quotes {@code :name} is the
 * variable's value as it is, {@code :'name'} its value as a string literal, {@code :"name"} as a
 * quoted name and {@code :{?name}} {@code TRUE} or {@code FALSE} for whether it is set. A name
 * that is not set stays as typed, and nothing inside quotes is replaced.
 */
final class Arguments {
    private Arguments() {}

    /** The words without variables put in (for tests and for commands that take none). */
    static List<String> split(String text) {
        return read(text, null);
    }

    /** The words, with the variables of {@code variables} put in; none when it is null. */
    static List<String> read(String text, Variables variables) {
        List<String> words = new ArrayList<>();
        StringBuilder word = null;
        int n = text.length();
        for (int i = 0; i < n; i++) {
            char c = text.charAt(i);
            if (Character.isWhitespace(c)) {
                if (word != null) {
                    words.add(word.toString());
                    word = null;
                }
                continue;
            }
            if (word == null) {
                word = new StringBuilder();
            }
            if (c == '\'') {
                i = quoted(text, i + 1, word);
            } else if (c == '"') {
                int close = text.indexOf('"', i + 1);
                int end = close < 0 ? n : close + 1;
                word.append(text, i, end);
                i = end - 1;
            } else if (c == ':' && variables != null) {
                i = variable(text, i, word, variables);
            } else {
                word.append(c);
            }
        }
        if (word != null) {
            words.add(word.toString());
        }
        return words;
    }

    /**
     * Puts in what the backslash escape whose letter is at {@code at} stands for, and returns the
     * index of the last character it takes: {@code \b \f \n \r \t}, one to three octal digits,
     * and with {@code copyForms} COPY's text format's {@code \v} and {@code \x} with one or two
     * hexadecimal digits as well; any other character stands for itself.
     */
    static int unescape(String text, int at, StringBuilder out, boolean copyForms) {
        char e = text.charAt(at);
        switch (e) {
            case 'b':
                out.append('\b');
                return at;
            case 'f':
                out.append('\f');
                return at;
            case 'n':
                out.append('\n');
                return at;
            case 'r':
                out.append('\r');
                return at;
            case 't':
                out.append('\t');
                return at;
            default:
                break;
        }
        if (copyForms && e == 'v') {
            out.append((char) 0x0B);
            return at;
        }
        if (copyForms && e == 'x') {
            int end = at + 1;
            while (end < text.length() && end < at + 3
                    && Character.digit(text.charAt(end), 16) >= 0) {
                end++;
            }
            if (end == at + 1) {
                out.append('x');
                return at;
            }
            out.append((char) Integer.parseInt(text.substring(at + 1, end), 16));
            return end - 1;
        }
        if (e >= '0' && e <= '7') {
            int end = at;
            while (end < text.length() && end < at + 3 && text.charAt(end) >= '0'
                    && text.charAt(end) <= '7') {
                end++;
            }
            out.append((char) Integer.parseInt(text.substring(at, end), 8));
            return end - 1;
        }
        out.append(e);
        return at;
    }

    /** Reads a single-quoted part from {@code from}; returns the index of its closing quote. */
    private static int quoted(String text, int from, StringBuilder word) {
        int n = text.length();
        int i = from;
        for (; i < n; i++) {
            char c = text.charAt(i);
            if (c == '\'') {
                if (i + 1 < n && text.charAt(i + 1) == '\'') {
                    word.append('\'');
                    i++;
                    continue;
                }
                return i;
            }
            if (c == '\\' && i + 1 < n) {
                i = unescape(text, i + 1, word, false);
                continue;
            }
            word.append(c);
        }
        return i;
    }

    /**
     * Puts in the variable that a ':' at {@code at} begins, or the ':' itself when it begins
     * none that is set; returns the index of the last character used.
     */
    private static int variable(String text, int at, StringBuilder word, Variables variables) {
        int n = text.length();
        char next = at + 1 < n ? text.charAt(at + 1) : 0;
        if (next == '\'' || next == '"') {
            int close = text.indexOf(next, at + 2);
            if (close > at + 2) {
                String name = text.substring(at + 2, close);
                String value = variables.get(name);
                if (value != null && isName(name)) {
                    String q = String.valueOf(next);
                    word.append(q).append(value.replace(q, q + q)).append(q);
                    return close;
                }
            }
        } else if (next == '{' && at + 2 < n && text.charAt(at + 2) == '?') {
            int close = text.indexOf('}', at + 3);
            if (close > at + 3 && isName(text.substring(at + 3, close))) {
                word.append(variables.get(text.substring(at + 3, close)) != null ? "TRUE"
                        : "FALSE");
                return close;
            }
        } else {
            int end = at + 1;
            while (end < n && Variables.isNameChar(text.charAt(end))) {
                end++;
            }
            String value = end > at + 1 ? variables.get(text.substring(at + 1, end)) : null;
            if (value != null) {
                word.append(value);
                return end - 1;
            }
        }
        word.append(':');
        return at;
    }

    private static boolean isName(String name) {
        return !name.isEmpty() && name.chars().allMatch(c -> Variables.isNameChar((char) c));
    }
}
