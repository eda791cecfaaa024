// SPDX-License-Identifier: Apache-2.0
package org.orlet.jni;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.OutputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Arrays;
import java.util.Random;
import java.util.concurrent.TimeUnit;
import java.util.stream.Stream;
import org.junit.jupiter.api.Tag;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.EnumSource;
import org.junit.jupiter.params.provider.MethodSource;

/** The buffered stream into a program's input: what goes out when, and how a send fails. */
class BufferedStreamTest extends LeavesNothingBehind {
    private static final int BUFFER = NativeShell.BUFFER_SIZE;

    @TempDir Path dir;

    /*
     * This method must compile with nothing but IOException and InterruptedException declared:
     * that is how a caller writes it.
     */
    @Test
    void tryWithResourcesSendsWhatIsBufferedAndCollects() throws IOException, InterruptedException {
        Path file = dir.resolve("out");
        long pid;
        try (NativeShell cat = NativeShellTest.catInto(file)) {
            pid = cat.pid();
            cat.getOutputStream().write("short".getBytes(StandardCharsets.US_ASCII));
        }
        assertEquals("short", Files.readString(file));
        NativeShellTest.assertNotAChild(pid);
    }

    /*
     * head ends once it has its five bytes: while it still runs, they are in the buffer and not in
     * the pipe; flush() sends them and leaves the pipe open.
     */
    @Tag("native")
    @Test
    void bytesWaitInTheBufferUntilFlush() throws Exception {
        Path file = dir.resolve("out");
        try (NativeShell head =
                NativeShell.popen("/bin/sh", "-c", "head -c 5 > \"$1\"", "sh", file.toString())) {
            OutputStream out = head.getOutputStream();
            out.write("hel".getBytes(StandardCharsets.US_ASCII));
            out.write('l');
            out.write('o');
            assertFalse(head.waitFor(200, TimeUnit.MILLISECONDS), "head got its bytes unflushed");
            out.flush();
            assertTrue(head.waitFor(60, TimeUnit.SECONDS), "head never got its bytes");
            assertTrue(head.fd() >= 0, "the pipe stays open after a flush");
            assertEquals(0, head.exitValue());
        }
        assertEquals("hello", Files.readString(file));
    }

    static Stream<Arguments> writeSequences() {
        int b = BUFFER;
        return Stream.of(
                Arguments.of("fills the buffer to one short", new int[] {b - 1, 1, 1}),
                Arguments.of("one buffer's size at once", new int[] {b}),
                Arguments.of("a byte, then a whole buffer", new int[] {1, b}),
                Arguments.of("two halves that overflow", new int[] {b / 2, b / 2 + 1, 3}),
                Arguments.of("past the buffer, between small ones", new int[] {10, 3 * b + 7, 10}),
                Arguments.of("single bytes over two buffers", single(2 * b + 5)),
                Arguments.of("empty writes in between", new int[] {0, 5, 0, b - 5, 0, 0}));
    }

    private static int[] single(int n) {
        int[] ones = new int[n];
        Arrays.fill(ones, -1); // -1: write(int) rather than write(byte[], int, int)
        return ones;
    }

    /*
     * Writes of sizes around the buffer's, in every form; the receiver must get every byte once,
     * in order, whichever writes were buffered and which went out directly.
     */
    @ParameterizedTest(name = "{0}")
    @MethodSource("writeSequences")
    void everyByteArrivesOnceAndInOrder(String what, int[] sizes) throws Exception {
        Path file = dir.resolve("out");
        Random random = new Random(what.hashCode());
        ByteArrayOutputStream expected = new ByteArrayOutputStream();
        try (NativeShell cat = NativeShellTest.catInto(file)) {
            OutputStream out = cat.getOutputStream();
            for (int size : sizes) {
                if (size < 0) {
                    int value = random.nextInt();
                    out.write(value);
                    expected.write(value & 0xFF);
                } else {
                    byte[] chunk = new byte[size + 6];
                    random.nextBytes(chunk);
                    out.write(chunk, 3, size);
                    expected.write(chunk, 3, size);
                }
            }
        }
        assertArrayEquals(expected.toByteArray(), Files.readAllBytes(file), what);
    }

    /*
     * The unbuffered stream made one write(2) per call, 100,000 here; buffered, 1,000,000 bytes
     * take about 123. The count is the whole JVM's, hence the wide margin.
     */
    @Test
    void smallWritesGoOutInFewSystemCalls() throws Exception {
        Path file = dir.resolve("out");
        int writes = 100_000;
        byte[] line = "123456789\n".getBytes(StandardCharsets.US_ASCII);
        long before;
        long after;
        try (NativeShell cat = NativeShellTest.catInto(file)) {
            OutputStream out = cat.getOutputStream();
            before = writeCalls();
            for (int i = 0; i < writes; i++) {
                out.write(line);
            }
            out.close();
            after = writeCalls();
        }
        long calls = after - before;
        assertTrue(calls < 1_000, "write calls for " + writes + " ten-byte writes: " + calls);
        byte[] got = Files.readAllBytes(file);
        assertEquals(writes * line.length, got.length, "bytes received");
        for (int i = 0; i < got.length; i += line.length) {
            if (!Arrays.equals(line, 0, line.length, got, i, i + line.length)) {
                throw new AssertionError("line at byte " + i + " differs");
            }
        }
    }

    /** The write(2) calls that this JVM has made so far, from /proc/self/io. */
    private static long writeCalls() throws IOException {
        for (String line : Files.readAllLines(Path.of("/proc/self/io"))) {
            if (line.startsWith("syscw:")) {
                return Long.parseLong(line.substring("syscw:".length()).trim());
            }
        }
        throw new AssertionError("no syscw in /proc/self/io");
    }

    /** Ways to send what is buffered into a pipe whose reader is gone. */
    enum Send {
        FLUSH,
        CLOSE_STREAM,
        CLOSE_SHELL
    }

    /*
     * The program has ended without reading, so the send fails with EPIPE: the system's text,
     * the rest of the buffer dropped (a later flush has nothing to repeat), and a close still
     * gives up the descriptor and collects the child.
     */
    @Tag("native")
    @ParameterizedTest
    @EnumSource(Send.class)
    void aRefusedSendThrowsTheSystemsTextAndTheCloseStillHappens(Send send) throws Exception {
        NativeShell gone = NativeShell.popen("/bin/sh", "-c", "exit 3");
        assertEquals(3, gone.waitFor());
        OutputStream out = gone.getOutputStream();
        out.write("lost".getBytes(StandardCharsets.US_ASCII));
        IOException e;
        switch (send) {
            case FLUSH:
                e = assertThrows(IOException.class, out::flush);
                out.flush(); // nothing left to send: the failed bytes are not sent again
                assertTrue(gone.fd() >= 0, "a failed flush leaves the pipe open");
                gone.close();
                break;
            case CLOSE_STREAM:
                e = assertThrows(IOException.class, out::close);
                out.close();
                break;
            default:
                e = assertThrows(IOException.class, gone::close);
                break;
        }
        assertEquals(IOException.class, e.getClass(), send + ": a plain IOException");
        assertEquals("Broken pipe", e.getMessage(), send.toString());
        assertEquals(-1, gone.fd(), send + ": descriptor given up");
        assertEquals(3, gone.exitValue());
    }
}
