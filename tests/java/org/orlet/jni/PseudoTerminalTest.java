// SPDX-License-Identifier: Apache-2.0
package org.orlet.jni;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.io.OutputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Map;
import java.util.TreeMap;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.stream.Stream;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Tag;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * Programs on a pseudo-terminal of their own: they see a terminal of the size given, every byte
 * they write reaches the reader however late it reads, keys and resizes reach them as from a
 * terminal emulator, the hang-up ends them, and nothing of the terminal, the JVM or the child is
 * left behind.
 */
@Tag("native")
class PseudoTerminalTest {
    private static final long PATIENCE_SECONDS = Transcript.PATIENCE_SECONDS;

    private Map<String, Integer> terminalsBefore;
    private List<Long> childrenBefore;

    @BeforeEach
    void recordResources() throws IOException {
        terminalsBefore = terminalDescriptors();
        childrenBefore = new ArrayList<>(ProcessResources.childPids());
    }

    /*
     * The master, the slave, the wake pipe and the pidfd, by kind: their numbers may be reused
     * by the JVM's own files, their kinds only by what a launch makes.
     */
    @AfterEach
    void nothingLeftBehind() throws Exception {
        awaitChildren(childrenBefore);
        assertEquals(
                terminalsBefore, terminalDescriptors(), "terminal, pipe and pidfd descriptors");
    }

    static Map<String, Integer> terminalDescriptors() throws IOException {
        Map<String, Integer> kinds = new TreeMap<>();
        for (String target : ProcessResources.descriptors().values()) {
            String kind =
                    target.equals("/dev/ptmx")
                            ? "master"
                            : target.startsWith("/dev/pts/")
                                    ? "slave"
                                    : target.startsWith("pipe:")
                                            ? "pipe"
                                            : target.contains("pidfd") ? "pidfd" : null;
            if (kind != null) {
                kinds.merge(kind, 1, Integer::sum);
            }
        }
        return kinds;
    }

    /* The watcher collects each child as it ends, a moment after the end that a test saw. */
    private static void awaitChildren(List<Long> expected) throws Exception {
        long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(PATIENCE_SECONDS);
        while (!new ArrayList<>(ProcessResources.childPids()).equals(expected)
                && System.nanoTime() < deadline) {
            Thread.sleep(10);
        }
        assertEquals(expected, new ArrayList<>(ProcessResources.childPids()), "children");
    }

    private static NativeShell onTerminal(int columns, int rows, String... command)
            throws NativeShellException {
        return NativeShell.start(new Launch(command).pseudoTerminal(columns, rows));
    }

    private static NativeShell shOnTerminal(String script) throws NativeShellException {
        return onTerminal(80, 24, "/bin/sh", "-c", script);
    }

    private static String text(byte[] bytes) {
        return new String(bytes, StandardCharsets.UTF_8);
    }

    static Stream<Arguments> outputs() {
        return Stream.of(
                Arguments.of("3 KiB, read after the end", 3 * 1024, true),
                Arguments.of("1 MiB, read while it runs", 1024 * 1024, false));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("outputs")
    void everyByteIsReadThenEndOfFile(String name, int size, boolean afterTheEnd) throws Exception {
        try (NativeShell program = shOnTerminal("head -c " + size + " /dev/zero | tr '\\000' x")) {
            if (afterTheEnd) {
                assertEquals(0, program.waitFor());
            }
            byte[] got = program.getInputStream().readAllBytes();
            byte[] expected = new byte[size];
            Arrays.fill(expected, (byte) 'x');
            assertEquals(size, got.length);
            assertArrayEquals(expected, got);
            assertEquals(-1, program.getInputStream().read(), "end of file stays");
            assertEquals(0, program.waitFor());
        }
    }

    @Test
    void theProgramSeesATerminalOfTheSizeGivenInASessionOfItsOwn() throws Exception {
        try (NativeShell program =
                onTerminal(97, 31, "/bin/sh", "-c", "stty size; tty; [ -t 0 ] && echo stdin")) {
            String[] lines = text(program.getInputStream().readAllBytes()).split("\r\n");
            assertEquals("31 97", lines[0]);
            assertTrue(lines[1].matches("/dev/pts/[0-9]+"), lines[1]);
            assertEquals("stdin", lines[2]);
            assertEquals(0, program.waitFor());
        }
    }

    @Test
    void itsStandardStreamsAreTheTerminalAndNothingElseOfTheJvm() throws Exception {
        try (NativeShell program = onTerminal(80, 24, "/bin/sleep", "60")) {
            // The launch returns once the exec is done, but the program's dynamic loader then
            // opens its libraries on the lowest free number, 3, for a moment.
            Map<Integer, String> fds = ProcessResources.descriptorsOf(program.pid());
            long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(PATIENCE_SECONDS);
            while (fds.size() > 3 && System.nanoTime() < deadline) {
                Thread.sleep(5);
                fds = ProcessResources.descriptorsOf(program.pid());
            }
            assertEquals(List.of(0, 1, 2), new ArrayList<>(fds.keySet()), fds.toString());
            assertTrue(fds.get(0).startsWith("/dev/pts/"), fds.toString());
            assertEquals(1, fds.values().stream().distinct().count(), fds.toString());
            // It leads its own session.
            String[] fields = stat(program.pid());
            assertEquals(Long.toString(program.pid()), fields[2], "process group");
            assertEquals(Long.toString(program.pid()), fields[3], "session");
            assertTrue(Long.parseLong(fields[4]) != 0, "a controlling terminal");
        }
    }

    @Test
    void aResizeReachesTheProgramAsSigwinch() throws Exception {
        String script = "trap 'stty size; kill $!; exit 0' WINCH; sleep 60 & echo ready; wait";
        try (NativeShell program = shOnTerminal(script)) {
            Transcript out = new Transcript(program.getInputStream());
            out.await("ready", 0);
            program.resize(132, 43);
            assertTrue(out.whole().contains("43 132\r\n"), out.whole());
            assertEquals(0, program.waitFor());
        }
    }

    static Stream<Arguments> keys() {
        return Stream.of(
                Arguments.of("Ctrl-C", new String[] {"/bin/sleep", "60"}, "\u0003", 130),
                Arguments.of("Ctrl-\\", new String[] {"/bin/sleep", "60"}, "\u001c", 131),
                Arguments.of("Ctrl-D", new String[] {"/bin/cat"}, "line\n\u0004", 0));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("keys")
    void keysTypedActAsAtATerminal(String name, String[] command, String typed, int code)
            throws Exception {
        try (NativeShell program = onTerminal(80, 24, command)) {
            Transcript out = new Transcript(program.getInputStream());
            program.getOutputStream().write(typed.getBytes(StandardCharsets.UTF_8));
            assertEquals(code, program.waitFor());
            if (code == 0) {
                // The echo, then cat's copy.
                assertEquals("line\r\nline\r\n", out.whole());
            }
        }
    }

    @Test
    void closingTheKeysIsEndOfFileAndKeepsTheTerminal() throws Exception {
        try (NativeShell program = shOnTerminal("cat; echo after; stty size")) {
            Transcript out = new Transcript(program.getInputStream());
            OutputStream keys = program.getOutputStream();
            keys.write("typed\n".getBytes(StandardCharsets.UTF_8));
            out.await("typed\r\ntyped\r\n", 0);
            keys.close();
            keys.close();
            assertThrows(IOException.class, () -> keys.write('x'));
            assertEquals(0, program.waitFor());
            assertTrue(out.whole().endsWith("after\r\n24 80\r\n"), out.whole());
        }
    }

    @Test
    void closeHangsUpSoThatTheProgramGetsSighupAndAReadInProgressEnds() throws Exception {
        NativeShell program = onTerminal(80, 24, "/bin/sleep", "60");
        AtomicInteger read = new AtomicInteger(-2);
        Thread reader =
                new Thread(
                        () -> {
                            try {
                                read.set(program.getInputStream().read());
                            } catch (IOException e) {
                                read.set(-3);
                            }
                        });
        reader.start();
        program.close();
        reader.join(TimeUnit.SECONDS.toMillis(PATIENCE_SECONDS));
        assertEquals(-1, read.get(), "the read in progress ends with end of file");
        assertEquals(129, program.waitFor(), "SIGHUP");
        assertEquals(-1, program.getInputStream().read());
        assertThrows(IOException.class, () -> program.getOutputStream().write('x'));
        assertThrows(NativeShellException.class, () -> program.resize(10, 10));
    }

    @Test
    void jobControlWorksInAShellOnTheTerminal() throws Exception {
        Launch bash =
                new Launch("/bin/bash", "--norc", "--noprofile", "-i").pseudoTerminal(80, 24);
        bash.environment().put("PS1", "prompt$ ");
        bash.environment().put("TERM", "dumb");
        try (NativeShell shell = NativeShell.start(bash)) {
            Transcript out = new Transcript(shell.getInputStream());
            OutputStream keys = shell.getOutputStream();
            int at = out.await("prompt$ ", 0);
            keys.write("sleep 120 &\n".getBytes(StandardCharsets.UTF_8));
            int job = out.await("[1] ", at);
            at = out.await("prompt$ ", job);
            String sleep = out.text().substring(job).split("\r\n", 2)[0].trim();
            keys.write("fg\n".getBytes(StandardCharsets.UTF_8));
            at = out.await("sleep 120\r\n", at);
            // Ctrl-Z stops the terminal's foreground group, which is the job's only once bash has
            // handed the terminal over: typed before that, it would reach bash, which ignores it.
            awaitForegroundGroupOtherThan(shell.pid());
            // Seen under load, once in some hundred runs: a Ctrl-Z that bash's fg took in before
            // the job ran in the foreground, and the job went on. While the job still has the
            // terminal and runs, the key is typed again.
            for (int typed = 1; ; typed++) {
                keys.write(0x1a); // Ctrl-Z
                if (awaitState(sleep, 'T', TimeUnit.SECONDS.toNanos(5)) || typed == 5) {
                    break;
                }
            }
            assertTrue(awaitState(sleep, 'T', 0), "the job was not stopped by Ctrl-Z");
            at = out.await("Stopped", at);
            at = out.await("prompt$ ", at);
            keys.write("bg\n".getBytes(StandardCharsets.UTF_8));
            at = out.await("sleep 120 &", at);
            keys.write("jobs\n".getBytes(StandardCharsets.UTF_8));
            at = out.await("Running", at);
            keys.write("kill %1; wait; exit 7\n".getBytes(StandardCharsets.UTF_8));
            assertEquals(7, shell.waitFor());
        }
    }

    /*
     * The fields of /proc/PID/stat after "pid (comm) ", whose comm may hold blanks and
     * parentheses: state, ppid, pgrp, session, tty_nr, tpgid, ...
     */
    private static String[] stat(long pid) throws IOException {
        String stat = Files.readString(Path.of("/proc/" + pid + "/stat"));
        return stat.substring(stat.lastIndexOf(')') + 2).split(" ");
    }

    /* Waits at most nanos for a process's state letter in /proc/PID/stat; tells whether it came. */
    private static boolean awaitState(String pid, char state, long nanos) throws Exception {
        long deadline = System.nanoTime() + nanos;
        while (true) {
            if (stat(Long.parseLong(pid))[0].charAt(0) == state) {
                return true;
            }
            if (System.nanoTime() > deadline) {
                return false;
            }
            Thread.sleep(5);
        }
    }

    /* The terminal's foreground group as a process on it sees it: tpgid in /proc/PID/stat. */
    private static void awaitForegroundGroupOtherThan(long pid) throws Exception {
        long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(PATIENCE_SECONDS);
        while (true) {
            if (!stat(pid)[5].equals(Long.toString(pid))) {
                return;
            }
            assertTrue(System.nanoTime() < deadline, "the job never had the terminal");
            Thread.sleep(5);
        }
    }

    static Stream<Arguments> modes() throws Exception {
        long[] fds = {-1, -1, -1, -1, 0};
        ShellManager.terminalCreate(80, 24, fds);
        NativeTerminal.Mode fresh;
        try (NativeTerminal slave = NativeTerminal.of((int) fds[1]).orElseThrow()) {
            fresh = slave.mode();
        } finally {
            for (int i = 0; i < 4; i++) {
                ShellManager.close(fds[i]);
            }
        }
        return Stream.of(
                Arguments.of("the kernel's default", null, " echo "),
                Arguments.of(
                        "without echo", fresh.with(NativeTerminal.Flag.ECHO, false), " -echo "));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("modes")
    void theTerminalStartsInTheModeGiven(String name, NativeTerminal.Mode mode, String shown)
            throws Exception {
        try (NativeShell program =
                NativeShell.start(new Launch("/bin/stty", "-a").pseudoTerminal(80, 24, mode))) {
            String settings = text(program.getInputStream().readAllBytes()).replace("\r\n", " ");
            assertTrue((" " + settings + " ").contains(shown), settings);
            assertTrue(settings.contains(" icanon "), settings);
            assertEquals(0, program.waitFor());
        }
    }

    /*
     * Under qemu-user each launch forks the emulator with every thread it runs, and a fork of a
     * busy emulator was once seen never to reach the program: fewer there, on fewer threads.
     */
    @Test
    void aThousandTerminalsOnSixteenThreadsLeaveNothingBehind() throws Exception {
        boolean emulated = "emulation".equals(System.getProperty("tavin.left.out"));
        ExecutorService threads = Executors.newFixedThreadPool(emulated ? 4 : 16);
        try {
            List<Future<String>> runs = new ArrayList<>();
            for (int i = 0; i < (emulated ? 100 : 1000); i++) {
                String word = "run" + i;
                runs.add(
                        threads.submit(
                                () -> {
                                    try (NativeShell program =
                                            onTerminal(40, 10, "/bin/echo", word)) {
                                        String got = text(program.getInputStream().readAllBytes());
                                        return program.waitFor() + " " + got;
                                    }
                                }));
            }
            for (int i = 0; i < runs.size(); i++) {
                assertEquals(
                        "0 run" + i + "\r\n", runs.get(i).get(PATIENCE_SECONDS, TimeUnit.SECONDS));
            }
        } finally {
            threads.shutdownNow();
        }
    }

    @Test
    void aProgramThatCannotRunFailsTheStartAndLeavesNoTerminal() {
        NativeShellException e =
                assertThrows(
                        NativeShellException.class,
                        () -> onTerminal(80, 24, "/nonexistent/program"));
        assertEquals(
                "Cannot run program \"/nonexistent/program\": No such file or directory",
                e.getMessage());
    }

    interface Refused {
        void run() throws Exception;
    }

    private static Launch sized(int columns, int rows) {
        return new Launch("/bin/true").pseudoTerminal(columns, rows);
    }

    static Stream<Arguments> refusals() {
        return Stream.of(
                Arguments.of("no columns", (Refused) () -> sized(0, 24)),
                Arguments.of("negative rows", (Refused) () -> sized(80, -1)),
                Arguments.of("too wide", (Refused) () -> sized(65536, 1)),
                Arguments.of(
                        "piped as well",
                        (Refused)
                                () ->
                                        NativeShell.start(
                                                new Launch("/bin/true")
                                                        .pseudoTerminal(80, 24)
                                                        .piped(true))),
                Arguments.of(
                        "in the foreground as well",
                        (Refused)
                                () ->
                                        NativeShell.start(
                                                new Launch("/bin/true")
                                                        .pseudoTerminal(80, 24)
                                                        .foreground(true))),
                Arguments.of(
                        "resized to nothing",
                        (Refused)
                                () -> {
                                    try (NativeShell program = onTerminal(80, 24, "/bin/true")) {
                                        program.resize(0, 10);
                                    }
                                }));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("refusals")
    void badSizesAndCombinationsAreRefused(String name, Refused call) {
        assertThrows(IllegalArgumentException.class, call::run);
    }

    @Test
    void aProgramWithoutATerminalHasNoTerminalStreamOrSize() throws Exception {
        try (NativeShell program = NativeShell.exec("/bin/true")) {
            assertThrows(IllegalStateException.class, program::getInputStream);
            assertThrows(IllegalStateException.class, () -> program.resize(80, 24));
        }
    }
}
