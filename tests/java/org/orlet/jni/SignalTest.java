// SPDX-License-Identifier: Apache-2.0
package org.orlet.jni;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.TimeUnit;
import java.util.function.Predicate;
import java.util.stream.Collectors;
import org.junit.jupiter.api.Tag;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.MethodSource;
import org.junit.jupiter.params.provider.ValueSource;

/**
 * Signals by the names {@code kill -l} gives them, to a program and to its process group: each
 * name reaches a program that traps it as that very signal, KILL and STOP do what they must, and a
 * group's signal reaches the jobs of a shell that leads it, where a signal to the shell alone
 * does not.
 */
@Tag("native") // ProcessBuilder sends TERM and KILL alone
class SignalTest extends LeavesNothingBehind {
    private static final long WAIT_SECONDS = 60;

    @TempDir Path dir;

    /** The names this platform's {@code kill -l} gives but KILL and STOP, which no trap takes. */
    static List<String> trappableNames() throws IOException, InterruptedException {
        Process kill = new ProcessBuilder("/bin/sh", "-c", "kill -l").start();
        String listed = new String(kill.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
        kill.waitFor();
        // Under an emulator the real-time signals are partly the emulator's own.
        boolean emulated = "emulation".equals(System.getProperty("tavin.left.out"));
        return Arrays.stream(listed.trim().split("\\s+"))
                .filter(name -> name.matches("[A-Z][A-Z0-9+-]*"))
                .filter(name -> !name.equals("KILL") && !name.equals("STOP"))
                .filter(name -> !(emulated && name.startsWith("RT")))
                .collect(Collectors.toList());
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("trappableNames")
    void eachNameReachesAProgramThatTrapsIt(String name) throws Exception {
        Path told = dir.resolve("told");
        // perl knows every name but the real-time ones by the system's own table, and runs its
        // handler for a signal whose handler the system restarts a read after (bash runs no trap
        // for SIGWINCH then, nor for a SIGCHLD that no child of its own sent). bash names the
        // real-time ones as kill -l does. Both wait a second at a time: a signal that comes just
        // before the wait begins is taken when it ends, not after a wait without end.
        Launch trapper =
                name.startsWith("RT")
                        ? new Launch(
                                "/bin/bash",
                                "-c",
                                "trap 'echo \"got $1\" >> \"$2\"; exit 0' \"$1\";"
                                        + " echo ready >> \"$2\"; while :; do read -r -t 1 _; done",
                                "bash",
                                name,
                                told.toString())
                        : new Launch(
                                "/usr/bin/perl",
                                "-e",
                                "my ($name, $file) = @ARGV;"
                                        + " sub note { open(my $f, '>>', $file);"
                                        + " print $f \"$_[0]\\n\"; close($f) }"
                                        + " $SIG{$name} = sub { note(\"got $name\"); exit 0 };"
                                        + " note('ready'); sleep 1 while 1",
                                name,
                                told.toString());
        try (NativeShell program = NativeShell.start(trapper.piped(true))) {
            awaitContent(told, text -> text.equals("ready\n"));
            program.signal(name);
            awaitContent(told, text -> !text.equals("ready\n"));
            assertEquals("ready\ngot " + name + "\n", Files.readString(told));
            assertEquals(0, program.waitFor(), "the trap's exit");
        }
    }

    @ParameterizedTest(name = "{0}")
    @ValueSource(strings = {"KILL", "kill", "SIGKILL", "sigkill"})
    void killEndsTheProgramByAnyOfItsSpellings(String name) throws Exception {
        try (NativeShell program = NativeShell.start(new Launch("/bin/sleep", "60"))) {
            program.signal(name);
            assertEquals(137, program.waitFor());
        }
    }

    @Test
    void stopHoldsTheProgramAndContLetsItGoOn() throws Exception {
        try (NativeShell program = NativeShell.start(new Launch("/bin/sleep", "60"))) {
            program.signal("STOP");
            awaitState(program.pid(), "T");
            assertTrue(program.isAlive(), "a stopped program still runs");
            program.signal("CONT");
            awaitState(program.pid(), "S");
            program.signal("TERM");
            assertEquals(143, program.waitFor());
        }
    }

    @Test
    void aNameThePlatformLacksIsRefusedByName() throws Exception {
        try (NativeShell program = NativeShell.start(new Launch("/bin/sleep", "60"))) {
            IllegalArgumentException e =
                    assertThrows(IllegalArgumentException.class, () -> program.signal("BOGUS"));
            assertEquals("no signal is named BOGUS on this platform", e.getMessage());
            assertThrows(NullPointerException.class, () -> program.signal(null));
            assertTrue(program.isAlive(), "the program after the refusals");
            program.destroyForcibly();
        }
    }

    @Test
    void aSignalAfterTheCollectionReachesNothing() throws Exception {
        NativeShell program = NativeShell.start(new Launch("/bin/true"));
        assertEquals(0, program.waitFor());
        program.signal("TERM");
        program.signal("KILL");
        assertEquals(0, program.waitFor());
    }

    @ParameterizedTest(name = "a shell in a group of its own: {0}")
    @ValueSource(booleans = {true, false})
    void aGroupsSignalEndsTheShellsJobsAndOneToTheShellEndsItAlone(boolean ownGroup)
            throws Exception {
        Path job = dir.resolve("job");
        String script = "sleep 60 & echo $! > \"$1\"; wait";
        Launch shell =
                new Launch("/bin/sh", "-c", script, "sh", job.toString()).processGroup(ownGroup);
        try (NativeShell program = NativeShell.start(shell)) {
            awaitContent(job, text -> text.endsWith("\n"));
            long sleep = Long.parseLong(Files.readString(job).trim());
            String sleepStart = startTime(sleep);
            assertTrue(sleepStart != null, "the job runs");
            if (ownGroup) {
                program.signalGroup("TERM");
            } else {
                program.signal("TERM");
            }
            assertEquals(143, program.waitFor(), "the shell");
            if (ownGroup) {
                awaitEnd(sleep, sleepStart);
            } else {
                assertEquals(sleepStart, startTime(sleep), "the job outlives its shell");
                ProcessHandle.of(sleep).ifPresent(ProcessHandle::destroyForcibly);
                awaitEnd(sleep, sleepStart);
            }
        }
    }

    /* ---- Waiting for what the programs do, each with a bound that only ends a hung test ---- */

    private static void awaitContent(Path file, Predicate<String> done) throws Exception {
        long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(WAIT_SECONDS);
        String text = "";
        while (System.nanoTime() < deadline) {
            text = Files.exists(file) ? Files.readString(file) : "";
            if (done.test(text)) {
                return;
            }
            Thread.sleep(5);
        }
        throw new AssertionError(file + " holds only \"" + text + "\"");
    }

    /** The kernel's fields of a process after its name, or null when it is gone. */
    private static String[] stat(long pid) throws IOException {
        String line;
        try {
            line = Files.readString(Path.of("/proc/" + pid + "/stat"));
        } catch (NoSuchFileException gone) {
            return null;
        }
        return line.substring(line.lastIndexOf(')') + 2).split(" ");
    }

    private static void awaitState(long pid, String state) throws Exception {
        long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(WAIT_SECONDS);
        String[] fields = stat(pid);
        while (fields != null && !fields[0].equals(state) && System.nanoTime() < deadline) {
            Thread.sleep(5);
            fields = stat(pid);
        }
        assertEquals(state, fields == null ? "gone" : fields[0], "state of " + pid);
    }

    /** When the process started, which tells it from a later one given its id; null once ended. */
    private static String startTime(long pid) throws IOException {
        String[] fields = stat(pid);
        return fields == null || fields[0].equals("Z") ? null : fields[19];
    }

    private static void awaitEnd(long pid, String start) throws Exception {
        long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(WAIT_SECONDS);
        while (start.equals(startTime(pid))) {
            if (System.nanoTime() > deadline) {
                throw new AssertionError("process " + pid + " still runs");
            }
            Thread.sleep(5);
        }
    }
}
