// SPDX-License-Identifier: Apache-2.0
package org.orlet.sqlshell;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.io.OutputStream;
import java.nio.charset.StandardCharsets;
import java.util.List;
import java.util.regex.Pattern;
import java.util.stream.Collectors;
import org.junit.jupiter.api.Test;
import org.orlet.jni.Launch;
import org.orlet.jni.NativeShell;
import org.orlet.jni.Transcript;

/**
 * The shell on a pseudo-terminal of the library's own, typed into and resized from here as a
 * terminal emulator would: the records of a wide result fit the terminal's width before and
 * after a resize, Ctrl-C drops the line being typed, and {@code \q} ends the shell with 0 and
 * every byte of its output read. What the tmux tests check on tmux's screen, this reads from the
 * raw stream, control sequences taken out.
 */
class ShellOnPseudoTerminalTest {
    /** CSI and the two-byte escapes a line editor writes, and the carriage returns. */
    private static final Pattern CONTROL =
            Pattern.compile(
                    "\u001b\\[[0-9;?<=>]*[ -/]*[@-~]|\u001b[()][0-9A-Za-z]|\u001b[=>78]|\r|\u0007");

    private static void type(OutputStream keys, String text) throws IOException {
        keys.write(text.getBytes(StandardCharsets.UTF_8));
    }

    /* The lines of a result: from the statement's echo to the row count. */
    private static List<String> recordTitles(String text, int from, int to) {
        return text.substring(from, to)
                .lines()
                .filter(line -> line.startsWith("-[ RECORD "))
                .collect(Collectors.toList());
    }

    @Test
    void recordsFitTheTerminalBeforeAndAfterAResizeAndCtrlCDropsTheLine() throws Exception {
        Launch shell =
                new Launch(System.getProperty("tavin.demo.launcher")).pseudoTerminal(100, 30);
        shell.environment().put("TERM", "xterm");
        shell.environment().put("JAVA_OPTS", "-Xcheck:jni");
        try (NativeShell program = NativeShell.start(shell)) {
            Transcript screen = new Transcript(program.getInputStream(), CONTROL);
            OutputStream keys = program.getOutputStream();
            int at = screen.await("tavin>", 0);

            type(keys, "SELECT * FROM customers ORDER BY id LIMIT 3;\r");
            int start = screen.await("LIMIT 3;", at);
            at = screen.await("(3 rows)", start);
            List<String> wide = recordTitles(screen.text(), start, at);
            assertEquals(3, wide.size(), screen.text());
            for (String title : wide) {
                assertTrue(title.length() > 60, "wider than it may be at 60 columns: " + title);
            }
            at = screen.await("tavin>", at);

            program.resize(60, 30);
            // The shell learns the size from SIGWINCH whenever its handler runs, and the line
            // editor reads it as it starts a line: after one statement, the next line is sized.
            type(keys, "SELECT 6 * 7 AS settled;\r");
            at = screen.await("SETTLED", at);
            at = screen.await("tavin>", at);
            type(keys, "SELECT * FROM customers ORDER BY id LIMIT 2;\r");
            start = screen.await("LIMIT 2;", at);
            at = screen.await("(2 rows)", start);
            List<String> narrow = recordTitles(screen.text(), start, at);
            assertEquals(2, narrow.size(), screen.text());
            for (String title : narrow) {
                assertEquals(60, title.length(), "a record title at 60 columns: " + title);
            }
            at = screen.await("tavin>", at);

            type(keys, "SELECT 'never run'");
            at = screen.await("never run", at);
            keys.write(3); // Ctrl-C
            at = screen.await("tavin>", at);
            // Had the dropped text stayed in the buffer, this would not parse.
            type(keys, "SELECT 'after' AS word;\r");
            start = at;
            at = screen.await("(1 row)", at);
            String result = screen.text().substring(start, at);
            assertTrue(result.contains("WORD") && !result.contains("rror"), result);
            at = screen.await("tavin>", at);

            type(keys, "\\q\r");
            assertEquals(0, program.waitFor(), screen.text());
            screen.whole();
        }
    }
}
