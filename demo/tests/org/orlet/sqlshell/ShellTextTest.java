// SPDX-License-Identifier: Apache-2.0
package org.orlet.sqlshell;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNull;

import java.io.IOException;
import java.sql.SQLException;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/** The shell's text rules: values shown, variables put in, errors pointed at, CSV read. */
class ShellTextTest {
    /** Writes {@code <NL>}, {@code <TAB>} and the like as the characters they name. */
    private static String chars(String text) {
        return text.replace("<NL>", "\n").replace("<TAB>", "\t").replace("<CR>", "\r")
                .replace("<ESC>", "\u001b").replace("<DEL>", "\u007f").replace("<NEL>", "\u0085")
                .replace("<NUL>", "\u0000");
    }

    @ParameterizedTest(name = "{0}")
    @CsvSource(delimiter = '|', value = {
        "plain              | abc                 | abc                  | 3",
        "line break         | one<NL>three        | one<NL>three         | 5",
        "tab to eight       | ab<TAB>c            | 'ab      c'          | 9",
        "tab after a break  | x<NL>abc<TAB>d      | 'x<NL>abc     d'     | 9",
        "tab after wide     | 東<TAB>x            | '東      x'          | 9",
        "carriage return    | a<CR>b              | a\\rb                | 4",
        "escape             | <ESC>[31m           | \\x1B[31m            | 8",
        "delete and NUL     | <DEL><NUL>          | \\x7F\\x00           | 8",
        "C1 control         | a<NEL>              | a\\u0085             | 7",
    })
    void showsControlCharactersAsPsqlDoes(String what, String value, String shown, int width) {
        String formatted = CellText.format(chars(value));
        assertEquals(chars(shown), formatted, what);
        assertEquals(width, CellText.width(formatted), what);
    }

    @ParameterizedTest(name = "{0}")
    @CsvSource(delimiter = '|', value = {
        "as it is             | SELECT :n                       | SELECT 3",
        "a string             | SELECT :'s'                     | SELECT 'it''s'",
        "a name               | SELECT 1 AS :\"s\"              | SELECT 1 AS \"it's\"",
        "not set              | SELECT :nope, :'nope'           | SELECT :nope, :'nope'",
        "inside quotes        | SELECT ':n', \":n\"             | SELECT ':n', \":n\"",
        "inside comments      | SELECT 1 -- :n<NL>, :n /* :n */ | SELECT 1 -- :n<NL>, 3 /* :n */",
        "a cast               | SELECT '1'::INT                 | SELECT '1'::INT",
        "next to text         | SELECT :n+:n,:n                 | SELECT 3+3,3",
    })
    void putsVariablesIntoStatements(String what, String typed, String sent) {
        Variables variables = new Variables();
        variables.set("n", "3");
        variables.set("s", "it's");
        variables.set("INT", "oops");
        assertEquals(chars(sent), variables.interpolateStatement(chars(typed)), what);
    }

    @ParameterizedTest(name = "{0}")
    @CsvSource(delimiter = '|', value = {
        "one line          | SELECT 1 +[*]* 2            | 'LINE 1: SELECT 1 +* 2<NL>            " +
                "      ^<NL>'",
        "second line       | SELECT 1,<NL>  2 +[*]* 3     | 'LINE 2:   2 +* 3<NL>             " +
                "^<NL>'",
        "wide before       | SELECT '東京' [*]x          | 'LINE 1: SELECT ''東京'' x<NL>            " +
                "          ^<NL>'",
    })
    void pointsAtTheSpotThatTheDatabaseMarks(String what, String quoted, String expected) {
        String q = chars(quoted);
        int at = q.indexOf("[*]");
        assertEquals(chars(expected), ErrorReport.pointer(q.substring(0, at), q.substring(at + 3)),
                what);
    }

    @Test
    void cutsALongLineAroundTheSpot() {
        String before = "SELECT 1" + "+1".repeat(5000) + " ";
        String pointer = ErrorReport.pointer(before, "+* 2" + "+1".repeat(100));
        String[] lines = pointer.split("\n");
        assertEquals(2, lines.length, pointer);
        assertEquals(true, lines[0].startsWith("LINE 1: ...") && lines[0].endsWith("..."), pointer);
        assertEquals(lines[0].indexOf("+* 2"), lines[1].indexOf('^'), pointer);
    }

    @Test
    void reportsH2sMessageAsPsqlShowsOne() {
        SQLException e = new SQLException("Syntax error in SQL statement \"SELECT 1 +[*]* 2\";"
                + " SQL statement:\nSELECT 1 +* 2 [42000-214]", "42000", 42000);
        assertEquals("ERROR:  Syntax error in SQL statement\nLINE 1: SELECT 1 +* 2\n"
                + "                  ^\n", ErrorReport.of(e, false));
        SQLException missing = new SQLException("Column \"NOSUCH\" not found; SQL statement:\n"
                + "SELECT nosuch\n  FROM t [42122-214]", "42S22", 42122);
        assertEquals("ERROR:  42S22: Column \"NOSUCH\" not found\n", ErrorReport.of(missing, true));
    }

    @ParameterizedTest(name = "{0}")
    @CsvSource(delimiter = '|', value = {
        "no command         | ''          | SELECT 1;          | -1",
        "after a statement  | ''          | SELECT 1 \\g       | 9",
        "inside a string    | ''          | SELECT '\\g' \\gx  | 12",
        "a string left open | SELECT 'a   | \\g'               | -1",
        "in a comment       | ''          | SELECT 1 -- \\g    | -1",
        "at the start       | ''          | \\x on             | 0",
    })
    void findsTheBackslashCommandOfALine(String what, String pending, String line, int at) {
        assertEquals(at, StatementSplitter.commandStart(chars(pending), line), what);
    }

    @ParameterizedTest(name = "{0}")
    @CsvSource(delimiter = '|', value = {
        "words          | a  b c            | a,b,c",
        "quoted blanks  | <Q>a b<Q> c       | a b,c",
        "doubled quote  | <Q>it<Q><Q>s<Q>   | it<Q>s",
        "joined         | x<Q>y z<Q>w       | xy zw",
    })
    void splitsArgumentsAsPsqlDoes(String what, String text, String words) {
        assertEquals(Arrays.asList(words.replace("<Q>", "'").split(",")),
                Arguments.split(text.replace("<Q>", "'")), what);
    }

    private static List<List<String>> records(String options, String data) throws Exception {
        Copy.Reader reader = new Copy.Reader(Copy.parse("t from stdin " + options),
                LineSource.of(data));
        List<List<String>> records = new ArrayList<>();
        for (List<String> r; (r = reader.record()) != null; ) {
            records.add(r);
        }
        return records;
    }

    @Test
    void readsCsvRecordsWithQuotesLineBreaksAndNulls() throws Exception {
        List<List<String>> records =
                records("csv",
                        "1,\"a,b\",,\"\"\n2,\"two\nlines\",\"say \"\"hi\"\"\",x\n\\.\nnot data");
        assertEquals(2, records.size(), records.toString());
        assertEquals(Arrays.asList("1", "a,b", null, ""), records.get(0));
        assertEquals(Arrays.asList("2", "two\nlines", "say \"hi\"", "x"), records.get(1));
        assertEquals(List.of(), records("csv", ""));
    }

    @Test
    void readsTextRecordsWithEscapesAndNulls() throws Exception {
        List<List<String>> records = records("", "1\t\\N\ta\\tb\\\\c\\101\n2\t\\\\N\t\n");
        assertEquals(Arrays.asList("1", null, "a\tb\\cA"), records.get(0));
        assertEquals(Arrays.asList("2", "\\N", ""), records.get(1));
        assertEquals(List.of(Arrays.asList("x", null)), records("delimiter ';' null 'NULL'",
                "x;NULL"));
    }

    @ParameterizedTest(name = "{0}")
    @CsvSource(delimiter = '|', value = {
        "text      | ''",
        "csv       | csv",
        "semicolon | with (format csv, delimiter ';', null 'NULL')",
        "text colon | delimiter ':'",
    })
    void writesWhatItReadsBack(String what, String options) throws Exception {
        Copy.Command command = Copy.parse("t to stdout " + options);
        for (String value : new String[] {"plain", "a,b", "", "say \"hi\"", "two\nlines",
                "tab\there",
                "back\\slash", "semi;colon", "colon:d", "NULL", "\\N", "\\."}) {
            String line = Copy.field(command, value) + "\n";
            List<List<String>> back = records(options, line);
            assertEquals(List.of(List.of(value)), back, what + ": " + value + " written as "
                    + line);
        }
    }
}
