// SPDX-License-Identifier: Apache-2.0
package org.orlet.jni;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertInstanceOf;
import static org.junit.jupiter.api.Assertions.assertSame;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assertions.fail;

import java.io.IOException;
import java.io.InterruptedIOException;
import java.io.OutputStream;
import java.io.UncheckedIOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.util.TreeSet;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.ExecutionException;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.stream.Stream;
import org.junit.jupiter.api.Tag;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.EnumSource;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * Waiting for, ending and forgetting programs: interrupts, timeouts, onExit, signals, many
 * waiters at once, and what a program dropped without close() leaves behind.
 */
class NativeShellLifecycleTest extends LeavesNothingBehind {
    /** Guards against a hang only; nothing here is meant to take more than a moment. */
    private static final long HANG_SECONDS = 60;

    /** Reads one line, then exits with 4: the test decides when it ends. */
    private static final String[] READ_THEN_EXIT = {"/bin/sh", "-c", "read line; exit 4"};

    @TempDir Path dir;

    /** The ways to wait, each with what it throws when interrupted. */
    enum Wait {
        WAIT_FOR(InterruptedException.class) {
            @Override
            void on(NativeShell shell) throws Exception {
                shell.waitFor();
            }
        },
        TIMED_WAIT_FOR(InterruptedException.class) {
            @Override
            void on(NativeShell shell) throws Exception {
                shell.waitFor(HANG_SECONDS, TimeUnit.SECONDS);
            }
        },
        CLOSE(InterruptedIOException.class) {
            @Override
            void on(NativeShell shell) throws Exception {
                shell.close();
            }
        };

        final Class<? extends Exception> interrupted;

        Wait(Class<? extends Exception> interrupted) {
            this.interrupted = interrupted;
        }

        abstract void on(NativeShell shell) throws Exception;
    }

    static Stream<Arguments> interrupts() {
        List<Arguments> rows = new ArrayList<>();
        for (Wait wait : Wait.values()) {
            rows.add(Arguments.of(wait, true));
            rows.add(Arguments.of(wait, false));
        }
        return rows.stream();
    }

    /*
     * The child is a sleep that outlives the test by far: a wait that ignored the interrupt would
     * show as the hang guard's failure. Afterwards the child must still be there to collect.
     */
    @ParameterizedTest(name = "{0}, interrupted before the call: {1}")
    @MethodSource("interrupts")
    void anInterruptEndsTheWaitAndLeavesTheChildToCollect(Wait wait, boolean before)
            throws Exception {
        NativeShell shell = NativeShell.exec("/bin/sleep", "600");
        try {
            CompletableFuture<Throwable> thrown = new CompletableFuture<>();
            CompletableFuture<Boolean> statusAfter = new CompletableFuture<>();
            Thread waiter =
                    new Thread(
                            () -> {
                                if (before) {
                                    Thread.currentThread().interrupt();
                                }
                                try {
                                    wait.on(shell);
                                    thrown.complete(null);
                                } catch (Throwable e) {
                                    thrown.complete(e);
                                }
                                statusAfter.complete(Thread.currentThread().isInterrupted());
                            });
            waiter.start();
            if (!before) {
                awaitParked(waiter);
                waiter.interrupt();
            }
            Throwable e = thrown.get(HANG_SECONDS, TimeUnit.SECONDS);
            assertInstanceOf(wait.interrupted, e, "what the interrupted wait threw");
            // close() reports the interrupt as an IOException, so it keeps the status for the
            // caller; InterruptedException clears it, as everywhere.
            assertEquals(wait == Wait.CLOSE, statusAfter.get(), "interrupted");
            assertTrue(shell.isAlive(), "the child still runs");
        } finally {
            shell.destroyForcibly();
        }
        assertEquals(137, shell.waitFor(), "a later wait collects the killed child");
        NativeShellTest.assertNotAChild(shell.pid());
    }

    @Test
    void aTimedWaitReturnsFalseWhileTheProgramRunsAndTrueOnceItHasEnded() throws Exception {
        NativeShell shell = NativeShell.exec("/bin/sh", "-c", "sleep 2; exit 6");
        assertTrue(shell.isAlive());
        IllegalThreadStateException running =
                assertThrows(IllegalThreadStateException.class, shell::exitValue);
        assertEquals("process " + shell.pid() + " has not exited", running.getMessage());
        assertFalse(shell.waitFor(0, TimeUnit.SECONDS), "a zero timeout only looks");
        assertFalse(shell.waitFor(-5, TimeUnit.SECONDS), "a negative timeout only looks");
        assertFalse(shell.waitFor(50, TimeUnit.MILLISECONDS), "sleep 2 still runs after 50 ms");
        assertTrue(shell.isAlive());
        assertTrue(shell.waitFor(HANG_SECONDS, TimeUnit.SECONDS));
        assertFalse(shell.isAlive());
        assertEquals(6, shell.exitValue());
        assertTrue(shell.waitFor(0, TimeUnit.SECONDS), "already collected");
        assertEquals(6, shell.waitFor());
        NativeShellTest.assertNotAChild(shell.pid());
    }

    @Test
    void onExitCompletesWithTheSameObjectAfterCollecting() throws Exception {
        NativeShell shell = NativeShell.popen(READ_THEN_EXIT);
        CompletableFuture<NativeShell> first = shell.onExit();
        CompletableFuture<NativeShell> second = shell.onExit();
        assertFalse(first.isDone(), "the program waits for its line");
        shell.getOutputStream().write("go\n".getBytes(StandardCharsets.US_ASCII));
        shell.getOutputStream().flush();
        assertSame(shell, first.get(HANG_SECONDS, TimeUnit.SECONDS));
        assertSame(shell, second.get(HANG_SECONDS, TimeUnit.SECONDS));
        NativeShellTest.assertNotAChild(shell.pid());
        assertEquals(4, shell.exitValue());
        assertSame(shell, shell.onExit().get(HANG_SECONDS, TimeUnit.SECONDS), "after the end");
        shell.close();
        assertEquals(4, shell.waitFor());
    }

    /*
     * A child collected behind the object's back (through the raw waitPid) is not collected
     * again, even should its id have gone to a new child: every way of waiting reports it.
     */
    @Tag("native")
    @Test
    void aChildCollectedElsewhereFailsEveryWayOfWaiting() throws Exception {
        NativeShell shell = ShellManager.exec(new String[] {"/bin/sh", "-c", "exit 2"});
        assertEquals(2, ShellManager.waitPid(shell.pid()));
        String noChild = "process " + shell.pid() + " was collected elsewhere";
        ExecutionException viaFuture =
                assertThrows(
                        ExecutionException.class,
                        () -> shell.onExit().get(HANG_SECONDS, TimeUnit.SECONDS));
        assertInstanceOf(NativeShellException.class, viaFuture.getCause());
        assertEquals(noChild, viaFuture.getCause().getMessage());
        NativeShellException viaWait = assertThrows(NativeShellException.class, shell::waitFor);
        assertEquals(noChild, viaWait.getMessage());
        UncheckedIOException viaValue = assertThrows(UncheckedIOException.class, shell::exitValue);
        assertEquals(noChild, viaValue.getCause().getMessage());
        assertFalse(shell.isAlive());
    }

    enum Signal {
        DESTROY,
        DESTROY_FORCIBLY
    }

    /*
     * The script turns SIGTERM into exit code 9; SIGKILL cannot be caught. A child ended by
     * signal n gives 128 + n, as from Process: 143 for SIGTERM, 137 for SIGKILL. The script tells
     * through a file when its trap is in place.
     */
    @ParameterizedTest
    @EnumSource(Signal.class)
    void destroySendsTermAndDestroyForciblyKill(Signal signal) throws Exception {
        Path ready = dir.resolve("ready");
        String script = "trap 'exit 9' TERM; : > \"$1\"; while :; do sleep 0.05; done";
        NativeShell trapping = NativeShell.exec("/bin/sh", "-c", script, "sh", ready.toString());
        NativeShell sleeping = NativeShell.exec("/bin/sleep", "60");
        long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(HANG_SECONDS);
        while (!Files.exists(ready)) {
            assertTrue(System.nanoTime() < deadline, "the script never set its trap");
            Thread.sleep(5);
        }
        for (NativeShell shell : new NativeShell[] {trapping, sleeping}) {
            if (signal == Signal.DESTROY) {
                shell.destroy();
            } else {
                assertSame(shell, shell.destroyForcibly());
            }
        }
        assertEquals(signal == Signal.DESTROY ? 9 : 137, trapping.waitFor(), "the trapping script");
        assertEquals(signal == Signal.DESTROY ? 143 : 137, sleeping.waitFor(), "sleep 60");
        assertEquals(signal == Signal.DESTROY ? 143 : 137, sleeping.exitValue(), "sleep 60");
        // Once collected, the id may go to another process: nothing is sent any more.
        for (NativeShell shell : new NativeShell[] {trapping, sleeping}) {
            shell.destroy();
            shell.destroyForcibly();
            NativeShellTest.assertNotAChild(shell.pid());
        }
    }

    @Test
    void theHandleIsTheProgramsAndOutlivesItsCollection() throws Exception {
        NativeShell shell = NativeShell.popen(READ_THEN_EXIT);
        ProcessHandle handle = shell.toHandle();
        assertEquals(shell.pid(), handle.pid());
        assertTrue(handle.isAlive());
        shell.close();
        assertEquals(4, shell.waitFor());
        assertSame(handle, shell.toHandle());
        assertFalse(handle.isAlive(), "the handle sees its process gone");
    }

    /*
     * Waiters of every kind, closers that end the child's input and so the child, all at once and
     * round after round: each sees the one code, and a second collection would fail with ECHILD.
     */
    @Test
    void concurrentWaitersOfEveryKindShareOneCollection() throws Exception {
        int rounds = 20;
        int each = 3;
        for (int round = 0; round < rounds; round++) {
            NativeShell shell = NativeShell.popen("/bin/sh", "-c", "read line; exit 7");
            CountDownLatch start = new CountDownLatch(1);
            List<CompletableFuture<Integer>> codes = new ArrayList<>();
            List<Thread> threads = new ArrayList<>();
            AtomicInteger kinds = new AtomicInteger();
            for (int i = 0; i < 3 * each; i++) {
                CompletableFuture<Integer> code = new CompletableFuture<>();
                codes.add(code);
                int kind = kinds.getAndIncrement() % 3;
                Thread t =
                        new Thread(
                                () -> {
                                    try {
                                        start.await();
                                        if (kind == 0) {
                                            code.complete(shell.waitFor());
                                        } else if (kind == 1) {
                                            NativeShell done =
                                                    shell.onExit()
                                                            .get(HANG_SECONDS, TimeUnit.SECONDS);
                                            code.complete(done.exitValue());
                                        } else {
                                            shell.close();
                                            code.complete(shell.exitValue());
                                        }
                                    } catch (Throwable e) {
                                        code.completeExceptionally(e);
                                    }
                                });
                threads.add(t);
                t.start();
            }
            start.countDown();
            for (int i = 0; i < codes.size(); i++) {
                String who = "round " + round + ", thread " + i + " (kind " + i % 3 + ")";
                try {
                    assertEquals(7, codes.get(i).get(HANG_SECONDS, TimeUnit.SECONDS), who);
                } catch (ExecutionException e) {
                    fail(who + " failed", e.getCause());
                }
            }
            for (Thread t : threads) {
                t.join();
            }
            NativeShellTest.assertNotAChild(shell.pid());
        }
    }

    /*
     * The forgotten cats read until end of file: only the clean-up closing their pipes lets them
     * end, and only the collection after that takes away their zombies.
     */
    @Test
    void forgottenProgramsLeaveNoChildAndNoPipeBehind() throws Exception {
        // Held until the children are seen, so that no collection cleans them up before that.
        List<NativeShell> programs = new ArrayList<>();
        forget(20, "/bin/true", programs);
        forget(5, "/bin/cat", programs);
        programs.add(NativeShell.exec("/bin/true"));
        assertTrue(
                ProcessResources.childPids().size() > childrenBefore.size(), "children started");
        programs.clear();
        collectGarbageUntilNothingIsLeft();
    }

    /*
     * The futures hold nothing of their programs: the cats are cleaned up (their pipes closed, so
     * they end) although every future is still held, and each future then tells the cat's code.
     */
    @Test
    void forgottenProgramsWhoseOnExitWasTakenAreCleanedUpToo() throws Exception {
        List<NativeShell> programs = new ArrayList<>();
        forget(20, "/bin/cat", programs);
        List<CompletableFuture<NativeShell>> exits = new ArrayList<>();
        for (NativeShell program : programs) {
            exits.add(program.onExit());
        }
        assertTrue(
                ProcessResources.childPids().size() >= childrenBefore.size() + 20,
                "children started");
        programs.clear();
        collectGarbageUntilNothingIsLeft();
        for (int i = 0; i < exits.size(); i++) {
            NativeShell ended = exits.get(i).get(HANG_SECONDS, TimeUnit.SECONDS);
            assertEquals(0, ended.exitValue(), "cat " + i);
            assertFalse(ended.isAlive(), "cat " + i);
        }
    }

    /*
     * The stream holds its program: whoever still writes into it has not forgotten it, and its
     * pipe stays open through any number of collections.
     */
    @Test
    void aHeldStreamKeepsItsProgramFromBeingCleanedUp() throws Exception {
        Path file = dir.resolve("out");
        OutputStream out = NativeShellTest.catInto(file).getOutputStream();
        for (int i = 0; i < 5; i++) {
            System.gc();
            Thread.sleep(20);
            out.write('a' + i);
            out.flush();
        }
        out.close();
        out = null;
        collectGarbageUntilNothingIsLeft();
        assertEquals("abcde", Files.readString(file));
    }

    /*
     * A program that ends is collected then, whoever still holds its object: a JVM that fires
     * and forgets programs must not fill the process table with zombies, nor its descriptor table
     * with pidfds, while its heap is large enough that no collection of garbage comes. The
     * objects stay in a list, where no such collection could clean them up, and keep the exit
     * codes for whoever asks later. Under qemu-user each launch forks the emulator: fewer there.
     */
    @Test
    void endedProgramsAreCollectedWhileTheirObjectsAreStillHeld() throws Exception {
        int count = "emulation".equals(System.getProperty("tavin.left.out")) ? 300 : 3000;
        long pidfdsBefore = LifecycleProbe.pidfds();
        List<NativeShell> held = new ArrayList<>();
        try {
            for (int i = 0; i < count; i++) {
                held.add(NativeShell.exec("/bin/true"));
            }
            NativeShell seven = NativeShell.exec("/bin/sh", "-c", "exit 7");
            held.add(seven);
            Set<Long> started = new TreeSet<>();
            for (NativeShell program : held) {
                started.add(program.pid());
            }
            long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(HANG_SECONDS);
            for (String left = leftBehind(started, pidfdsBefore);
                    !left.isEmpty();
                    left = leftBehind(started, pidfdsBefore)) {
                assertTrue(System.nanoTime() < deadline, "ended programs still leave " + left);
                Thread.sleep(10);
            }
            for (int i : new int[] {0, count / 2, count - 1}) {
                NativeShell program = held.get(i);
                String who = "/bin/true number " + i;
                assertFalse(program.isAlive(), who);
                assertEquals(0, program.exitValue(), who);
                assertEquals(0, program.waitFor(), who);
                // Its id may belong to another process by now: nothing reaches it.
                program.destroyForcibly();
                assertEquals(0, program.exitValue(), who + " after destroyForcibly()");
            }
            assertEquals(7, seven.waitFor(), "sh -c 'exit 7'");
            assertEquals(7, seven.exitValue(), "sh -c 'exit 7'");
        } finally {
            // So that a failure leaves no zombie either.
            for (NativeShell program : held) {
                program.waitFor();
            }
        }
    }

    /** Zombie children of this JVM, started programs not yet collected, pidfds not closed. */
    private static String leftBehind(Set<Long> started, long pidfdsBefore) throws IOException {
        Map<Long, String> children = ProcessResources.children();
        long zombies = children.values().stream().filter(state -> state.startsWith("Z ")).count();
        Set<Long> uncollected = new TreeSet<>(started);
        uncollected.retainAll(children.keySet());
        long pidfds = LifecycleProbe.pidfds() - pidfdsBefore;
        if (zombies == 0 && uncollected.isEmpty() && pidfds == 0) {
            return "";
        }
        return zombies + " zombies, " + uncollected.size() + " of the " + started.size()
                + " programs uncollected, " + pidfds + " pidfds more than before";
    }

    private void collectGarbageUntilNothingIsLeft() throws Exception {
        long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(HANG_SECONDS);
        while (!(ProcessResources.childPids().equals(childrenBefore)
                && ProcessResources.pipes().equals(pipesBefore))) {
            assertTrue(System.nanoTime() < deadline, "forgotten programs still leave something");
            System.gc();
            Thread.sleep(20);
        }
    }

    /** Starts programs to be dropped, their streams holding a few unsent bytes. */
    private static void forget(int n, String program, List<NativeShell> into) throws IOException {
        for (int i = 0; i < n; i++) {
            NativeShell shell = NativeShell.popen(program);
            shell.getOutputStream().write('x');
            into.add(shell);
        }
    }

    /** Waits until the thread is parked, that is inside the wait. */
    private static void awaitParked(Thread t) throws InterruptedException {
        long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(HANG_SECONDS);
        while (t.getState() != Thread.State.WAITING && t.getState() != Thread.State.TIMED_WAITING) {
            assertTrue(t.isAlive(), "the waiter returned before it was interrupted");
            assertTrue(System.nanoTime() < deadline, "the waiter never started waiting");
            Thread.sleep(1);
        }
    }
}
