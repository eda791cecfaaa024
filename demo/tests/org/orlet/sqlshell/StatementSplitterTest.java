// SPDX-License-Identifier: Apache-2.0
package org.orlet.sqlshell;

import static org.junit.jupiter.api.Assertions.assertEquals;

import java.util.List;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

class StatementSplitterTest {
    @ParameterizedTest(name = "[{index}] {0}")
    @CsvSource(delimiter = '|', quoteCharacter = '`', value = {
        // text | statements, joined by ' && ' | rest | inside a quote or comment
        "SELECT 1;                        | SELECT 1                    | ``              | false",
        "SELECT 1; SELECT 2;              | SELECT 1 && SELECT 2        | ``              | false",
        "SELECT 1;;  ;SELECT 2            | SELECT 1                    | SELECT 2        | false",
        "SELECT ';' AS s;                 | SELECT ';' AS s             | ``              | false",
        "SELECT 'it''s; ok';              | SELECT 'it''s; ok'          | ``              | false",
        "SELECT 1 AS \"a;b\";             | SELECT 1 AS \"a;b\"         | ``              | false",
        "SELECT 'open; still              | ``                    | SELECT 'open; still | true",
        "SELECT 1 -- a comment; not the end | `` | SELECT 1 -- a comment; not the end | false",
        "SELECT /* ; */ 1;                | SELECT /* ; */ 1            | ``              | false",
        "SELECT /* ; still open           | ``                 | SELECT /* ; still open | true",
        "CREATE ALIAS f AS $$ String f() { return \"a;b\"; } $$; SELECT 1;"
                + " | CREATE ALIAS f AS $$ String f() { return \"a;b\"; } $$ && SELECT 1"
                + " | `` | false",
        "SELECT $$ it's; $$ AS s;         | SELECT $$ it's; $$ AS s     | ``              | false",
        "SELECT $$ open; still            | ``                  | SELECT $$ open; still | true",
        "SELECT /* a /* b; */ c; */ 1; SELECT 2;"
                + " | SELECT /* a /* b; */ c; */ 1 && SELECT 2 | `` | false",
        "SELECT /* a /* b */ still; open  | `` | SELECT /* a /* b */ still; open | true",
        "SELECT '/*'; SELECT 2;           | SELECT '/*' && SELECT 2     | ``              | false",
    })
    void cutsAtSemicolonsOutsideQuotesAndComments(
            String text, String statements, String rest, boolean open) {
        StatementSplitter.Split split = StatementSplitter.split(text);
        List<String> expected =
                statements.isEmpty() ? List.of() : List.of(statements.split(" && "));
        assertEquals(expected, split.statements, text);
        assertEquals(rest, split.rest.strip(), text);
        assertEquals(open, split.open, text);
    }

    @ParameterizedTest(name = "[{index}] {0}")
    @CsvSource(delimiter = '|', quoteCharacter = '`', value = {
        "``                     | true",
        "`   `                  | true",
        "-- only a comment      | true",
        "/* a */ -- and another | true",
        "/* unfinished          | false",
        "SELECT                 | false",
        "-- comment\\nSELECT    | false",
        "/* a /* b */ c */      | true",
        "/* a /* b */ c         | false",
    })
    void tellsWhetherALeftoverHoldsAStatement(String rest, boolean blank) {
        assertEquals(blank, StatementSplitter.isBlank(rest.replace("\\n", "\n")), rest);
    }
}
