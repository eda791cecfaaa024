// SPDX-License-Identifier: Apache-2.0
package org.orlet.jni;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeFalse;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.TimeUnit;
import java.util.stream.Collectors;
import java.util.stream.Stream;
import org.junit.jupiter.api.Tag;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * A program run in the foreground, or fed through a pipe while it has the terminal, gets the
 * terminal's SIGINT and SIGQUIT, and the JVM that ran it gets its own handling of them back,
 * however the run ended. Each case runs in a JVM of its own, which signals itself at the end: its
 * own handling ends it with 130.
 */
@Tag("native") // its probe JVMs load the library
class ForegroundTest {
    private static final long HANG_SECONDS = 60;

    @TempDir Path dir;

    static Stream<Arguments> endings() {
        // Both interposers, or none named: clone3 refused, the launch reaches vfork, which fails.
        String faultLib = System.getProperty("tavin.fault.lib");
        String kernelFaultLib = System.getProperty("tavin.kernel.fault.lib");
        String preload =
                faultLib != null && kernelFaultLib != null ? faultLib + " " + kernelFaultLib : null;
        List<String> failedLaunch =
                List.of(
                        "/usr/bin/env",
                        "LD_PRELOAD=" + preload,
                        "TAVIN_FAIL_CLONE3=38",
                        "TAVIN_FAIL_VFORK=11");
        return Stream.of(
                Arguments.of(
                        "one run, SIGINT and SIGQUIT sent while it runs",
                        List.of(),
                        "one",
                        "code",
                        "4"),
                Arguments.of(
                        "four runs at once, each sending SIGINT at another moment",
                        List.of(),
                        "several",
                        "code",
                        "4,4,4,4"),
                Arguments.of(
                        "a run whose program cannot be started",
                        failedLaunch,
                        "unstartable",
                        "thrown",
                        "Cannot run program \"/bin/true\": Resource temporarily unavailable"),
                Arguments.of(
                        "a run whose wait is interrupted",
                        List.of(),
                        "interrupted",
                        "thrown",
                        "java.lang.InterruptedException"),
                Arguments.of(
                        "a piped program fed, then closed", List.of(), "piped", "code", "4"),
                Arguments.of(
                        "a piped program collected by waitFor",
                        List.of(),
                        "piped-waited",
                        "code",
                        "4"),
                Arguments.of(
                        "a piped program that signals after a wait for it was interrupted",
                        List.of(),
                        "piped-wait-interrupted",
                        "code",
                        "4"),
                Arguments.of(
                        "a piped program that cannot be started",
                        failedLaunch,
                        "piped-unstartable",
                        "thrown",
                        "Cannot run program \"/bin/cat\": Resource temporarily unavailable"),
                Arguments.of(
                        "a piped program whose close is interrupted",
                        List.of(),
                        "piped-close-interrupted",
                        "thrown",
                        "java.io.InterruptedIOException"));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("endings")
    void theJvmsOwnHandlingComesBackHoweverTheRunEnds(
            String name, List<String> prefix, String how, String key, String expected)
            throws Exception {
        assumeFalse(prefix.contains("LD_PRELOAD=null"), "no fault interposer named");
        ProbeJvm.Run run = ProbeJvm.run(dir, prefix, "shield", how);

        assertEquals(expected, run.value(key), run.toString());
        assertEquals("SIGINT", run.value("raising"), run.toString());
        assertEquals(130, run.code, "ended by the JVM's own SIGINT handling: " + run);
        assertEquals(null, run.value("survived"), run.toString());
        assertFalse(run.output.contains("Full thread dump"), "SIGQUIT dumped: " + run);
        if (how.equals("interrupted") || how.equals("piped-close-interrupted")) {
            assertEquals("gone", run.value("program"), "the program was ended: " + run);
        }
        run.assertNoWarning();
    }

    /*
     * A JVM started in the background of a non-interactive shell has SIGINT ignored, and so must
     * every program it starts, however it starts it: system(3) and ProcessBuilder leave an ignored
     * signal ignored, and a foreground run must not put a handler over it.
     */
    @ParameterizedTest(name = "{0}")
    @MethodSource("org.orlet.jni.ProbeJvm#launchers")
    void aSigintTheJvmIgnoresStaysIgnoredForEveryProgram(String name, List<String> launcher)
            throws Exception {
        List<String> prefix =
                new ArrayList<>(List.of("/bin/sh", "-c", "trap '' INT; exec \"$@\"", "sh"));
        prefix.addAll(launcher);
        ProbeJvm.Run run = ProbeJvm.run(dir, prefix, "ignored");
        run.assertFinished();
        for (String way : List.of("exec", "popen", "runInForeground", "popenInForeground")) {
            assertEquals("0", run.value(way), name + ", " + way + ": " + run);
        }
    }

    /*
     * The real thing: the probe's JVM holds a tmux pane, and Ctrl-C there goes to the whole
     * foreground group, the JVM and sleep alike.
     */
    @Test
    void ctrlCAtTheTerminalEndsTheProgramAndTheJvmRunsTheNextOne() throws Exception {
        Path out = dir.resolve("out");
        Path socket = dir.resolve("tmux.socket");
        String command =
                "exec "
                        + ProbeJvm.command("foreground").stream()
                                .map(ForegroundTest::quoted)
                                .collect(Collectors.joining(" "))
                        + " > "
                        + quoted(out.toString())
                        + " 2>&1";
        try {
            tmux(socket, "new-session", "-d", "-x", "80", "-y", "24", command);
            long pid = Long.parseLong(awaitLine(out, "pid="));
            awaitChild(pid, "sleep");
            tmux(socket, "send-keys", "C-c");
            awaitLine(out, "done");
            ProbeJvm.Run run = new ProbeJvm.Run(0, read(out));
            assertEquals("130", run.value("first"), "sleep ended by Ctrl-C: " + run);
            assertEquals("7", run.value("second"), "the next program's code: " + run);
            run.assertNoWarning();
        } finally {
            tmux(socket, "kill-server");
        }
    }

    private static String quoted(String word) {
        return "'" + word.replace("'", "'\\''") + "'";
    }

    private static void tmux(Path socket, String... args) throws IOException, InterruptedException {
        List<String> command = new ArrayList<>(List.of("tmux", "-S", socket.toString()));
        command.addAll(List.of(args));
        Process tmux = new ProcessBuilder(command).redirectErrorStream(true).start();
        tmux.getOutputStream().close();
        tmux.getInputStream().readAllBytes();
        assertTrue(tmux.waitFor(HANG_SECONDS, TimeUnit.SECONDS), "tmux " + command);
    }

    private static String read(Path file) throws IOException {
        return Files.exists(file) ? Files.readString(file) : "";
    }

    /** The rest of the first line of the file that starts with prefix, once there is one. */
    private static String awaitLine(Path file, String prefix) throws Exception {
        long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(HANG_SECONDS);
        for (; ; ) {
            for (String line : read(file).split("\n")) {
                if (line.startsWith(prefix)) {
                    return line.substring(prefix.length());
                }
            }
            assertTrue(System.nanoTime() < deadline, "no " + prefix + " in:\n" + read(file));
            Thread.sleep(10);
        }
    }

    private static void awaitChild(long pid, String name) throws Exception {
        long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(HANG_SECONDS);
        while (ProcessHandle.of(pid)
                .map(
                        p ->
                                p.children()
                                        .noneMatch(
                                                c ->
                                                        c.info()
                                                                .command()
                                                                .orElse("")
                                                                .endsWith("/" + name)))
                .orElse(true)) {
            assertTrue(System.nanoTime() < deadline, "no " + name + " under " + pid);
            Thread.sleep(10);
        }
    }
}
