// SPDX-License-Identifier: Apache-2.0
package org.orlet.sqlshell;

/**
 * A value as psql shows it in a table or a record: a line break starts a new line of the cell
 * (marked {@code +} at the end of the line before), a tab moves to the next multiple of eight
 * cells of its line, a carriage return shows as {@code \r}, and every other control character
 * as its code ({@code \x1B}, or a backslash, u and four hex digits above ASCII), so that nothing
 * a terminal would
 * act on reaches it and a line break can always be told from a blank.
 *
 * <p>The formatted text keeps {@code '\n'} between its lines; {@link #width} measures the
 * widest of them.
 */
final class CellText {
    private CellText() {}

    /** The value with its control characters replaced; the same string when it has none. */
    static String format(String value) {
        int n = value.length();
        int i = 0;
        while (i < n && !isControl(value.charAt(i))) {
            i++;
        }
        if (i == n) {
            return value;
        }
        StringBuilder out = new StringBuilder(n + 16);
        out.append(value, 0, i);
        // Where the current line began in out, for the tab stops.
        int lineStart = lastLineStart(out);
        for (; i < n; i++) {
            char c = value.charAt(i);
            if (!isControl(c)) {
                out.append(c);
            } else if (c == '\n') {
                out.append('\n');
                lineStart = out.length();
            } else if (c == '\r') {
                out.append("\\r");
            } else if (c == '\t') {
                int cells = DisplayWidth.of(out.substring(lineStart));
                do {
                    out.append(' ');
                    cells++;
                } while (cells % 8 != 0);
            } else if (c < 0x80) {
                out.append(String.format("\\x%02X", (int) c));
            } else {
                out.append(String.format("\\u%04X", (int) c));
            }
        }
        return out.toString();
    }

    private static int lastLineStart(CharSequence text) {
        for (int i = text.length() - 1; i >= 0; i--) {
            if (text.charAt(i) == '\n') {
                return i + 1;
            }
        }
        return 0;
    }

    /** The C0 and C1 control characters and DEL, which psql never writes as they are. */
    static boolean isControl(char c) {
        return c < 0x20 || c >= 0x7F && c < 0xA0;
    }

    /** The cells of the widest line of a formatted value. */
    static int width(String formatted) {
        int newline = formatted.indexOf('\n');
        if (newline < 0) {
            return DisplayWidth.of(formatted);
        }
        int widest = 0;
        int start = 0;
        while (true) {
            int end = newline < 0 ? formatted.length() : newline;
            widest = Math.max(widest, DisplayWidth.of(formatted.substring(start, end)));
            if (newline < 0) {
                return widest;
            }
            start = newline + 1;
            newline = formatted.indexOf('\n', start);
        }
    }
}
