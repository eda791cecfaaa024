// SPDX-License-Identifier: Apache-2.0
package org.orlet.sqlshell;

import java.util.ArrayList;
import java.util.List;

/**
 * Cuts typed SQL into statements at each {@code ;} that is not inside a quoted string, a quoted
 * name or a comment.
 */
final class StatementSplitter {
    /** The statements that a text completes, and what is left of it. */
    static final class Split {
        /** The complete statements, trimmed, without their {@code ;}; empty ones are dropped. */
        final List<String> statements;
        /** The text after the last complete statement, as typed. */
        final String rest;
        /** Whether the text ends inside a quote or a block comment. */
        final boolean open;

        Split(List<String> statements, String rest, boolean open) {
            this.statements = statements;
            this.rest = rest;
            this.open = open;
        }
    }

    private StatementSplitter() {}

    static Split split(String text) {
        return scan(text, -1).split;
    }

    /**
     * Where a backslash command starts in a line typed after {@code pending}: at the first
     * backslash outside quotes and comments, as psql reads {@code SELECT 1 \g}.
     *
     * @return the index in {@code line}, or -1
     */
    static int commandStart(String pending, String line) {
        return scan(pending + line, pending.length()).backslash;
    }

    private static final class Scan {
        Split split;
        int backslash = -1;
    }

    /** The statements of a text and, from index {@code from} on, its first backslash. */
    private static Scan scan(String text, int from) {
        Scan scan = new Scan();
        List<String> statements = new ArrayList<>();
        int start = 0;
        char quote = 0;
        boolean lineComment = false;
        boolean dollarQuote = false;
        // Block comments nest, as in H2 and PostgreSQL: /* a /* b */ still a */.
        int commentDepth = 0;
        for (int i = 0; i < text.length(); i++) {
            char c = text.charAt(i);
            char next = i + 1 < text.length() ? text.charAt(i + 1) : 0;
            if (lineComment) {
                lineComment = c != '\n';
            } else if (commentDepth > 0) {
                if (c == '*' && next == '/') {
                    commentDepth--;
                    i++;
                } else if (c == '/' && next == '*') {
                    commentDepth++;
                    i++;
                }
            } else if (dollarQuote) {
                if (c == '$' && next == '$') {
                    dollarQuote = false;
                    i++;
                }
            } else if (quote != 0) {
                // A doubled quote inside a string closes and reopens it: the same result.
                if (c == quote) {
                    quote = 0;
                }
            } else if (c == '\'' || c == '"') {
                quote = c;
            } else if (c == '$' && next == '$') {
                // H2's other string, which holds a function's source: CREATE ALIAS ... AS $$ ... $$
                dollarQuote = true;
                i++;
            } else if (c == '-' && next == '-') {
                lineComment = true;
                i++;
            } else if (c == '/' && next == '*') {
                commentDepth = 1;
                i++;
            } else if (c == '\\' && from >= 0 && i >= from) {
                scan.backslash = i - from;
                text = text.substring(0, i);
                break;
            } else if (c == ';') {
                String statement = text.substring(start, i).trim();
                if (!statement.isEmpty()) {
                    statements.add(statement);
                }
                start = i + 1;
            }
        }
        scan.split = new Split(statements, text.substring(start),
                quote != 0 || dollarQuote || commentDepth > 0);
        return scan;
    }

    /** Whether a leftover holds nothing to run: blanks and comments only. */
    static boolean isBlank(String rest) {
        Split split = split(rest);
        return !split.open && stripComments(rest).isBlank();
    }

    /** The text without its comments, for a text that is not left open. */
    private static String stripComments(String text) {
        StringBuilder kept = new StringBuilder();
        int depth = 0;
        boolean lineComment = false;
        for (int i = 0; i < text.length(); i++) {
            char c = text.charAt(i);
            char next = i + 1 < text.length() ? text.charAt(i + 1) : 0;
            if (lineComment) {
                lineComment = c != '\n';
            } else if (depth > 0 || (c == '/' && next == '*')) {
                if (c == '/' && next == '*') {
                    depth++;
                    i++;
                } else if (c == '*' && next == '/') {
                    depth--;
                    i++;
                }
            } else if (c == '-' && next == '-') {
                lineComment = true;
                i++;
            } else {
                kept.append(c);
            }
        }
        return kept.toString();
    }
}
