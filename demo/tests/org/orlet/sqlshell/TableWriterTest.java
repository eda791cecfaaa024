package org.orlet.sqlshell;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.StringWriter;
import java.sql.Connection;
import java.sql.DriverManager;
import java.sql.ResultSet;
import java.sql.Statement;
import java.util.Arrays;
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

    @ParameterizedTest(name = "''{0}'' in {1}: ''{2}''")
    @CsvSource({
        "abcdef, 6, abcdef",
        "abcdef, 7, abcdef",
        "abcdef, 5, abcd~",
        "abcdef, 1, ~",
    })
    void shortensWithTheMarker(String value, int width, String expected) {
        assertEquals(expected, TableWriter.shorten(value, width));
    }

    @ParameterizedTest(name = "{0} columns")
    @CsvSource({"100", "60", "30"})
    void writesATableNoWiderThanTheTerminal(int width) throws Exception {
        try (Connection db = DriverManager.getConnection("jdbc:h2:mem:", "sa", "");
                Statement statement = db.createStatement()) {
            statement.execute("CREATE TABLE t (id INTEGER, label VARCHAR(99), note VARCHAR(99))");
            statement.execute("INSERT INTO t VALUES (1, 'first', NULL),"
                    + " (22, 'second, a much longer label than the other', 'x'),"
                    + " (333, 'third', 'a note that is long enough to need cutting somewhere')");
            StringWriter out = new StringWriter();
            try (ResultSet rows = statement.executeQuery("SELECT * FROM t ORDER BY id")) {
                assertEquals(3, TableWriter.write(rows, width, out));
            }
            String[] lines = out.toString().split("\n", -1);
            String table = out.toString();
            assertEquals(6, lines.length - 1, table);
            assertEquals("(3 rows)", lines[5], table);
            assertEquals(width, lines[1].length(), "the rule fills the width:\n" + table);
            assertTrue(lines[1].matches("-+(\\+-+){2}"), table);
            for (String line : lines) {
                assertTrue(line.length() <= width, "too wide: '" + line + "'");
                assertTrue(line.isEmpty() || !line.endsWith(" "), "trailing blank: '" + line + "'");
            }
            // Numbers to the right, text to the left, bars aligned on every line.
            int bar = lines[1].indexOf('+');
            for (int i = 2; i <= 4; i++) {
                assertEquals('|', lines[i].charAt(bar), table);
                assertEquals(' ', lines[i].charAt(bar - 1), table);
                assertTrue(Character.isDigit(lines[i].charAt(bar - 2)), table);
            }
            // The natural table is 106 columns wide: something must be shortened.
            assertTrue(table.contains("~"), "nothing is shortened:\n" + table);
        }
    }
}
