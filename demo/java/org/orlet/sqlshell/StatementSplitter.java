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
        List<String> statements = new ArrayList<>();
        int start = 0;
        char quote = 0;
        boolean lineComment = false;
        boolean blockComment = false;
        for (int i = 0; i < text.length(); i++) {
            char c = text.charAt(i);
            char next = i + 1 < text.length() ? text.charAt(i + 1) : 0;
            if (lineComment) {
                lineComment = c != '\n';
            } else if (blockComment) {
                if (c == '*' && next == '/') {
                    blockComment = false;
                    i++;
                }
            } else if (quote != 0) {
                // A doubled quote inside a string closes and reopens it: the same result.
                if (c == quote) {
                    quote = 0;
                }
            } else if (c == '\'' || c == '"') {
                quote = c;
            } else if (c == '-' && next == '-') {
                lineComment = true;
                i++;
            } else if (c == '/' && next == '*') {
                blockComment = true;
                i++;
            } else if (c == ';') {
                String statement = text.substring(start, i).trim();
                if (!statement.isEmpty()) {
                    statements.add(statement);
                }
                start = i + 1;
            }
        }
        return new Split(statements, text.substring(start), quote != 0 || blockComment);
    }

    /** Whether a leftover holds nothing to run: blanks and comments only. */
    static boolean isBlank(String rest) {
        String t = rest.strip();
        while (!t.isEmpty()) {
            if (t.startsWith("--")) {
                int end = t.indexOf('\n');
                t = end < 0 ? "" : t.substring(end + 1).strip();
            } else if (t.startsWith("/*")) {
                int end = t.indexOf("*/", 2);
                if (end < 0) {
                    return false;
                }
                t = t.substring(end + 2).strip();
            } else {
                return false;
            }
        }
        return true;
    }
}
