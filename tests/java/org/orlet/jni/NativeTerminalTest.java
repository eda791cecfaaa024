// SPDX-License-Identifier: Apache-2.0
package org.orlet.jni;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.File;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Arrays;
import java.util.List;
import java.util.Map;
import java.util.concurrent.TimeUnit;
import java.util.stream.Collectors;
import org.junit.jupiter.api.Tag;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/**
 * {@link NativeTerminal} on a real pseudo-terminal: {@link TerminalProbe} runs under script(1),
 * its standard input and output the terminal and its standard error a file, and stty reads what
 * the kernel holds after each of its switches.
 */
@Tag("native")
class NativeTerminalTest {
    @TempDir Path dir;

    /** What each switch must leave, as stty -a words it. */
    private static final Map<String, List<String>> STTY_WORDS =
            Map.of(
                    "raw", List.of("-icanon", "-echo", "-isig", "-iexten", "-icrnl", "-ixon",
                            "-opost", "min = 1;", "time = 0;"),
                    "echo off", List.of("icanon", "-echo", "isig", "opost", "intr = ^G;"),
                    "cooked", List.of("icanon", "echo", "isig", "opost", "intr = ^C;"));

    @Test
    void modesSetReadBackAndAreWhatTheKernelHolds() throws Exception {
        Map<String, String> report = runOnTerminal();
        assertEquals("true", report.get("standard input is the terminal"), report.toString());
        for (NativeTerminal.When when : NativeTerminal.When.values()) {
            for (Map.Entry<String, List<String>> mode : STTY_WORDS.entrySet()) {
                String key = mode.getKey() + " " + when;
                assertEquals("true", report.get(key + " read back"), key);
                List<String> words = words(report.get(key + " stty"));
                for (String word : mode.getValue()) {
                    String stty = report.get(key + " stty");
                    assertTrue(
                            word.contains(" ") ? stty.contains(word) : words.contains(word),
                            key + ": no '" + word + "' in " + stty);
                }
            }
        }
        // The character size is one of four values of one field: setting CS7 replaces CS8.
        assertTrue(report.get("flags shown").contains(" cs7 "), report.get("flags shown"));
        assertFalse(report.get("flags shown").contains(" cs8 "), report.get("flags shown"));
    }

    @Test
    void rowsAndColumnsFollowAResize() throws Exception {
        Map<String, String> report = runOnTerminal();
        assertEquals("24x80 then 40x100", report.get("size"), report.toString());
        assertEquals("100", report.get("width"));
    }

    @Test
    void aDescriptorThatIsNoTerminalIsRefusedWithTheSystemsText() throws Exception {
        Map<String, String> report = runOnTerminal();
        assertEquals("false", report.get("standard error is a terminal"), report.toString());
        assertEquals("Inappropriate ioctl for device", report.get("mode of standard error"));
        assertEquals("Inappropriate ioctl for device", report.get("size of standard error"));
    }

    private static List<String> words(String line) {
        return line == null ? List.of() : Arrays.asList(line.split("[ ;]+"));
    }

    /** The probe's report, run under script(1) on a terminal 24 by 80. */
    private Map<String, String> runOnTerminal() throws Exception {
        Path err = dir.resolve("err");
        Path out = dir.resolve("out");
        String java =
                ProbeJvm.commandOf(ProbeJvm.classPath(), TerminalProbe.class).stream()
                        .map(NativeTerminalTest::quoted)
                        .collect(Collectors.joining(" "));
        String inner = "stty rows 24 cols 80 && exec " + java + " 2>" + quoted(err.toString());
        Process script =
                new ProcessBuilder("script", "-qec", inner, "/dev/null")
                        .redirectInput(ProcessBuilder.Redirect.from(new File("/dev/null")))
                        .redirectOutput(out.toFile())
                        .redirectErrorStream(true)
                        .start();
        if (!script.waitFor(120, TimeUnit.SECONDS)) {
            script.destroyForcibly();
        }
        String shown = Files.readString(out, StandardCharsets.UTF_8).replace("\r", "");
        String errors = Files.readString(err, StandardCharsets.UTF_8);
        assertEquals(0, script.waitFor(), shown + errors);
        assertTrue(shown.endsWith("done\n"), shown + errors);
        assertFalse(errors.contains("WARNING"), errors);
        return Arrays.stream(shown.split("\n"))
                .filter(line -> line.contains("="))
                .collect(Collectors.toMap(
                        line -> line.substring(0, line.indexOf('=')),
                        line -> line.substring(line.indexOf('=') + 1),
                        (a, b) -> a + "\n" + b));
    }

    private static String quoted(String word) {
        return "'" + word.replace("'", "'\\''") + "'";
    }

    /* A flag word the platform's tcflag_t cannot hold is refused, not cut when it is set. */
    @Test
    void flagWordsBeyondTheTermiosWidthAreRefused() {
        NativeTerminal.Mode mode = new NativeTerminal.Mode(new long[4], new byte[32], new int[2]);
        for (NativeTerminal.Field field : NativeTerminal.Field.values()) {
            assertEquals(
                    0xffff_ffffL, mode.withFlags(field, 0xffff_ffffL).flags(field), field.name());
            IllegalArgumentException refused =
                    assertThrows(
                            IllegalArgumentException.class,
                            () -> mode.withFlags(field, 1L << 32),
                            field.name());
            assertEquals(
                    field + " flags 0x100000000 do not fit the 32 bits of this platform's tcflag_t",
                    refused.getMessage());
        }
    }
}
