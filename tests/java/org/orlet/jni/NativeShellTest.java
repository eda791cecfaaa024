// SPDX-License-Identifier: Apache-2.0
package org.orlet.jni;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertDoesNotThrow;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertSame;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.ByteArrayOutputStream;
import java.io.FileOutputStream;
import java.io.IOException;
import java.io.OutputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.OptionalInt;
import java.util.Random;
import java.util.stream.Stream;
import org.junit.jupiter.api.Tag;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/** The Process-like API over the native methods, against real programs and real descriptors. */
class NativeShellTest extends LeavesNothingBehind {
    @TempDir Path dir;

    interface Launcher {
        NativeShell start(String... command) throws NativeShellException;
    }

    static Stream<Arguments> badCommands() {
        List<Arguments> rows = new ArrayList<>();
        Launcher exec = NativeShell::exec;
        Launcher popen = NativeShell::popen;
        // The short forms plan their command themselves, without a description.
        Launcher popenInForeground = NativeShell::popenInForeground;
        for (Object[] launcher :
                new Object[][] {
                    {"exec", exec}, {"popen", popen}, {"popenInForeground", popenInForeground}
                }) {
            rows.add(row(launcher, "null command", null, NullPointerException.class, "command"));
            rows.add(
                    row(
                            launcher,
                            "empty command",
                            new String[0],
                            IllegalArgumentException.class,
                            "empty command: the program's path comes first"));
            rows.add(
                    row(
                            launcher,
                            "empty program path",
                            new String[] {"", "arg"},
                            IllegalArgumentException.class,
                            "empty program path"));
            rows.add(
                    row(
                            launcher,
                            "null program",
                            new String[] {null},
                            NullPointerException.class,
                            "command[0] is null"));
            rows.add(
                    row(
                            launcher,
                            "null argument",
                            new String[] {"/bin/echo", "a", null},
                            NullPointerException.class,
                            "command[2] is null"));
        }
        return rows.stream();
    }

    private static Arguments row(
            Object[] launcher, String what, String[] command, Class<?> thrown, String message) {
        return Arguments.of(launcher[0] + ": " + what, launcher[1], command, thrown, message);
    }

    /*
     * The native launch ends the process on an empty or holed array, so in this JVM a row that
     * got through would abort the whole suite.
     */
    @ParameterizedTest(name = "{0}")
    @MethodSource("badCommands")
    void aBadCommandIsRefusedBeforeAnythingStarts(
            String what,
            Launcher launcher,
            String[] command,
            Class<? extends Throwable> thrown,
            String message)
            throws IOException {
        Throwable e = assertThrows(thrown, () -> launcher.start(command), what);
        assertEquals(message, e.getMessage(), what);
        assertEquals(childrenBefore, ProcessResources.childPids(), what + ": no child started");
        assertEquals(pipesBefore, ProcessResources.pipes(), what + ": no pipe created");
    }

    @Test
    void writesReachTheProgramWholeAndInOrder() throws Exception {
        Path file = dir.resolve("out");
        // Far beyond a pipe's capacity: the write must block while cat catches up, and go on.
        byte[] big = new byte[1 << 20];
        new Random(7).nextBytes(big);
        ByteArrayOutputStream expected = new ByteArrayOutputStream();
        try (NativeShell cat = catInto(file)) {
            OutputStream out = cat.getOutputStream();
            assertSame(out, cat.getOutputStream());
            for (int b : new int[] {65, 511, 256, -1}) {
                out.write(b);
                expected.write(b);
            }
            out.write(new byte[] {10, 20, 30, 40, 50, 60}, 2, 3);
            expected.write(new byte[] {30, 40, 50});
            out.write(big);
            expected.write(big);
            out.write(new byte[0]);
            out.write(big, big.length, 0);
            out.flush();
            out.close();
            assertEquals(0, cat.waitFor());
        }
        byte[] got = Files.readAllBytes(file);
        assertEquals(expected.size(), got.length, "bytes received");
        assertArrayEquals(expected.toByteArray(), got);
    }

    @Test
    void aSliceOutsideTheArrayIsRefusedAndWritesNothing() throws Exception {
        Path file = dir.resolve("out");
        byte[] six = {1, 2, 3, 4, 5, 6};
        int[][] slices = {{-1, 1}, {0, 7}, {6, 1}, {2, -1}, {7, 0}, {Integer.MAX_VALUE, 2}};
        try (NativeShell cat = catInto(file)) {
            OutputStream out = cat.getOutputStream();
            for (int[] s : slices) {
                String slice = "offset " + s[0] + ", length " + s[1];
                assertThrows(
                        IndexOutOfBoundsException.class, () -> out.write(six, s[0], s[1]), slice);
            }
            assertThrows(NullPointerException.class, () -> out.write(null, 0, 1), "null array");
            out.write(six, 5, 1);
        }
        assertArrayEquals(new byte[] {6}, Files.readAllBytes(file));
    }

    /*
     * Once closed, the write end's number is free for the next open in this process. The stream
     * must neither write to nor close whatever gets that number next.
     */
    @Tag("native")
    @Test
    void aClosedStreamNeverTouchesItsOldDescriptorAgain() throws Exception {
        Path file = dir.resolve("out");
        Path bystander = dir.resolve("bystander");
        List<FileOutputStream> opened = new ArrayList<>();
        try (NativeShell cat = catInto(file)) {
            OutputStream out = cat.getOutputStream();
            out.write('x');
            long fd = cat.fd();
            assertTrue(link(fd).startsWith("pipe:"), "the write end is a pipe: " + link(fd));
            out.close();
            assertEquals(-1, cat.fd());

            // Open files until one gets the freed number; the lowest free one is always taken.
            while (!link(fd).equals(bystander.toString())) {
                assertTrue(opened.size() < 4096, "descriptor " + fd + " never came back");
                opened.add(new FileOutputStream(bystander.toFile(), true));
            }
            FileOutputStream holder = opened.remove(opened.size() - 1);
            opened.add(0, holder); // closed last, whatever fails
            while (opened.size() > 1) {
                opened.remove(1).close();
            }

            String closed = "the input pipe of process " + cat.pid() + " is closed";
            IOException e = assertThrows(IOException.class, () -> out.write('y'));
            assertEquals(closed, e.getMessage());
            e = assertThrows(IOException.class, () -> out.write(new byte[] {1, 2}, 0, 2));
            assertEquals(closed, e.getMessage());
            e = assertThrows(IOException.class, () -> out.write(new byte[0]));
            assertEquals(closed, e.getMessage());
            assertDoesNotThrow(out::close, "a second close");
            assertDoesNotThrow(cat::close, "closing the shell after its stream");

            assertEquals(bystander.toString(), link(fd), "the new owner of the number keeps it");
            holder.write('h');
        } finally {
            for (FileOutputStream f : opened) {
                f.close();
            }
        }
        assertEquals("h", Files.readString(bystander));
        assertEquals("x", Files.readString(file));
    }

    @Test
    void waitForCollectsOnceAndThenRepeatsTheCode() throws Exception {
        NativeShell sh = NativeShell.exec("/bin/sh", "-c", "exit 42");
        assertEquals(42, sh.waitFor());
        assertEquals(42, sh.waitFor());
        sh.close();
        assertEquals(42, sh.waitFor());
        assertNotAChild(sh.pid());
    }

    @Tag("native")
    @Test
    void aFailedWaitIsNotTakenForACollection() {
        // This process is not its own child: every waitpid for it fails with ECHILD.
        NativeShell self = new NativeShell(ProcessHandle.current().pid());
        for (int attempt = 1; attempt <= 2; attempt++) {
            NativeShellException e =
                    assertThrows(NativeShellException.class, self::waitFor, "attempt " + attempt);
            assertEquals("No child processes", e.getMessage(), "attempt " + attempt);
        }
    }

    @Tag("native")
    @Test
    void closeEndsTheInputOfARunningProgramAndCollectsIt() throws Exception {
        NativeShell cat = NativeShell.popen("/bin/sh", "-c", "/bin/cat > /dev/null; exit 3");
        long fd = cat.fd();
        cat.getOutputStream().write("some input\n".getBytes(StandardCharsets.US_ASCII));
        cat.close();
        assertEquals(3, cat.waitFor());
        assertTrue(cat.hasInputPipe());
        assertEquals(-1, cat.fd());
        assertEquals("", link(fd), "write end closed");
        assertNotAChild(cat.pid());
        assertDoesNotThrow(cat::close, "a second close");
    }

    @Test
    void tryWithResourcesClosesAndWaitsWhenTheBodyThrows() throws Exception {
        Path file = dir.resolve("out");
        long[] pid = new long[1];
        IllegalStateException thrown =
                assertThrows(
                        IllegalStateException.class,
                        () -> {
                            try (NativeShell cat = catInto(file)) {
                                pid[0] = cat.pid();
                                byte[] partial = "partial".getBytes(StandardCharsets.US_ASCII);
                                cat.getOutputStream().write(partial);
                                throw new IllegalStateException("the body failed");
                            }
                        });
        assertEquals("the body failed", thrown.getMessage());
        assertEquals(0, thrown.getSuppressed().length, "close added no failure of its own");
        // cat has ended, so everything it was given is in the file.
        assertEquals("partial", Files.readString(file));
        assertNotAChild(pid[0]);
    }

    @Test
    void anExecChildHasNoOutputStream() throws Exception {
        try (NativeShell sh = NativeShell.exec("/bin/sh", "-c", "exit 5")) {
            assertFalse(sh.hasInputPipe());
            assertEquals(-1, sh.fd());
            IllegalStateException e =
                    assertThrows(IllegalStateException.class, sh::getOutputStream);
            assertEquals(
                    "process " + sh.pid() + " was started without an input pipe", e.getMessage());
            assertEquals(5, sh.waitFor());
        }
    }

    @ParameterizedTest(name = "{0} columns")
    @MethodSource("widths")
    void screenWidthMapsToAnOptionalColumnCount(int columns, OptionalInt expected) {
        assertEquals(expected, ShellManager.widthOf(columns));
    }

    static Stream<Arguments> widths() {
        return Stream.of(
                Arguments.of(-1, OptionalInt.empty()),
                Arguments.of(0, OptionalInt.empty()),
                Arguments.of(1, OptionalInt.of(1)),
                Arguments.of(80, OptionalInt.of(80)),
                Arguments.of(65535, OptionalInt.of(65535)));
    }

    /** /bin/cat with its standard output on file. */
    static NativeShell catInto(Path file) throws NativeShellException {
        return NativeShell.popen("/bin/sh", "-c", "exec /bin/cat > \"$1\"", "sh", file.toString());
    }

    /**
     * The child was collected: it is gone, and the system has no child of that id to report (asked
     * of waitpid where the library is loaded, of the children /proc lists where it is not).
     */
    static void assertNotAChild(long pid) {
        if (!NativeShell.isNative()) {
            try {
                assertFalse(ProcessResources.childPids().contains(pid), "a child of this process");
            } catch (java.io.IOException e) {
                throw new java.io.UncheckedIOException(e);
            }
            return;
        }
        NativeShellException e =
                assertThrows(NativeShellException.class, () -> ShellManager.waitPid(pid));
        assertEquals("No child processes", e.getMessage());
        assertFalse(ProcessHandle.of(pid).isPresent(), "process " + pid + " still exists");
    }

    /** Where a descriptor of this process points, or "" when it is not open. */
    private static String link(long fd) throws IOException {
        try {
            return Files.readSymbolicLink(Path.of("/proc/self/fd/" + fd)).toString();
        } catch (NoSuchFileException e) {
            return "";
        }
    }
}
