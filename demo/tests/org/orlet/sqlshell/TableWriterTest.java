// SPDX-License-Identifier: Apache-2.0
package org.orlet.sqlshell;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.io.StringWriter;
import java.io.Writer;
import java.sql.Connection;
import java.sql.DriverManager;
import java.sql.ResultSet;
import java.sql.Statement;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

class TableWriterTest {
    private static int[] ints(String list) {
        return Arrays.stream(list.split(" ")).mapToInt(Integer::parseInt).toArray();
    }

    @ParameterizedTest(name = "natural {0} in {1} columns: {2}")
    @CsvSource({
        // fits: unchanged, even with room to spare
        "'5 10 20', 80, '5 10 20'",
        "'5 10 20', 43, '5 10 20'",
        // one column too many: the widest loses it
        "'5 10 20', 42, '5 10 19'",
        // the widest are cut to a common width; narrow ones keep theirs
        "'2 30 40 12', 60, '2 18 17 12'",
        "'4 14 12 17 13 10 13', 60, '4 6 6 6 6 6 6'",
        // ties: the leftover goes to the first of the cut columns
        "'20 20 20', 40, '11 11 10'",
        // too many columns for the width: one character each, the least there is
        "'9 9 9 9', 10, '1 1 1 1'",
    })
    void fitsTheWidthByNarrowingTheWidestColumns(String natural, int width, String expected) {
        int[] widths = TableWriter.fit(ints(natural), width);
        assertArrayEquals(ints(expected), widths, "widths " + Arrays.toString(widths));
        int total = Arrays.stream(widths).sum() + TableWriter.separatorWidth(widths.length);
        int naturalTotal =
                Arrays.stream(ints(natural)).sum() + TableWriter.separatorWidth(widths.length);
        if (naturalTotal > width && widths.length * 4 - 1 <= width) {
            assertEquals(width, total, "a narrowed table fills the width exactly");
        }
    }

    /** The display cell at which each '|' or '+' of a line stands. */
    private static List<Integer> bars(String line) {
        List<Integer> at = new ArrayList<>();
        int cell = 0;
        for (int i = 0; i < line.length(); ) {
            int codePoint = line.codePointAt(i);
            if (codePoint == '|' || codePoint == '+') {
                at.add(cell);
            }
            cell += DisplayWidth.of(codePoint);
            i += Character.charCount(codePoint);
        }
        return at;
    }

    private static String render(String sql, TableWriter.Options options) throws Exception {
        try (Connection db = DriverManager.getConnection("jdbc:h2:mem:", "sa", "");
                Statement statement = db.createStatement()) {
            StringWriter out = new StringWriter();
            try (ResultSet rows = statement.executeQuery(sql)) {
                TableWriter.write(rows, options, (lines, widest, more) -> out);
            }
            return out.toString();
        }
    }

    private static TableWriter.Options options(int width) {
        TableWriter.Options options = new TableWriter.Options();
        options.width = width;
        return options;
    }

    private static String unescape(String text) {
        StringBuilder sb = new StringBuilder();
        for (int i = 0; i < text.length(); i++) {
            if (text.startsWith("\\u", i)) {
                sb.append((char) Integer.parseInt(text.substring(i + 2, i + 6), 16));
                i += 5;
            } else {
                sb.append(text.charAt(i));
            }
        }
        return sb.toString();
    }

    @ParameterizedTest(name = "{0}: {1}, {2}")
    @CsvSource(delimiter = '|', value = {
        "CJK              | 東京都渋谷区        | 大阪",
        "full width       | ＡＢＣ              | ｘ",
        "combining        | e\\u0301te           | a\\u0308\\u0308b",
        "emoji            | \\ud83d\\ude00ok     | \\ud83d\\udc4d\\ud83d\\udc4d",
        "mixed            | Zürich 東京         | \\ud83d\\ude00e\\u0301",
        "plain            | Amsterdam           | x",
    })
    void alignsByDisplayCells(String what, String left, String right) throws Exception {
        String a = unescape(left);
        String b = unescape(right);
        String sql = "SELECT * FROM (VALUES (1, '" + a + "', 'plain'), (22, 'plain', '" + b
                + "'), (333, '" + b + "', '" + a + "')) AS t(n, one, two)";
        for (int width : new int[] {0, 100}) {
            String table = render(sql, options(width));
            String[] lines = table.split("\n");
            List<Integer> expected = bars(lines[1]);
            for (int i = 0; i < 5; i++) {
                assertEquals(expected, bars(lines[i]), what + ", line " + i + ":\n" + table);
            }
            assertTrue(table.contains(a) && table.contains(b), what + ": a value is cut\n" + table);
            assertEquals("(3 rows)", lines[5], table);
        }
    }

    @ParameterizedTest(name = "U+{0}: {1} cells")
    @CsvSource({
        "0041, 1", "00E9, 1", "0301, 0", "200B, 0", "6771, 2", "AC00, 2", "FF21, 2", "FF61, 1",
        "1F600, 2", "1F44D, 2", "2764, 1", "20000, 2", "1160, 0", "00AD, 1",
    })
    void countsCellsByCodePoint(String hex, int cells) {
        int codePoint = Integer.parseInt(hex, 16);
        assertEquals(cells, DisplayWidth.of(codePoint), "U+" + hex);
        assertEquals(cells, DisplayWidth.of(new String(Character.toChars(codePoint))), "U+" + hex);
    }

    @ParameterizedTest(name = "''{0}'' in {1} cells: ''{2}''")
    @CsvSource({
        // a pair is never split, a mark stays with its letter, a wide character is not halved
        "'\\ud83d\\ude00\\ud83d\\ude00', 3, '\\ud83d\\ude00'",
        "'e\\u0301e\\u0301', 1, 'e\\u0301'",
        "'東京', 3, '東'",
        "'東京', 1, '東'",
        "'abc', 5, 'abc'",
    })
    void breaksBetweenCharactersOnly(String text, int cells, String first) {
        String value = unescape(text);
        assertEquals(unescape(first), value.substring(0, DisplayWidth.breakAt(value, 0, cells)));
    }

    private static final String WIDE_ROWS = "SELECT X AS id, 'customer number ' || X AS name,"
            + " 'customer' || X || '@example.org' AS email,"
            + " 'a long note about customer ' || X || ' that goes on and on' AS notes,"
            + " CASE WHEN X = 2 THEN NULL ELSE 'n' || X END AS maybe"
            + " FROM SYSTEM_RANGE(1, 3)";

    /** The values of row id of WIDE_ROWS after the first, as each must appear whole. */
    private static List<String> wideValues(int id, String nullText) {
        return List.of("customer number " + id, "customer" + id + "@example.org",
                "a long note about customer " + id + " that goes on and on",
                id == 2 ? nullText : "n" + id);
    }

    @ParameterizedTest(name = "{0} columns, expanded {1}")
    @CsvSource({"0, AUTO", "60, ON", "60, AUTO", "200, ON", "0, OFF"})
    void writesRecordsWhenTheTableIsTooWideOrAsked(int width, TableWriter.Expanded expanded)
            throws Exception {
        TableWriter.Options options = options(width);
        options.expanded = expanded;
        options.nullText = "(null)";
        String out = render(WIDE_ROWS, options);
        boolean records = expanded == TableWriter.Expanded.ON
                || expanded == TableWriter.Expanded.AUTO && width > 0;
        assertEquals(records, out.startsWith("-[ RECORD 1 ]"), out);
        for (int id = 1; id <= 3; id++) {
            for (String value : wideValues(id, "(null)")) {
                String line = records ? "| " + value + "\n" : value;
                assertTrue(out.contains(line), "'" + value + "' is not whole:\n" + out);
            }
        }
        if (records) {
            assertTrue(out.contains("\nEMAIL | customer2@example.org\n"), out);
            assertTrue(out.contains("\n-[ RECORD 3 ]"), out);
        }
        assertTrue(out.endsWith("(3 rows)\n"), out);
    }

    @ParameterizedTest(name = "{0} columns")
    @CsvSource({"40", "60"})
    void wrapsValuesInsideTheirColumns(int width) throws Exception {
        TableWriter.Options options = options(width);
        options.format = TableWriter.Format.WRAPPED;
        options.expanded = TableWriter.Expanded.OFF;
        String out = render(WIDE_ROWS, options);
        String[] lines = out.split("\n");
        List<Integer> bars = bars(lines[1]);
        StringBuilder joined = new StringBuilder();
        for (int i = 2; i < lines.length - 1; i++) {
            assertTrue(DisplayWidth.of(lines[i]) <= width, "too wide: '" + lines[i] + "'\n" + out);
            assertEquals(bars, bars(lines[i]), out);
            joined.append(lines[i].split("\\|", -1)[3].replaceAll("^[ .]|[ .]$", ""));
        }
        for (int id = 1; id <= 3; id++) {
            assertTrue(joined.toString().contains(wideValues(id, "").get(2)), joined + "\n" + out);
        }
    }

    @Test
    void aWrappedValueThatHasEndedIsNotMarkedAsGoingOn() throws Exception {
        TableWriter.Options options = options(23);
        options.format = TableWriter.Format.WRAPPED;
        options.expanded = TableWriter.Expanded.OFF;
        String out = render("SELECT REPEAT('a', 12) AS \"a\", REPEAT('b', 24) AS \"b\"", options);
        assertEquals("     a     |     b\n-----------+-----------\n"
                + " aaaaaaaaa.| bbbbbbbbb.\n.aaa       |.bbbbbbbbb.\n           |.bbbbbb\n(1 " +
                        "row)\n", out);
    }

    @Test
    void aLaterWiderRowComesUnderTheHeaderAgainAtTheNewWidths() throws Exception {
        TableWriter.Options options = options(0);
        options.sizingRows = 2;
        String out = render("SELECT X AS n, CASE WHEN X = 3 THEN '123456789' ELSE 'ab' END AS v,"
                + " 'end' AS e FROM SYSTEM_RANGE(1, 4)", options);
        assertEquals(" N | V  |  E\n---+----+-----\n 1 | ab | end\n 2 | ab | end\n"
                + " N |     V     |  E\n---+-----------+-----\n 3 | 123456789 | end\n"
                + " 4 | ab        | end\n(4 rows)\n", out);
    }

    @Test
    void holdsEveryRowInAFilePastTheBudgetAndAlignsThemAll() throws Exception {
        TableWriter.Options options = options(0);
        options.sizingRows = Integer.MAX_VALUE;
        options.memoryBudget = 1000;
        String out = render("SELECT X AS n,"
                + " CASE WHEN X = 2999 THEN 'wide' || CHAR(10) || 'er value'"
                + " ELSE 'v' END AS v, 'end' AS e FROM SYSTEM_RANGE(1, 3000)", options);
        String[] lines = out.split("\n");
        assertEquals(3004, lines.length, out);
        for (int i = 2; i < lines.length - 1; i++) {
            if (i != 3000) {
                assertEquals(bars(lines[1]), bars(lines[i]), "line " + i + ": " + lines[i]);
            }
        }
        assertEquals(" 2999 | wide    +| end", lines[3000]);
        assertEquals("      | er value |", lines[3001]);
    }

    @Test
    void writesTheHeldRowsAgainWhereTheCheckSays() throws Exception {
        StringWriter instead = new StringWriter();
        try (Connection db = DriverManager.getConnection("jdbc:h2:mem:", "sa", "");
                Statement statement = db.createStatement();
                ResultSet rows = statement.executeQuery("SELECT X AS n FROM SYSTEM_RANGE(1, 5)")) {
            TableWriter.Options options = options(0);
            options.sizingRows = 3;
            TableWriter.write(rows, options, new TableWriter.Output() {
                @Override
                public Writer start(int lines, int widest, boolean more) {
                    assertEquals(5, lines);
                    assertTrue(more);
                    return new Writer() {
                        @Override
                        public void write(char[] chars, int off, int len) throws IOException {
                            throw new IOException("Broken pipe");
                        }

                        @Override
                        public void flush() {}

                        @Override
                        public void close() {}
                    };
                }

                @Override
                public Writer check(IOException failure, boolean more) {
                    assertEquals("Broken pipe", failure.getMessage());
                    return instead;
                }
            });
        }
        assertEquals(" N\n---\n 1\n 2\n 3\n 4\n 5\n(5 rows)\n", instead.toString());
    }
}
