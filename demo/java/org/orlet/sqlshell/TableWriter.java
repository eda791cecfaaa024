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
 * Writes a result as an aligned table, psql style, no wider than the terminal.
 *
 * <p>Rows are written as they are fetched, so that a pager shows the first page of a long result
 * at once. The column widths come from the header and the first {@link #SIZING_ROWS} rows; a
 * later value that is longer is shortened like any other.
 */
final class TableWriter {
    /** Ends a value that was shortened to fit its column. */
    static final char MARKER = '~';

    static final int SIZING_ROWS = 10_000;

    private TableWriter() {}

    /**
     * The widths of columns whose widest values are {@code natural} wide, for a table at most
     * {@code width} columns wide: the natural ones when they fit, otherwise the widest columns are
     * narrowed first, until the table is exactly {@code width} wide. Every column keeps at least
     * one character, so a table with very many columns may still be wider.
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

    /** The columns that a table of n columns spends on padding and bars. */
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

    /** A value cut to {@code width}, its last character replaced by the marker when cut. */
    static String shorten(String value, int width) {
        if (value.length() <= width) {
            return value;
        }
        return value.substring(0, width - 1) + MARKER;
    }

    /**
     * Writes the header, the rule, every row and the row count.
     *
     * @return the number of rows written
     * @throws IOException when the output refuses a write, for instance a pager that has ended
     */
    static long write(ResultSet rows, int width, Writer out) throws SQLException, IOException {
        ResultSetMetaData meta = rows.getMetaData();
        int n = meta.getColumnCount();
        String[] names = new String[n];
        boolean[] right = new boolean[n];
        int[] natural = new int[n];
        for (int i = 0; i < n; i++) {
            names[i] = clean(meta.getColumnLabel(i + 1));
            right[i] = isNumeric(meta.getColumnType(i + 1));
            natural[i] = Math.max(1, names[i].length());
        }
        List<String[]> first = new ArrayList<>();
        while (first.size() < SIZING_ROWS && rows.next()) {
            String[] row = fetch(rows, n);
            for (int i = 0; i < n; i++) {
                natural[i] = Math.max(natural[i], row[i].length());
            }
            first.add(row);
        }
        int[] widths = fit(natural, width);

        StringBuilder line = new StringBuilder();
        for (int i = 0; i < n; i++) {
            String name = shorten(names[i], widths[i]);
            int pad = widths[i] - name.length();
            cell(line, i, " ".repeat(pad / 2) + name, widths[i], false);
        }
        emit(out, line);
        for (int i = 0; i < n; i++) {
            line.append(i == 0 ? "" : "+").append("-".repeat(widths[i] + 2));
        }
        emit(out, line);

        long count = 0;
        for (String[] row : first) {
            writeRow(out, line, row, widths, right);
            count++;
        }
        first.clear();
        while (rows.next()) {
            writeRow(out, line, fetch(rows, n), widths, right);
            count++;
        }
        out.write(count == 1 ? "(1 row)\n" : "(" + count + " rows)\n");
        return count;
    }

    private static void writeRow(Writer out, StringBuilder line, String[] row, int[] widths,
            boolean[] right) throws IOException {
        for (int i = 0; i < row.length; i++) {
            cell(line, i, shorten(row[i], widths[i]), widths[i], right[i]);
        }
        emit(out, line);
    }

    private static void cell(StringBuilder line, int column, String text, int width,
            boolean right) {
        line.append(column == 0 ? " " : " | ");
        String pad = " ".repeat(Math.max(0, width - text.length()));
        line.append(right ? pad + text : text + pad);
    }

    /** Writes a line without its trailing blanks and empties the builder. */
    private static void emit(Writer out, StringBuilder line) throws IOException {
        int end = line.length();
        while (end > 0 && line.charAt(end - 1) == ' ') {
            end--;
        }
        line.setLength(end);
        line.append('\n');
        out.append(line);
        line.setLength(0);
    }

    private static String[] fetch(ResultSet rows, int n) throws SQLException {
        String[] row = new String[n];
        for (int i = 0; i < n; i++) {
            String value = rows.getString(i + 1);
            row[i] = value == null ? "" : clean(value);
        }
        return row;
    }

    /** One line per row: control characters inside a value become blanks. */
    private static String clean(String value) {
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
