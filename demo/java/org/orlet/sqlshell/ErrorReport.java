// SPDX-License-Identifier: Apache-2.0
package org.orlet.sqlshell;

import java.sql.SQLException;

/**
 * A database error as psql shows one: {@code ERROR:  } and the message, then the line of the
 * statement where the database stopped reading and a caret under the spot. H2 quotes the whole
 * statement in its message, with {@code [*]} at that spot and its error code and version at
 * the end; the quote goes, the spot becomes the caret. With {@code VERBOSITY verbose} the
 * SQLSTATE comes first, as psql puts it.
 */
final class ErrorReport {
    /** The cells of a statement's line shown around the spot, as psql cuts long lines. */
    private static final int DISPLAY = 60;
    private static final String MARK = "[*]";

    private ErrorReport() {}

    /** The report's lines, each ending with a line break. */
    static String of(SQLException e, boolean verbose) {
        String message = e.getMessage() == null ? "unknown error" : e.getMessage().strip();
        message = message.replace("\\000a", "\n");
        String quoted = null;
        int code = message.lastIndexOf(" [");
        if (code > 0
                && message.endsWith("]")
                && message.substring(code + 2).matches("[0-9]+-[0-9]+]")) {
            message = message.substring(0, code);
        }
        int statementAt = message.indexOf("; SQL statement:\n");
        if (statementAt >= 0) {
            quoted = message.substring(statementAt + "; SQL statement:\n".length());
            message = message.substring(0, statementAt);
        }
        // A syntax error quotes the statement inside the message: "...statement "SQL"; expected".
        String inline = "Syntax error in SQL statement \"";
        if (message.startsWith(inline)) {
            int close = message.lastIndexOf("\"", message.contains("\"; expected")
                    ? message.lastIndexOf("\"; expected") : message.length());
            if (close > inline.length()) {
                String sql = message.substring(inline.length(), close);
                quoted = sql.replace("\"\"", "\"");
                message = inline.substring(0, inline.length() - 2) + message.substring(close + 1);
            }
        }
        StringBuilder report = new StringBuilder("ERROR:  ");
        if (verbose && e.getSQLState() != null) {
            report.append(e.getSQLState()).append(": ");
        }
        report.append(message).append('\n');
        if (quoted != null && quoted.contains(MARK)) {
            report.append(pointer(quoted.substring(0, quoted.indexOf(MARK)),
                    quoted.substring(quoted.indexOf(MARK) + MARK.length())));
        }
        return report.toString();
    }

    /**
     * {@code LINE n: } and the line holding the spot, at most about sixty cells of it, then a
     * caret under the spot.
     */
    static String pointer(String before, String after) {
        int lineNumber = 1;
        int lineStart = 0;
        for (int i = 0; i < before.length(); i++) {
            if (before.charAt(i) == '\n') {
                lineNumber++;
                lineStart = i + 1;
            }
        }
        int newline = after.indexOf('\n');
        String head = before.substring(lineStart);
        String tail = newline < 0 ? after : after.substring(0, newline);
        String prefix = "";
        String suffix = "";
        if (DisplayWidth.of(head) + DisplayWidth.of(tail) > DISPLAY) {
            // Keep the spot in view: up to ten cells after it, the rest before.
            if (DisplayWidth.of(tail) > 10) {
                tail = tail.substring(0, DisplayWidth.breakAt(tail, 0, 10));
                suffix = "...";
            }
            int room = DISPLAY - DisplayWidth.of(tail);
            if (DisplayWidth.of(head) > room) {
                int cut = head.length();
                int cells = 0;
                while (cut > 0 && cells + DisplayWidth.of(head.codePointBefore(cut)) <= room) {
                    cells += DisplayWidth.of(head.codePointBefore(cut));
                    cut -= Character.charCount(head.codePointBefore(cut));
                }
                head = head.substring(cut);
                prefix = "...";
            }
        }
        String label = "LINE " + lineNumber + ": ";
        head = CellText.format(head).replace('\n', ' ');
        tail = CellText.format(tail).replace('\n', ' ');
        return label + prefix + head + tail + suffix + "\n"
                + " ".repeat(label.length() + prefix.length() + DisplayWidth.of(head)) + "^\n";
    }
}
