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
 * <p>The layout comes from the header and the first {@link Options#sizingRows} rows, held (in a
 * temporary file past a memory budget) until they are measured. Off a terminal the shell holds
 * them all, so that the whole result is aligned by its widest value; on a terminal it holds the
 * first ones only, so that a pager shows the first page of a long result at once, and a later
 * row wider than its columns comes after the header again at the new widths. Widths are
 * counted in terminal cells, not in Java characters; values are shown as {@link CellText}
 * formats them.
 */
final class TableWriter {
    static final int SIZING_ROWS = 10_000;

    /** Ends a line of a wrapped value, and begins the next one. */
    static final char WRAP_MARK = '.';

    /** Ends a line of a value that a line break continues. */
    static final char NEWLINE_MARK = '+';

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
        WRAPPED,
        /** Values as they are, between field separators, a record separator after each row. */
        UNALIGNED,
        /** Comma-separated values, quoted where they must be. */
        CSV
    }

    /** What the shell's settings and the terminal make of a result. */
    static final class Options {
        Expanded expanded = Expanded.AUTO;
        Format format = Format.ALIGNED;
        /** What a NULL shows as. */
        String nullText = "";
        /** The terminal's width; 0 when the output is no terminal and nothing is fitted. */
        int width;
        /** The rows that size the columns; the shell holds every row off a terminal. */
        int sizingRows = SIZING_ROWS;
        /** The chars of held rows kept in the heap before they go to a temporary file. */
        long memoryBudget = HeldRows.MEMORY_BUDGET;
        /** A line above the table, centred over it, as \\d has. */
        String title;
        /** Rows alone: no header, title or footer ({@code -t}, {@code \\t}). */
        boolean tuplesOnly;
        /** The {@code (n rows)} line ({@code \\pset footer}). */
        boolean footer = true;
        /** Between the values of an unaligned row ({@code -F}, {@code \\pset fieldsep}). */
        String fieldSeparator = "|";
        /** After each unaligned record ({@code -R}, {@code \\pset recordsep}). */
        String recordSeparator = "\n";
        /** Between CSV values ({@code \\pset csv_fieldsep}). */
        char csvSeparator = ',';
        /**
         * The results are a PostgreSQL server's, laid out as psql lays them: every cell padded
         * (the blanks at a line's end kept), numbers right by their type, an empty line after
         * a table, and records without a count.
         */
        boolean server;
        /** Lines under a table in place of its count ({@code \\d}'s indexes), or null. */
        java.util.List<String> footers;

        Options copy() {
            Options copy = new Options();
            copy.expanded = expanded;
            copy.format = format;
            copy.nullText = nullText;
            copy.width = width;
            copy.sizingRows = sizingRows;
            copy.memoryBudget = memoryBudget;
            copy.title = title;
            copy.tuplesOnly = tuplesOnly;
            copy.footer = footer;
            copy.fieldSeparator = fieldSeparator;
            copy.recordSeparator = recordSeparator;
            copy.csvSeparator = csvSeparator;
            copy.server = server;
            copy.footers = footers;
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
        try (HeldRows held = new HeldRows(options.memoryBudget)) {
            return new Writing(rows, options, output, held).run();
        }
    }

    /** One result on its way out: the phases measure, fit, header and rows. */
    private static final class Writing {
        private final ResultSet rows;
        private final Options options;
        private final Output output;
        private final HeldRows held;
        private final Text text = new Text();
        private Layout layout;
        private long count;
        /** A copy of what was handed to the output first, in case it has to go elsewhere. */
        private char[] firstText;
        private boolean more = true;

        Writing(ResultSet rows, Options options, Output output, HeldRows held) {
            this.rows = rows;
            this.options = options;
            this.output = output;
            this.held = held;
        }

        long run() throws SQLException, IOException {
            // Measure: the header, and the rows held (off a terminal: all of them).
            ResultSetMetaData meta = rows.getMetaData();
            int n = meta.getColumnCount();
            // Unaligned and CSV values go out as they are, and nothing needs measuring: only
            // enough rows are held to tell whether they fill the screen.
            boolean plain = options.format == Format.UNALIGNED || options.format == Format.CSV;
            int sizingRows = plain ? Math.min(options.sizingRows, 100) : options.sizingRows;
            String[] names = new String[n];
            boolean[] right = new boolean[n];
            int[] natural = new int[n];
            int[] values = new int[n];
            for (int i = 0; i < n; i++) {
                names[i] = plain ? meta.getColumnLabel(i + 1)
                        : CellText.format(meta.getColumnLabel(i + 1));
                right[i] = options.server ? isServerNumber(meta.getColumnTypeName(i + 1))
                        : isNumeric(meta.getColumnType(i + 1));
                natural[i] = Math.max(1, CellText.width(names[i]));
            }
            while (held.size() < sizingRows) {
                if (!rows.next()) {
                    more = false;
                    break;
                }
                String[] row = fetch(rows, n, options.nullText, plain);
                for (int i = 0; i < n; i++) {
                    values[i] = Math.max(values[i], CellText.width(row[i]));
                    natural[i] = Math.max(natural[i], values[i]);
                }
                held.add(row);
            }

            // Fit: table or records, and the column widths.
            int tableWidth = Arrays.stream(natural).sum() + separatorWidth(n);
            boolean wrapping = options.format == Format.WRAPPED && options.width > 0;
            boolean tooWide = options.width > 0 && n > 1
                    && (wrapping
                        ? n + separatorWidth(n) > options.width
                        : tableWidth > options.width);
            boolean records = options.expanded == Expanded.ON
                    || (options.expanded == Expanded.AUTO && tooWide);
            if (plain) {
                // psql's \\x auto is for the aligned formats only.
                records = options.expanded == Expanded.ON;
                layout = options.format == Format.CSV
                        ? new Csv(names, records, options, text)
                        : new Unaligned(names, records, options, text);
            } else {
                layout = records
                        ? new Records(names, values, options, text)
                        : new Table(options.title, names, right,
                                wrapping ? fit(natural, options.width) : natural, wrapping,
                                        options, text);
            }

            text.keepBlanks = options.server;
            // Header and rows: the held ones until the output is chosen, then as they come.
            layout.header();
            held.forEach(n, row -> {
                layout.row(row, ++count);
                if (text.length >= CHUNK) {
                    pass(true);
                }
            });
            held.close();
            if (more) {
                pass(true);
                while (rows.next()) {
                    layout.row(fetch(rows, n, options.nullText, plain), ++count);
                    if (text.length >= CHUNK) {
                        text.drain();
                    }
                }
            }
            layout.footer(count);
            if (options.server && !plain) {
                text.endLine();
            }
            pass(false);
            return count;
        }

        /**
         * Hands the text built so far on: the first time to the output chosen by the lines seen
         * until then ({@code unfinished}: more follow), afterwards straight to it.
         */
        private void pass(boolean unfinished) throws IOException {
            if (text.output != null) {
                text.drain();
                if (!unfinished) {
                    text.output.flush();
                }
                return;
            }
            text.output = output.start(text.lines, text.widest, unfinished);
            firstText = Arrays.copyOf(text.chars, text.length);
            IOException failure = null;
            try {
                text.drain();
                text.output.flush();
            } catch (IOException e) {
                failure = e;
            }
            Writer instead = output.check(failure, unfinished);
            // A first pass that was also the last has been flushed, and a pager that took it
            // all has been closed by check: its writer must not be touched again.
            if (instead != null) {
                text.output = instead;
                text.length = 0;
                instead.write(firstText);
                if (!unfinished) {
                    instead.flush();
                }
            }
            firstText = null;
        }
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
        /** Lines end as they are, blanks and all, as psql's do on a server. */
        boolean keepBlanks;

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
            while (!keepBlanks && length > 0 && chars[length - 1] == ' ') {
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

        /** Text as it is, blanks kept; its line ends are counted for the pager. */
        void raw(String s) {
            append(s);
            if (output == null) {
                for (int i = 0; i < s.length(); i++) {
                    if (s.charAt(i) == '\n') {
                        lines++;
                        widest = Math.max(widest, cells);
                        cells = 0;
                    } else {
                        cells++;
                    }
                }
            }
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

        /** After the last row: {@code (n rows)} unless the options leave it out. */
        void footer(long count);
    }

    /**
     * The table: a centred header, a rule, a line per row, more when values hold line breaks
     * ({@code +} ends each line but the last) or wrap ({@code .} on both sides of the break).
     * A row wider than the columns, which only comes after the rows that sized them, is
     * preceded by the header again at the new widths: no row is ever out of line.
     */
    private static final class Table implements Layout {
        private final String title;
        private final String[] names;
        private final boolean[] right;
        private final int[] widths;
        /** Whether values longer than their column wrap, rather than widen it. */
        private final boolean wrapping;
        private final Text text;
        /** For each value of the row being written: where its current line starts and ends. */
        private final int[] lineStart;
        private final int[] at;
        private final boolean[] finished;

        private final Options options;

        Table(String title, String[] names, boolean[] right, int[] widths, boolean wrapping,
                Options options, Text text) {
            this.options = options;
            this.title = title;
            this.names = names;
            this.right = right;
            this.widths = widths.clone();
            this.wrapping = wrapping;
            this.text = text;
            this.lineStart = new int[names.length];
            this.at = new int[names.length];
            this.finished = new boolean[names.length];
        }

        @Override
        public void footer(long count) {
            if (options.tuplesOnly) {
                return;
            }
            if (options.footers != null) {
                for (String line : options.footers) {
                    text.append(line);
                    text.cells(DisplayWidth.of(line));
                    text.endLine();
                }
            } else if (options.footer) {
                text.footer(count);
            }
        }

        @Override
        public void header() {
            if (options.tuplesOnly) {
                return;
            }
            if (title != null) {
                int pad = (Arrays.stream(widths).sum() + separatorWidth(widths.length)
                        - DisplayWidth.of(title)) / 2;
                text.repeat(' ', pad);
                text.append(title);
                text.cells(Math.max(0, pad) + DisplayWidth.of(title));
                text.endLine();
            }
            columnHeads();
        }

        private void columnHeads() {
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
            if (!wrapping) {
                boolean wider = false;
                for (int i = 0; i < values.length; i++) {
                    int w = CellText.width(values[i]);
                    if (w > widths[i]) {
                        widths[i] = w;
                        wider = true;
                    }
                }
                if (wider && !options.tuplesOnly) {
                    columnHeads();
                }
            }
            lines(values, false);
        }

        /** The lines of a row: one, or more for line breaks and wrapping. */
        private void lines(String[] values, boolean centred) {
            Arrays.fill(lineStart, 0);
            Arrays.fill(at, 0);
            Arrays.fill(finished, false);
            boolean again;
            do {
                again = false;
                for (int i = 0; i < values.length; i++) {
                    if (i > 0) {
                        text.append('|');
                    }
                    String value = values[i];
                    // A value that has ended shows blanks, not the mark of one going on.
                    text.append(!finished[i] && at[i] > lineStart[i] ? WRAP_MARK : ' ');
                    char mark = ' ';
                    // As psql: the last cell of a row is not padded, nor followed by a blank.
                    boolean last = i == values.length - 1 && !centred;
                    if (finished[i]) {
                        if (!last) {
                            text.repeat(' ', widths[i]);
                            text.cells(widths[i]);
                        }
                    } else {
                        mark = cell(value, i, centred, last);
                    }
                    if (!last || mark != ' ') {
                        text.append(mark);
                    }
                    text.cells(i == 0 ? 2 : 3);
                    again |= !finished[i];
                }
                text.endLine();
            } while (again);
        }

        /**
         * Writes the part of value i that goes on this line, padded to its column, and returns
         * the mark after it: {@code .} when the line wraps, {@code +} when a line break follows,
         * a blank at the end of the value.
         */
        private char cell(String value, int i, boolean centred, boolean last) {
            int width = widths[i];
            int start = at[i];
            int lineEnd = value.indexOf('\n', lineStart[i]);
            if (lineEnd < 0) {
                lineEnd = value.length();
            }
            int end = lineEnd;
            String part = start == 0 && lineEnd == value.length()
                    ? value
                    : value.substring(start, lineEnd);
            int used = DisplayWidth.of(part);
            if (wrapping && used > width) {
                end = start + DisplayWidth.breakAt(part, 0, width);
                part = value.substring(start, end);
                used = DisplayWidth.of(part);
            }
            int pad = Math.max(0, width - used);
            int before = centred ? pad / 2 : right[i] ? pad : 0;
            text.repeat(' ', before);
            text.append(part);
            boolean continues = end < lineEnd || lineEnd < value.length();
            if (!last || continues) {
                text.repeat(' ', pad - before);
                text.cells(used + pad);
            } else {
                text.cells(used + before);
            }
            if (end < lineEnd) {
                at[i] = end;
                return WRAP_MARK;
            }
            if (lineEnd < value.length()) {
                lineStart[i] = lineEnd + 1;
                at[i] = lineEnd + 1;
                return NEWLINE_MARK;
            }
            finished[i] = true;
            return ' ';
        }
    }

    /**
     * One record after the other: a title line, then a {@code column | value} line each; a
     * value's lines but the last are padded to the widest value and end with {@code +}.
     */
    private static final class Records implements Layout {
        private final String title;
        private final String[] names;
        private final int nameWidth;
        private final int ruleWidth;
        /** The cells of the widest value, to which the lines of a multi-line value are padded. */
        private final int widestValue;
        /** The cells a value may take on a line, or 0 for any. */
        private final int valueWidth;
        private final Text text;

        private final Options options;

        Records(String[] names, int[] values, Options options, Text text) {
            this.options = options;
            this.title = options.title;
            this.names = names;
            this.text = text;
            int widestName = 1;
            int widest = 1;
            for (int i = 0; i < names.length; i++) {
                widestName = Math.max(widestName, CellText.width(names[i]));
                widest = Math.max(widest, values[i]);
            }
            nameWidth = widestName;
            int rule = nameWidth + 3 + widest;
            if (options.width > 0) {
                rule = Math.min(rule, options.width);
            }
            ruleWidth = rule;
            valueWidth = options.format == Format.WRAPPED && options.width > nameWidth + 3
                    ? options.width - nameWidth - 3
                    : 0;
            widestValue = valueWidth > 0 ? Math.min(widest, valueWidth) : widest;
        }

        @Override
        public void footer(long count) {
            // psql counts records only when there are none.
            if (!options.tuplesOnly && options.footer && (count == 0 || !options.server)) {
                text.footer(count);
            }
        }

        @Override
        public void header() {
            if (title != null && !options.tuplesOnly) {
                text.append(title);
                text.cells(DisplayWidth.of(title));
                text.endLine();
            }
        }

        @Override
        public void row(String[] values, long number) {
            int bar = nameWidth + 1;
            if (options.server && options.tuplesOnly) {
                // psql's records without headers: a rule between them, none before the first.
                if (number > 1) {
                    text.repeat('-', bar);
                    text.append('+');
                    text.repeat('-', ruleWidth - bar - 1);
                    text.cells(ruleWidth);
                    text.endLine();
                }
                fields(values);
                return;
            }
            String title = "-[ RECORD " + number + " ]";
            text.append(title);
            if (title.length() <= bar) {
                text.repeat('-', bar - title.length());
                text.append('+');
                text.repeat('-', ruleWidth - bar - 1);
            } else {
                text.repeat('-', ruleWidth - title.length());
            }
            text.cells(Math.max(ruleWidth, title.length()));
            text.endLine();
            fields(values);
        }

        /** A record's lines: {@code name | value}, a value's lines after the first unnamed. */
        private void fields(String[] values) {
            for (int i = 0; i < values.length; i++) {
                String[] nameLines = names[i].split("\n", -1);
                String[] valueLines = values[i].split("\n", -1);
                int lines = Math.max(nameLines.length, valueLines.length);
                for (int k = 0; k < lines; k++) {
                    String name = k < nameLines.length ? nameLines[k] : "";
                    String value = k < valueLines.length ? valueLines[k] : "";
                    boolean broken = k + 1 < valueLines.length;
                    int start = 0;
                    do {
                        int end = valueWidth == 0
                                ? value.length()
                                : DisplayWidth.breakAt(value, start, valueWidth);
                        String part = value.substring(start, end);
                        int nameCells = DisplayWidth.of(name);
                        text.append(name);
                        text.repeat(' ', nameWidth - nameCells);
                        text.append(" | ");
                        text.append(part);
                        int cells = DisplayWidth.of(part);
                        if (broken && end == value.length()) {
                            text.repeat(' ', widestValue - cells);
                            text.append(NEWLINE_MARK);
                            cells = Math.max(cells, widestValue) + 1;
                        }
                        text.cells(nameWidth + 3 + cells);
                        text.endLine();
                        name = "";
                        start = end;
                    } while (start < value.length());
                }
            }
        }
    }

    /**
     * psql's unaligned format: the values of a row between field separators, a record separator
     * after each row but the last, one line end at the end; as records, a {@code name|value}
     * line each and an empty line between records.
     */
    private static final class Unaligned implements Layout {
        private final String[] names;
        private final boolean records;
        private final Options options;
        private final Text text;
        /** The record separator is owed before whatever comes next. */
        private boolean owed;

        Unaligned(String[] names, boolean records, Options options, Text text) {
            this.names = names;
            this.records = records;
            this.options = options;
            this.text = text;
        }

        private void separate() {
            if (owed) {
                text.raw(options.recordSeparator);
                owed = false;
            }
        }

        @Override
        public void header() {
            if (options.tuplesOnly) {
                return;
            }
            if (options.title != null) {
                text.raw(options.title);
                owed = true;
            }
            if (!records) {
                separate();
                text.raw(String.join(options.fieldSeparator, names));
                owed = true;
            }
        }

        @Override
        public void row(String[] values, long number) {
            if (records) {
                if (number > 1) {
                    separate();
                    owed = true;
                }
                for (int i = 0; i < values.length; i++) {
                    separate();
                    text.raw(names[i] + options.fieldSeparator + values[i]);
                    owed = true;
                }
                return;
            }
            separate();
            text.raw(String.join(options.fieldSeparator, values));
            owed = true;
        }

        @Override
        public void footer(long count) {
            if (!records && !options.tuplesOnly && options.footer) {
                separate();
                text.raw(count == 1 ? "(1 row)" : "(" + count + " rows)");
                owed = true;
            }
            if (owed) {
                text.raw("\n");
            }
        }
    }

    /** psql's CSV format: a header line unless tuples only, then a line per row; no footer. */
    private static final class Csv implements Layout {
        private final String[] names;
        private final boolean records;
        private final Options options;
        private final Text text;

        Csv(String[] names, boolean records, Options options, Text text) {
            this.names = names;
            this.records = records;
            this.options = options;
            this.text = text;
        }

        @Override
        public void header() {
            if (!records && !options.tuplesOnly) {
                line(names);
            }
        }

        @Override
        public void row(String[] values, long number) {
            if (!records) {
                line(values);
                return;
            }
            for (int i = 0; i < values.length; i++) {
                text.raw(field(names[i]) + options.csvSeparator + field(values[i]) + "\n");
            }
        }

        private void line(String[] values) {
            StringBuilder line = new StringBuilder();
            for (int i = 0; i < values.length; i++) {
                line.append(i > 0 ? String.valueOf(options.csvSeparator)
                        : "").append(field(values[i]));
            }
            text.raw(line.append('\n').toString());
        }

        /** Quoted where it holds the separator, a quote or a line break, or is {@code \\.}. */
        private String field(String value) {
            boolean quote = value.equals("\\.");
            for (int i = 0; i < value.length() && !quote; i++) {
                char c = value.charAt(i);
                quote = c == options.csvSeparator || c == '"' || c == '\n' || c == '\r';
            }
            return quote ? "\"" + value.replace("\"", "\"\"") + "\"" : value;
        }

        @Override
        public void footer(long count) {}
    }

    private static String[] fetch(ResultSet rows, int n, String nullText, boolean plain)
            throws SQLException {
        String[] row = new String[n];
        for (int i = 0; i < n; i++) {
            String value = rows.getString(i + 1);
            String shown = value == null ? nullText : value;
            row[i] = plain ? shown : CellText.format(shown);
        }
        return row;
    }

    /** The types psql puts on the right: its numbers, and the counters it treats as such. */
    private static boolean isServerNumber(String type) {
        switch (type) {
            case "int2": case "int4": case "int8": case "float4": case "float8":
            case "numeric": case "oid": case "xid": case "xid8": case "cid": case "money":
                return true;
            default:
                return false;
        }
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
