// SPDX-License-Identifier: Apache-2.0
package org.orlet.sqlshell;

import java.io.IOException;
import java.io.Writer;
import java.sql.ResultSet;
import java.sql.ResultSetMetaData;
import java.sql.SQLException;
import java.sql.Types;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

/**
 * Writes a result as psql does: an aligned table, or one record after the other ("expanded"),
 * or a table whose values wrap inside their columns. No value is ever cut.
 *
 * <p>Rows are written as they are fetched, so that a pager shows the first page of a long result
 * at once. The layout comes from the header and the first {@link Options#sizingRows} rows; a
 * later value that is wider than its column widens its own row and leaves the others as they
 * are. Widths are counted in terminal cells, not in Java characters.
 */
final class TableWriter {
    static final int SIZING_ROWS = 10_000;

    /** Ends a line of a wrapped value, and begins the next one. */
    static final char WRAP_MARK = '.';

    /** The text buffered before it goes to the output. */
    private static final int CHUNK = 1 << 15;

    /** Table or record layout: {@code \x}. */
    enum Expanded {
        OFF,
        ON,
        /** Records when the table would be wider than the terminal. */
        AUTO
    }

    /** How values are laid out in a table: {@code \pset format}. */
    enum Format {
        ALIGNED,
        WRAPPED
    }

    /** What the shell's settings and the terminal make of a result. */
    static final class Options {
        Expanded expanded = Expanded.AUTO;
        Format format = Format.ALIGNED;
        /** What a NULL shows as. */
        String nullText = "";
        /** The terminal's width; 0 when the output is no terminal and nothing is fitted. */
        int width;
        int sizingRows = SIZING_ROWS;
        /** A line above the table, centred over it, as \\d has. */
        String title;

        Options copy() {
            Options copy = new Options();
            copy.expanded = expanded;
            copy.format = format;
            copy.nullText = nullText;
            copy.width = width;
            copy.sizingRows = sizingRows;
            copy.title = title;
            return copy;
        }
    }

    /** Where the text goes, chosen once the first rows are laid out. */
    interface Output {
        /**
         * @param lines the lines of the first rows
         * @param widest the cells of the widest of those lines
         * @param more whether rows follow after them
         */
        Writer start(int lines, int widest, boolean more) throws IOException;

        /**
         * Called once the first rows went to the writer that {@link #start} gave, or failed to:
         * when nothing follows them, after everything was written.
         *
         * @param failure what the write of the first rows threw, or null
         * @return null to carry on, or a writer to write them again to, and the rest
         * @throws IOException to stop writing
         */
        default Writer check(IOException failure, boolean more) throws IOException {
            if (failure != null) {
                throw failure;
            }
            return null;
        }
    }

    private TableWriter() {}

    /**
     * The widths of columns whose widest values are {@code natural} wide, for a table at most
     * {@code width} columns wide: the natural ones when they fit, otherwise the widest columns are
     * narrowed first, until the table is exactly {@code width} wide. Every column keeps at least
     * one cell, so a table with very many columns may still be wider.
     */
    static int[] fit(int[] natural, int width) {
        int n = natural.length;
        int room = width - separatorWidth(n);
        if (Arrays.stream(natural).sum() <= room) {
            return natural.clone();
        }
        // The largest cap that every column can be held to within the room, found by bisection.
        int low = 1;
        int high = Arrays.stream(natural).max().orElse(1);
        while (low < high) {
            int mid = (low + high + 1) / 2;
            if (cappedSum(natural, mid) <= room) {
                low = mid;
            } else {
                high = mid - 1;
            }
        }
        int[] widths = new int[n];
        for (int i = 0; i < n; i++) {
            widths[i] = Math.min(natural[i], low);
        }
        // Fewer columns than are held at the cap are left over; they get one more each.
        int left = room - cappedSum(natural, low);
        for (int i = 0; i < n && left > 0; i++) {
            if (natural[i] > low) {
                widths[i]++;
                left--;
            }
        }
        return widths;
    }

    /** The cells that a table of n columns spends on margins and bars. */
    static int separatorWidth(int n) {
        return 3 * n - 1;
    }

    private static int cappedSum(int[] natural, int cap) {
        int sum = 0;
        for (int w : natural) {
            sum += Math.max(1, Math.min(w, cap));
        }
        return sum;
    }

    /**
     * Writes the header, every row and the row count, to the writer that {@code output} gives
     * once the first rows are laid out.
     *
     * @return the number of rows written
     * @throws IOException when the output refuses a write, for instance a pager that has ended
     */
    static long write(ResultSet rows, Options options, Output output)
            throws SQLException, IOException {
        // Measure: the header and the first rows.
        ResultSetMetaData meta = rows.getMetaData();
        int n = meta.getColumnCount();
        String[] names = new String[n];
        boolean[] right = new boolean[n];
        int[] natural = new int[n];
        for (int i = 0; i < n; i++) {
            names[i] = clean(meta.getColumnLabel(i + 1));
            right[i] = isNumeric(meta.getColumnType(i + 1));
            natural[i] = Math.max(1, DisplayWidth.of(names[i]));
        }
        List<String[]> first = new ArrayList<>();
        boolean more = true;
        while (first.size() < options.sizingRows) {
            if (!rows.next()) {
                more = false;
                break;
            }
            String[] row = fetch(rows, n, options.nullText);
            for (int i = 0; i < n; i++) {
                natural[i] = Math.max(natural[i], DisplayWidth.of(row[i]));
            }
            first.add(row);
        }

        // Fit: table or records, and the column widths.
        int tableWidth = Arrays.stream(natural).sum() + separatorWidth(n);
        boolean wrapping = options.format == Format.WRAPPED && options.width > 0;
        boolean tooWide = options.width > 0 && n > 1
                && (wrapping ? n + separatorWidth(n) > options.width : tableWidth > options.width);
        boolean records = options.expanded == Expanded.ON
                || (options.expanded == Expanded.AUTO && tooWide);
        Text text = new Text();
        Layout layout = records
                ? new Records(names, natural, options, text)
                : new Table(options.title, names, right, wrapping ? fit(natural, options.width) : natural,
                        wrapping, text);

        // Header and the first rows, held until the output is chosen.
        layout.header();
        long count = 0;
        for (String[] row : first) {
            layout.row(row, ++count);
        }
        first.clear();
        if (!more) {
            text.footer(count);
        }
        text.output = output.start(text.lines, text.widest, more);
        char[] held = Arrays.copyOf(text.chars, text.length);
        IOException failure = null;
        try {
            text.drain();
            text.output.flush();
        } catch (IOException e) {
            failure = e;
        }
        Writer instead = output.check(failure, more);
        if (instead != null) {
            text.output = instead;
            text.length = 0;
            instead.write(held);
        }

        // The rest, as it comes.
        if (more) {
            while (rows.next()) {
                layout.row(fetch(rows, n, options.nullText), ++count);
                if (text.length >= CHUNK) {
                    text.drain();
                }
            }
            text.footer(count);
            text.drain();
        }
        text.output.flush();
        return count;
    }

    /** Lines built in one growing buffer, counted and measured until they are handed over. */
    private static final class Text {
        char[] chars = new char[CHUNK + 1024];
        int length;
        /** Null while the first rows are held back. */
        Writer output;
        int lines;
        int widest;
        /** The cells of the line being built. */
        private int cells;

        void append(String s) {
            int len = s.length();
            reserve(len);
            s.getChars(0, len, chars, length);
            length += len;
        }

        void append(String s, int start, int end) {
            reserve(end - start);
            s.getChars(start, end, chars, length);
            length += end - start;
        }

        void append(char c) {
            reserve(1);
            chars[length++] = c;
        }

        void repeat(char c, int count) {
            if (count > 0) {
                reserve(count);
                Arrays.fill(chars, length, length + count, c);
                length += count;
            }
        }

        /** Counts cells for the measure of the held lines; the rest is not measured. */
        void cells(int count) {
            cells += count;
        }

        /** Ends a line, without its trailing blanks. */
        void endLine() {
            while (length > 0 && chars[length - 1] == ' ') {
                length--;
                cells--;
            }
            append('\n');
            if (output == null) {
                lines++;
                widest = Math.max(widest, cells);
            }
            cells = 0;
        }

        void footer(long count) {
            append(count == 1 ? "(1 row)" : "(" + count + " rows)");
            endLine();
        }

        void drain() throws IOException {
            output.write(chars, 0, length);
            length = 0;
        }

        private void reserve(int extra) {
            if (length + extra > chars.length) {
                chars = Arrays.copyOf(chars, Math.max(chars.length * 2, length + extra));
            }
        }
    }

    private interface Layout {
        void header();

        void row(String[] values, long number);
    }

    /** The table: a centred header, a rule, a line per row (more when values wrap). */
    private static final class Table implements Layout {
        private final String title;
        private final String[] names;
        private final boolean[] right;
        private final int[] widths;
        /** Whether values longer than their column wrap, rather than widen their row. */
        private final boolean wrapping;
        private final Text text;
        /** Where each value of a row has got to while it is being wrapped. */
        private final int[] done;

        Table(String title, String[] names, boolean[] right, int[] widths, boolean wrapping,
                Text text) {
            this.title = title;
            this.names = names;
            this.right = right;
            this.widths = widths;
            this.wrapping = wrapping;
            this.text = text;
            this.done = new int[names.length];
        }

        @Override
        public void header() {
            if (title != null) {
                int pad = (Arrays.stream(widths).sum() + separatorWidth(widths.length)
                        - DisplayWidth.of(title)) / 2;
                text.repeat(' ', pad);
                text.append(title);
                text.cells(Math.max(0, pad) + DisplayWidth.of(title));
                text.endLine();
            }
            lines(names, true);
            for (int i = 0; i < names.length; i++) {
                if (i > 0) {
                    text.append('+');
                }
                text.repeat('-', widths[i] + 2);
                text.cells(widths[i] + 2 + (i > 0 ? 1 : 0));
            }
            text.endLine();
        }

        @Override
        public void row(String[] values, long number) {
            lines(values, false);
        }

        /** The line of a row, or its lines when values wrap. */
        private void lines(String[] values, boolean centred) {
            Arrays.fill(done, 0);
            boolean again;
            do {
                again = false;
                for (int i = 0; i < values.length; i++) {
                    boolean continued = done[i] > 0 && done[i] < values[i].length();
                    if (i > 0) {
                        text.append('|');
                    }
                    text.append(continued ? WRAP_MARK : ' ');
                    boolean rest = cell(values[i], i, centred);
                    text.append(rest ? WRAP_MARK : ' ');
                    text.cells(i == 0 ? 2 : 3);
                    again |= rest;
                }
                text.endLine();
            } while (again);
        }

        /**
         * Writes the part of value i that goes on this line, padded to its column, and tells
         * whether some of it is left for the next line.
         */
        private boolean cell(String value, int i, boolean centred) {
            int width = widths[i];
            int start = done[i];
            int end = value.length();
            int used;
            if (start >= end) {
                end = start;
                used = 0;
            } else if (start == 0 && ((used = DisplayWidth.of(value)) <= width || !wrapping)) {
                // Whole: it fits, or it widens its own row.
            } else {
                end = DisplayWidth.breakAt(value, start, width);
                used = DisplayWidth.of(value.substring(start, end));
            }
            int pad = Math.max(0, width - used);
            int before = centred ? pad / 2 : right[i] ? pad : 0;
            text.repeat(' ', before);
            text.append(value, start, end);
            text.repeat(' ', pad - before);
            text.cells(used + pad);
            done[i] = end;
            return end < value.length();
        }
    }

    /** One record after the other: a title line, then a {@code column | value} line each. */
    private static final class Records implements Layout {
        private final String title;
        private final String[] names;
        private final int nameWidth;
        private final int ruleWidth;
        /** The cells a value may take on a line, or 0 for any. */
        private final int valueWidth;
        private final Text text;

        Records(String[] names, int[] natural, Options options, Text text) {
            this.title = options.title;
            this.names = names;
            this.text = text;
            int widestName = 1;
            int widestValue = 1;
            for (int i = 0; i < names.length; i++) {
                widestName = Math.max(widestName, DisplayWidth.of(names[i]));
                widestValue = Math.max(widestValue, natural[i]);
            }
            nameWidth = widestName;
            int rule = nameWidth + 3 + widestValue;
            if (options.width > 0) {
                rule = Math.min(rule, options.width);
            }
            ruleWidth = rule;
            valueWidth = options.format == Format.WRAPPED && options.width > nameWidth + 3
                    ? options.width - nameWidth - 3
                    : 0;
        }

        @Override
        public void header() {
            if (title != null) {
                text.append(title);
                text.cells(DisplayWidth.of(title));
                text.endLine();
            }
        }

        @Override
        public void row(String[] values, long number) {
            String title = "-[ RECORD " + number + " ]";
            text.append(title);
            int bar = nameWidth + 1;
            if (title.length() < bar) {
                text.repeat('-', bar - title.length());
                text.append('+');
                text.repeat('-', ruleWidth - bar - 1);
            } else {
                text.repeat('-', ruleWidth - title.length());
            }
            text.cells(Math.max(ruleWidth, title.length()));
            text.endLine();
            for (int i = 0; i < values.length; i++) {
                String value = values[i];
                int start = 0;
                do {
                    int end = valueWidth == 0
                            ? value.length()
                            : DisplayWidth.breakAt(value, start, valueWidth);
                    String name = start == 0 ? names[i] : "";
                    int nameCells = DisplayWidth.of(name);
                    text.append(name);
                    text.repeat(' ', nameWidth - nameCells);
                    text.append(" | ");
                    text.append(value, start, end);
                    text.cells(nameWidth + 3 + DisplayWidth.of(value.substring(start, end)));
                    text.endLine();
                    start = end;
                } while (start < value.length());
            }
        }
    }

    private static String[] fetch(ResultSet rows, int n, String nullText) throws SQLException {
        String[] row = new String[n];
        for (int i = 0; i < n; i++) {
            String value = rows.getString(i + 1);
            row[i] = value == null ? nullText : clean(value);
        }
        return row;
    }

    /** One line per row: control characters inside a value become blanks. */
    static String clean(String value) {
        StringBuilder sb = null;
        for (int i = 0; i < value.length(); i++) {
            if (Character.isISOControl(value.charAt(i))) {
                if (sb == null) {
                    sb = new StringBuilder(value);
                }
                sb.setCharAt(i, ' ');
            }
        }
        return sb == null ? value : sb.toString();
    }

    private static boolean isNumeric(int type) {
        switch (type) {
            case Types.TINYINT:
            case Types.SMALLINT:
            case Types.INTEGER:
            case Types.BIGINT:
            case Types.REAL:
            case Types.FLOAT:
            case Types.DOUBLE:
            case Types.DECIMAL:
            case Types.NUMERIC:
                return true;
            default:
                return false;
        }
    }
}
