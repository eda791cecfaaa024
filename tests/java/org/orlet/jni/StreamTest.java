// SPDX-License-Identifier: Apache-2.0
package org.orlet.jni;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Random;
import java.util.concurrent.atomic.AtomicReference;
import java.util.stream.Stream;
import org.junit.jupiter.api.Tag;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * The road from popen to the exit code with real programs: bytes written through the pipe reach
 * the child exactly, closing the pipe ends its input, and waitPid collects its exit code once.
 */
@Tag("native") // the raw methods
class StreamTest {
    /** The C library's text for ECHILD. */
    private static final String NO_CHILD = "No child processes";

    @TempDir Path dir;

    /** One payload, as a list of writes: a byte, or a slice of an array. */
    private interface Write {
        void to(long fd) throws IOException;

        byte[] bytes();
    }

    private static Write oneByte(int b) {
        return new Write() {
            @Override
            public void to(long fd) throws IOException {
                ShellManager.writeByte(fd, b);
            }

            @Override
            public byte[] bytes() {
                return new byte[] {(byte) b};
            }

            @Override
            public String toString() {
                return "byte " + b;
            }
        };
    }

    private static Write slice(byte[] array, int offset, int len) {
        return new Write() {
            @Override
            public void to(long fd) throws IOException {
                ShellManager.writeBytes(fd, array, offset, len);
            }

            @Override
            public byte[] bytes() {
                return Arrays.copyOfRange(array, offset, offset + len);
            }

            @Override
            public String toString() {
                return "[" + offset + ", +" + len + ") of " + array.length;
            }
        };
    }

    private static byte[] random(int n, long seed) {
        byte[] b = new byte[n];
        new Random(seed).nextBytes(b);
        return b;
    }

    static Stream<Arguments> roads() {
        byte[] small = {10, 20, 30, 40, 50, 60};
        List<List<Write>> payloads =
                List.of(
                        List.of(),
                        List.of(oneByte(65), slice(small, 2, 3), oneByte(-1), oneByte(256)),
                        List.of(
                                slice(random(8193, 1), 0, 8193),
                                slice(small, 0, 0),
                                slice(small, 5, 1)),
                        // Far more than the pipe holds: the writes wait for the child to read.
                        List.of(slice(random(8 << 20, 2), 1, (8 << 20) - 2)));
        // Each child copies its whole input to the file named by $1, then ends its own way.
        String[][] children = {
            {"exec cat > \"$1\"", "0"},
            {"cat > \"$1\"; exit 3", "3"},
            {"cat > \"$1\"; kill -KILL $$", "1"},
        };
        List<Arguments> rows = new ArrayList<>();
        for (String[] child : children) {
            for (List<Write> payload : payloads) {
                rows.add(Arguments.of(child[0], Integer.parseInt(child[1]), payload));
            }
        }
        return rows.stream();
    }

    @ParameterizedTest(name = "{0} after {2}")
    @MethodSource("roads")
    void theChildReceivesExactlyTheBytesWrittenAndItsExitCodeComesBack(
            String script, int code, List<Write> payload) throws Exception {
        Path file = dir.resolve("received");
        NativeShell shell =
                ShellManager.popen(new String[] {"/bin/sh", "-c", script, "sh", file.toString()});
        ByteArrayOutputStream expected = new ByteArrayOutputStream();
        for (Write w : payload) {
            w.to(shell.fd());
            expected.write(w.bytes());
        }
        ShellManager.close(shell.fd());
        assertEquals(code, ShellManager.waitPid(shell.pid()));
        assertArrayEquals(expected.toByteArray(), Files.readAllBytes(file));

        // Collected once: no zombie is left, and a second wait finds no such child.
        assertFalse(ProcessHandle.of(shell.pid()).isPresent(), "the child is still there");
        NativeShellException again =
                assertThrows(NativeShellException.class, () -> ShellManager.waitPid(shell.pid()));
        assertEquals(NO_CHILD, again.getMessage());
    }

    /**
     * Only the slice is read, and nothing is written back: a change that another thread makes to
     * the array while the write waits for the child survives the write.
     */
    @Test
    void aChangeToTheArrayDuringAWriteStays() throws Exception {
        Path first = dir.resolve("first");
        Path rest = dir.resolve("rest");
        Path go = dir.resolve("go");
        // The child takes one byte (head reads no more than it is asked for), so that the test
        // knows the write is under way, and reads on only once the test has changed the array.
        String script =
                "head -c 1 > \"$1\"; while [ ! -e \"$3\" ]; do sleep 0.01; done; exec cat > \"$2\"";
        NativeShell shell =
                ShellManager.popen(
                        new String[] {
                            "/bin/sh", "-c", script, "sh", first.toString(), rest.toString(),
                            go.toString()
                        });
        byte[] data = random(2 << 20, 3);
        byte[] original = data.clone();
        int len = 1 << 20; // much more than the pipe holds, so the write is still waiting
        AtomicReference<Throwable> failure = new AtomicReference<>();
        Thread writer =
                new Thread(
                        () -> {
                            try {
                                ShellManager.writeBytes(shell.fd(), data, 0, len);
                            } catch (Throwable t) {
                                failure.set(t);
                            }
                        });
        writer.start();
        long deadline = System.nanoTime() + 10_000_000_000L;
        while (!(Files.exists(first) && Files.size(first) == 1) && System.nanoTime() < deadline) {
            Thread.sleep(5);
        }
        assertTrue(writer.isAlive(), "the write ended before the child read on");
        data[len] = (byte) (data[len] ^ 0x5A);
        data[data.length - 1] = (byte) (data[data.length - 1] ^ 0x5A);
        Files.createFile(go);
        writer.join(10_000);
        assertFalse(writer.isAlive(), "the write did not end");
        ShellManager.close(shell.fd());
        assertEquals(0, ShellManager.waitPid(shell.pid()));

        assertNull(failure.get());
        assertEquals((byte) (original[len] ^ 0x5A), data[len]);
        assertEquals((byte) (original[data.length - 1] ^ 0x5A), data[data.length - 1]);
        ByteArrayOutputStream received = new ByteArrayOutputStream();
        received.write(Files.readAllBytes(first));
        received.write(Files.readAllBytes(rest));
        assertArrayEquals(Arrays.copyOf(original, len), received.toByteArray());
    }

    /**
     * A null array, and a slice of positive length that leaves the array, are refused before any
     * byte moves; a length of 0 or less writes nothing and is not refused.
     */
    @Test
    void refusedSlicesReachNothing() throws Exception {
        Path file = dir.resolve("received");
        NativeShell shell =
                ShellManager.popen(
                        new String[] {"/bin/sh", "-c", "exec cat > \"$1\"", "sh", file.toString()});
        byte[] six = {10, 20, 30, 40, 50, 60};
        Object[][] rows = {
            {null, 0, 1, NullPointerException.class},
            {null, 0, 0, NullPointerException.class},
            {six, -1, 2, ArrayIndexOutOfBoundsException.class},
            {six, 4, 3, ArrayIndexOutOfBoundsException.class},
            {six, Integer.MAX_VALUE, 1, ArrayIndexOutOfBoundsException.class},
            {six, -1, 0, null},
            {six, 7, -2, null},
        };
        for (Object[] row : rows) {
            byte[] array = (byte[]) row[0];
            int offset = (Integer) row[1];
            int len = (Integer) row[2];
            String name = (array == null ? "null" : "six") + ", offset " + offset + ", len " + len;
            Class<?> expected = (Class<?>) row[3];
            Class<?> thrown = null;
            try {
                ShellManager.writeBytes(shell.fd(), array, offset, len);
            } catch (RuntimeException e) {
                thrown = e.getClass();
            }
            assertEquals(expected, thrown, name);
        }
        ShellManager.close(shell.fd());
        assertEquals(0, ShellManager.waitPid(shell.pid()));
        assertArrayEquals(new byte[0], Files.readAllBytes(file));
        assertArrayEquals(new byte[] {10, 20, 30, 40, 50, 60}, six);
    }
}
