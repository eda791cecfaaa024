// SPDX-License-Identifier: Apache-2.0
package org.orlet.jni;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.fail;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.Duration;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.List;
import java.util.Map;
import java.util.Random;
import java.util.TreeMap;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import org.junit.jupiter.api.Tag;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.Timeout;
import org.junit.jupiter.api.io.TempDir;

/**
 * Many threads starting, feeding and collecting children at once through ShellManager's raw
 * methods, checking every exit code, every byte and every exception, and that the process is left
 * with the descriptors and children it had before.
 *
 * <p>The cycle count per thread comes from {@code -Dtavin.stress.cycles} (scripts/soak runs a long
 * one with the same code); {@code -Dtavin.stress.seed} replays a thread's sequence of work.
 */
@Tag("native") // the raw methods and descriptors
class StressTest {
    private static final int THREADS = 16;
    private static final int CYCLES = Integer.getInteger("tavin.stress.cycles", 200);
    private static final long SEED = Long.getLong("tavin.stress.seed", System.nanoTime());
    private static final Duration STALL = Duration.ofSeconds(60);
    private static final String CAT_TO_FILE = "exec /bin/cat > \"$1\"";

    /* glibc's texts for EBADF and EPIPE: what the exceptions must carry, and nothing else. */
    private static final String EBADF_TEXT = "Bad file descriptor";
    private static final String EPIPE_TEXT = "Broken pipe";

    /*
     * Descriptors that cannot be open, each as Java may pass it: the library keeps the low 32 bits,
     * and these all come down to -1 or to INT_MAX, above any descriptor limit. A descriptor this
     * test closed itself would not do: another thread may have been given the same number since.
     */
    private static final long[] NEVER_OPEN = {
        -1L,
        Integer.MAX_VALUE,
        0x7FFF_FFFF_FFFF_FFFFL,
        0x1234_5678_7FFF_FFFFL,
        0xFFFF_FFFE_FFFF_FFFFL
    };

    @TempDir Path dir;

    /** What one worker was doing last, for the report when it hangs or fails. */
    private static final class Worker {
        final int index;
        final Random random;
        volatile String step = "not started";
        volatile long cycles;
        volatile Throwable failure;

        Worker(int index) {
            this.index = index;
            this.random = new Random(SEED + index);
        }
    }

    @Test
    @Timeout(value = 300, unit = TimeUnit.SECONDS)
    void manyThreadsOfMixedCyclesKeepEveryByteAndCodeAndLeaveNothingBehind() throws Exception {
        // One cycle of each kind first, so that classes and JVM internals that open descriptors
        // on first use have done so before the count is taken.
        Worker warmUp = new Worker(-1);
        for (int kind = 0; kind < 4; kind++) {
            cycle(warmUp, kind, 0);
        }
        Map<Integer, String> descriptorsBefore = ProcessResources.descriptorsBesidesTheJvmsOwn();
        Map<Long, String> childrenBefore = ProcessResources.children();

        List<Worker> workers = new ArrayList<>();
        List<Thread> threads = new ArrayList<>();
        CountDownLatch start = new CountDownLatch(1);
        for (int t = 0; t < THREADS; t++) {
            Worker w = new Worker(t);
            workers.add(w);
            Thread thread =
                    new Thread(
                            () -> {
                                try {
                                    start.await();
                                    for (int c = 0; c < CYCLES; c++) {
                                        cycle(w, pickKind(w.random), c);
                                        w.cycles = c + 1;
                                    }
                                    w.step = "done";
                                } catch (Throwable e) {
                                    w.failure = e;
                                }
                            },
                            "stress-" + t);
            // A worker stuck in a native call must not keep the JVM alive after the failure.
            thread.setDaemon(true);
            threads.add(thread);
            thread.start();
        }
        long started = System.nanoTime();
        start.countDown();

        // A worker that finishes no cycle for a whole minute hangs: it is reported with the step
        // it is stuck at. Progress, not a total budget, so that a soak is held to the same rule.
        long[] seen = new long[THREADS];
        long[] since = new long[THREADS];
        Arrays.fill(since, System.nanoTime());
        boolean[] stalled = new boolean[THREADS];
        boolean hung = false;
        while (!hung && threads.stream().anyMatch(Thread::isAlive)) {
            Thread.sleep(200);
            long now = System.nanoTime();
            for (int t = 0; t < THREADS; t++) {
                long done = workers.get(t).cycles;
                if (done != seen[t] || !threads.get(t).isAlive()) {
                    seen[t] = done;
                    since[t] = now;
                } else if (now - since[t] > STALL.toNanos()) {
                    stalled[t] = true;
                    hung = true;
                }
            }
        }
        StringBuilder problems = new StringBuilder();
        for (int t = 0; t < THREADS; t++) {
            Worker w = workers.get(t);
            if (stalled[t]) {
                problems.append("\nthread ").append(t).append(" stalled for ")
                        .append(STALL.toSeconds()).append(" s at: ").append(w.step);
            } else if (w.failure != null) {
                problems.append("\nthread ").append(t).append(" failed at: ").append(w.step)
                        .append(": ").append(w.failure);
            }
        }
        if (problems.length() > 0) {
            workers.stream().map(w -> w.failure).filter(f -> f != null).findFirst()
                    .ifPresent(Throwable::printStackTrace);
            endStrays(childrenBefore);
            fail("seed " + SEED + ", " + CYCLES + " cycles per thread:" + problems);
        }

        Map<Long, String> childrenAfter = ProcessResources.children();
        Map<Integer, String> descriptorsAfter = ProcessResources.descriptorsBesidesTheJvmsOwn();
        System.out.printf(
                "stress: %d threads x %d cycles in %d ms, seed %d; descriptors %d before, %d after;"
                        + " children %d before, %d after%n",
                THREADS, CYCLES, TimeUnit.NANOSECONDS.toMillis(System.nanoTime() - started), SEED,
                descriptorsBefore.size(), descriptorsAfter.size(), childrenBefore.size(),
                childrenAfter.size());
        Map<Long, String> strays = new TreeMap<>(childrenAfter);
        strays.keySet().removeAll(childrenBefore.keySet());
        endStrays(childrenBefore);
        assertEquals(Map.of(), strays, "children left behind (pid: state and command)");
        assertEquals(descriptorsBefore, descriptorsAfter, "descriptors left open (fd: target)");
    }

    /*
     * A failed run must not leave its children behind: cats that hold one another's write ends
     * would keep running after the JVM has gone. Kill and collect every child this run added.
     */
    private static void endStrays(Map<Long, String> before) throws IOException {
        for (long pid : ProcessResources.children().keySet()) {
            if (!before.containsKey(pid)) {
                ProcessHandle.of(pid).ifPresent(ProcessHandle::destroyForcibly);
                try {
                    ShellManager.waitPid(pid);
                } catch (NativeShellException alreadyCollected) {
                    // A stalled worker's own waitPid got there first.
                }
            }
        }
    }

    private static int pickKind(Random random) {
        int r = random.nextInt(8);
        return r < 4 ? 0 : r < 6 ? 1 : r < 7 ? 2 : 3;
    }

    private void cycle(Worker w, int kind, int c) throws Exception {
        String where = "cycle " + c + " of thread " + w.index + ": ";
        switch (kind) {
            case 0:
                pipeToFiles(w, where);
                break;
            case 1:
                exitCode(w, where);
                break;
            case 2:
                missingProgram(w, where);
                break;
            default:
                neverOpenDescriptor(w, where);
                break;
        }
    }

    /**
     * One to three cats at once, each copying its input into a file, fed in interleaved writes of
     * random sizes and forms, closed and collected in random orders. A write end that leaked into
     * any other child would keep its cat from ever seeing end of file, and the wait would hang.
     */
    private void pipeToFiles(Worker w, String where) throws Exception {
        Random random = w.random;
        int n = 1 + random.nextInt(3);
        Path[] files = new Path[n];
        NativeShell[] shells = new NativeShell[n];
        ByteArrayOutputStream[] expected = new ByteArrayOutputStream[n];
        for (int i = 0; i < n; i++) {
            files[i] = Files.createTempFile(dir, "sink", ".bin");
            w.step = where + "popen cat > " + files[i];
            String[] command = {"/bin/sh", "-c", CAT_TO_FILE, "sh", files[i].toString()};
            shells[i] = ShellManager.popen(command);
            expected[i] = new ByteArrayOutputStream();
        }

        int writes = random.nextInt(24);
        for (int k = 0; k < writes; k++) {
            int i = random.nextInt(n);
            long fd = shells[i].fd();
            if (random.nextInt(4) == 0) {
                // Any int: only its low eight bits are the byte.
                int value = random.nextInt();
                w.step = where + "writeByte " + value + " to " + fd;
                ShellManager.writeByte(fd, value);
                expected[i].write(value & 0xFF);
            } else {
                // Mostly small, now and then past a pipe's capacity so the writer blocks on cat.
                int len = random.nextInt(8) == 0 ? random.nextInt(300_000) : random.nextInt(4096);
                int offset = random.nextInt(64);
                byte[] bytes = new byte[offset + len + random.nextInt(64)];
                random.nextBytes(bytes);
                w.step = where + "writeBytes " + len + " at " + offset + " to " + fd;
                ShellManager.writeBytes(fd, bytes, offset, len);
                expected[i].write(bytes, offset, len);
            }
        }

        // A cat may be collected while its siblings' pipes are still open: its end of file must
        // not wait for them.
        List<Integer> order = new ArrayList<>();
        for (int i = 0; i < n; i++) {
            order.add(i);
        }
        Collections.shuffle(order, random);
        List<Integer> later = new ArrayList<>();
        for (int i : order) {
            w.step = where + "close " + shells[i].fd();
            ShellManager.close(shells[i].fd());
            if (random.nextBoolean()) {
                collect(w, where, shells[i], files[i], expected[i].toByteArray());
            } else {
                later.add(i);
            }
        }
        Collections.shuffle(later, random);
        for (int i : later) {
            collect(w, where, shells[i], files[i], expected[i].toByteArray());
        }
    }

    private static void collect(Worker w, String where, NativeShell cat, Path file, byte[] expected)
            throws Exception {
        w.step = where + "waitPid " + cat.pid() + " (cat > " + file + ")";
        assertEquals(0, ShellManager.waitPid(cat.pid()), where + "cat's exit code");
        assertArrayEquals(expected, Files.readAllBytes(file), where + "bytes of " + file);
        Files.delete(file);
    }

    private void exitCode(Worker w, String where) throws Exception {
        int code = w.random.nextInt(256);
        w.step = where + "exec sh -c 'exit " + code + "'";
        NativeShell shell = ShellManager.exec(new String[] {"/bin/sh", "-c", "exit " + code});
        w.step = where + "waitPid " + shell.pid() + " (exit " + code + ")";
        assertEquals(code, ShellManager.waitPid(shell.pid()), where + "exit code");
    }

    /**
     * A program that does not exist still gives a child, which exits with 1. Once it has, writing
     * into its pipe fails with EPIPE rather than killing the JVM with SIGPIPE.
     */
    private void missingProgram(Worker w, String where) throws Exception {
        String missing = dir.resolve("missing-" + w.index).toString();
        boolean piped = w.random.nextBoolean();
        w.step = where + (piped ? "popen " : "exec ") + missing;
        NativeShell shell =
                piped
                        ? ShellManager.popen(new String[] {missing})
                        : ShellManager.exec(new String[] {missing, "x"});
        w.step = where + "waitPid " + shell.pid() + " (" + missing + ")";
        assertEquals(1, ShellManager.waitPid(shell.pid()), where + "exit code of a missing one");
        if (piped) {
            w.step = where + "write to the pipe of the ended " + missing;
            assertEquals(EPIPE_TEXT, writeUntilRefused(shell.fd()), where + "write nobody reads");
            w.step = where + "close " + shell.fd();
            ShellManager.close(shell.fd());
        }
    }

    /*
     * The read end can outlive the child by a moment: a child that another thread is starting
     * holds a copy of every descriptor until its exec or exit. So a write may still be taken into
     * the pipe; a bounded number of one-byte tries, far below its capacity, waits that out.
     */
    private static String writeUntilRefused(long fd) throws InterruptedException {
        for (int attempt = 0; attempt < 1000; attempt++) {
            try {
                ShellManager.writeByte(fd, 'x');
            } catch (IOException e) {
                return e.getMessage();
            }
            Thread.sleep(1);
        }
        return "every write accepted";
    }

    private void neverOpenDescriptor(Worker w, String where) {
        Random random = w.random;
        long fd = NEVER_OPEN[random.nextInt(NEVER_OPEN.length)];
        byte[] bytes = new byte[1 + random.nextInt(100)];
        random.nextBytes(bytes);
        byte[] before = bytes.clone();
        int op = random.nextInt(3);
        w.step = where + (op == 0 ? "writeByte" : op == 1 ? "writeBytes" : "close") + " on " + fd;
        IOException e;
        if (op == 0) {
            int value = random.nextInt();
            e = assertThrows(IOException.class, () -> ShellManager.writeByte(fd, value), where);
        } else if (op == 1) {
            e =
                    assertThrows(
                            IOException.class,
                            () -> ShellManager.writeBytes(fd, bytes, 0, bytes.length),
                            where);
        } else {
            e = assertThrows(IOException.class, () -> ShellManager.close(fd), where);
        }
        assertEquals(IOException.class, e.getClass(), where + "class of the exception");
        assertEquals(EBADF_TEXT, e.getMessage(), where + w.step);
        assertArrayEquals(before, bytes, where + "array after the failed write");
    }
}
