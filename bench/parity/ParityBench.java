// SPDX-License-Identifier: Apache-2.0
import java.io.IOException;
import java.io.OutputStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Arrays;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.TimeUnit;
import java.util.stream.Stream;
import org.orlet.jni.NativeShell;
import org.orlet.jni.ShellManager;

/**
 * NativeShell against Process on what a user of either notices: interrupting a wait, a timed
 * wait, many small writes into the input, programs dropped without being waited for, and what
 * NativeShell adds to the raw ShellManager launch.
 *
 * <p>Arguments: [rounds], 50 by default, for the wait figures (medians and maxima over them).
 */
public final class ParityBench {
    private static final String[] LONG_SLEEP = {"/bin/sleep", "600"};
    private static final int LINES = 1_000_000;

    private interface Waiter {
        void waitFor() throws Exception;
    }

    private interface Started {
        Waiter waiter();

        void kill() throws Exception;
    }

    private ParityBench() {}

    public static void main(String[] args) throws Exception {
        int rounds = args.length > 0 ? Integer.parseInt(args[0]) : 50;
        System.out.printf(
                "interrupted waitFor() on sleep 600, %d rounds, time from interrupt to throw%n",
                rounds);
        report("NativeShell", interruptLatency(rounds, ParityBench::nativeSleep));
        report("Process", interruptLatency(rounds, ParityBench::processSleep));

        System.out.printf(
                "waitFor(50, MILLISECONDS) on sleep 600, %d rounds, time it took%n", rounds);
        report("NativeShell", timedWait(rounds, true));
        report("Process", timedWait(rounds, false));

        System.out.printf("%,d ten-byte writes into cat > /dev/null, then close and wait%n", LINES);
        for (int turn = 0; turn < 3; turn++) {
            writes("NativeShell", NativeShell.popen("/bin/sh", "-c", "exec cat > /dev/null"));
            writes("Process", null);
        }

        System.out.println(
                "20 popen children of /bin/true dropped unclosed, then System.gc() every 10 ms");
        for (int turn = 0; turn < 3; turn++) {
            forgotten();
        }

        launches(rounds * 40);
    }

    private static final String[] TRUE = {"/bin/true"};

    /*
     * The launch call alone and the whole cycle (launch, then collection) of /bin/true: the raw
     * ShellManager.exec collected by waitPid, NativeShell.exec by waitFor. The kinds take turns in
     * blocks, in the order A B B A, so that what one kind's collection leaves to the next launch
     * (a thread woken on another CPU, say) falls on both alike.
     */
    private static void launches(int launches) throws Exception {
        int block = 50;
        double[][] call = new double[2][launches];
        double[][] cycle = new double[2][launches];
        int[] done = new int[2];
        int warmUp = 10 * block;
        // Whole A B B A groups: each kind gets as many blocks as the other.
        int blocksPerKind = 2 * ((launches + warmUp + 2 * block - 1) / (2 * block));
        for (int turn = 0; turn < 2 * blocksPerKind; turn++) {
            int kind = (turn % 4 == 0 || turn % 4 == 3) ? 0 : 1;
            for (int j = 0; j < block; j++) {
                long start = System.nanoTime();
                NativeShell started = kind == 0 ? ShellManager.exec(TRUE) : NativeShell.exec(TRUE);
                long launched = System.nanoTime();
                if (kind == 0) {
                    ShellManager.waitPid(started.pid());
                } else {
                    started.waitFor();
                }
                long collected = System.nanoTime();
                int at = done[kind]++ - warmUp;
                if (at >= 0 && at < launches) {
                    call[kind][at] = (launched - start) / 1e3;
                    cycle[kind][at] = (collected - start) / 1e3;
                }
            }
        }
        System.out.printf(
                "/bin/true, %d of each in blocks of %d (A B B A), medians%n", launches, block);
        String[] kinds = {"ShellManager.exec + waitPid", "NativeShell.exec + waitFor"};
        double[] callMedian = new double[2];
        double[] cycleMedian = new double[2];
        for (int kind = 0; kind < 2; kind++) {
            Arrays.sort(call[kind]);
            Arrays.sort(cycle[kind]);
            callMedian[kind] = call[kind][launches / 2];
            cycleMedian[kind] = cycle[kind][launches / 2];
            System.out.printf(
                    "  %-28s launch call %8.1f us   launch and collection %8.1f us%n",
                    kinds[kind], callMedian[kind], cycleMedian[kind]);
        }
        System.out.printf(
                "  NativeShell - ShellManager: launch call %+.1f us (goal: a few us at most),"
                        + " launch and collection %+.1f us%n",
                callMedian[1] - callMedian[0], cycleMedian[1] - cycleMedian[0]);
    }

    private static Started nativeSleep() throws IOException {
        NativeShell shell = NativeShell.exec(LONG_SLEEP);
        return new Started() {
            public Waiter waiter() {
                return shell::waitFor;
            }

            public void kill() throws Exception {
                shell.destroyForcibly().waitFor();
            }
        };
    }

    private static Started processSleep() throws IOException {
        Process process = new ProcessBuilder(LONG_SLEEP).start();
        return new Started() {
            public Waiter waiter() {
                return process::waitFor;
            }

            public void kill() throws Exception {
                process.destroyForcibly().waitFor();
            }
        };
    }

    private interface Starter {
        Started start() throws IOException;
    }

    /** Milliseconds from interrupt() to the waiting thread's catch, one per round. */
    private static double[] interruptLatency(int rounds, Starter starter) throws Exception {
        double[] ms = new double[rounds];
        for (int r = 0; r < rounds; r++) {
            Started started = starter.start();
            CompletableFuture<Long> caught = new CompletableFuture<>();
            Waiter waiter = started.waiter();
            Thread t =
                    new Thread(
                            () -> {
                                try {
                                    waiter.waitFor();
                                    caught.completeExceptionally(new AssertionError("returned"));
                                } catch (InterruptedException e) {
                                    caught.complete(System.nanoTime());
                                } catch (Exception e) {
                                    caught.completeExceptionally(e);
                                }
                            });
            t.start();
            while (t.getState() != Thread.State.WAITING) {
                Thread.sleep(1);
            }
            Thread.sleep(20); // settled in the wait
            long interrupted = System.nanoTime();
            t.interrupt();
            ms[r] = (caught.get(60, TimeUnit.SECONDS) - interrupted) / 1e6;
            t.join();
            started.kill();
        }
        return ms;
    }

    /** Milliseconds that a 50 ms wait on a running program took, one per round. */
    private static double[] timedWait(int rounds, boolean nativeShell) throws Exception {
        double[] ms = new double[rounds];
        for (int r = 0; r < rounds; r++) {
            NativeShell shell = nativeShell ? NativeShell.exec(LONG_SLEEP) : null;
            Process process = nativeShell ? null : new ProcessBuilder(LONG_SLEEP).start();
            long start = System.nanoTime();
            boolean ended =
                    nativeShell
                            ? shell.waitFor(50, TimeUnit.MILLISECONDS)
                            : process.waitFor(50, TimeUnit.MILLISECONDS);
            ms[r] = (System.nanoTime() - start) / 1e6;
            if (ended) {
                throw new AssertionError("sleep 600 ended");
            }
            if (nativeShell) {
                shell.destroyForcibly().waitFor();
            } else {
                process.destroyForcibly().waitFor();
            }
        }
        return ms;
    }

    private static void report(String what, double[] ms) {
        double[] sorted = ms.clone();
        Arrays.sort(sorted);
        System.out.printf(
                "  %-12s median %8.2f ms   max %8.2f ms%n",
                what, sorted[sorted.length / 2], sorted[sorted.length - 1]);
    }

    /** The write(2) calls that this JVM has made so far. */
    private static long writeCalls() throws IOException {
        for (String line : Files.readAllLines(Path.of("/proc/self/io"))) {
            if (line.startsWith("syscw:")) {
                return Long.parseLong(line.substring("syscw:".length()).trim());
            }
        }
        throw new IllegalStateException("no syscw in /proc/self/io");
    }

    private static void writes(String what, NativeShell shell) throws Exception {
        Process process =
                shell != null
                        ? null
                        : new ProcessBuilder("/bin/sh", "-c", "exec cat > /dev/null").start();
        OutputStream out = shell != null ? shell.getOutputStream() : process.getOutputStream();
        byte[] line = "123456789\n".getBytes("US-ASCII");
        long calls = writeCalls();
        long start = System.nanoTime();
        for (int i = 0; i < LINES; i++) {
            out.write(line);
        }
        out.close();
        int code = shell != null ? shell.waitFor() : process.waitFor();
        long ns = System.nanoTime() - start;
        calls = writeCalls() - calls;
        System.out.printf(
                "  %-12s %,9d write calls %8.1f ms   exit %d%n", what, calls, ns / 1e6, code);
    }

    private static void forgotten() throws Exception {
        long before = leftovers();
        for (int i = 0; i < 20; i++) {
            NativeShell.popen("/bin/true");
        }
        long start = System.nanoTime();
        long peak = leftovers() - before;
        while (leftovers() > before) {
            System.gc();
            Thread.sleep(10);
            if (System.nanoTime() - start > 60_000_000_000L) {
                throw new AssertionError("still " + (leftovers() - before) + " left after 60 s");
            }
        }
        System.out.printf(
                "  %d children and pipes at the drop, none left after %.0f ms%n",
                peak, (System.nanoTime() - start) / 1e6);
    }

    /** This JVM's children (running or zombie) plus its open pipe descriptors. */
    private static long leftovers() throws IOException {
        String self = Long.toString(ProcessHandle.current().pid());
        long children;
        try (Stream<Path> procs = Files.list(Path.of("/proc"))) {
            children =
                    procs.filter(p -> p.getFileName().toString().matches("[0-9]+"))
                            .filter(p -> parentOf(p).equals(self))
                            .count();
        }
        long pipes;
        try (Stream<Path> fds = Files.list(Path.of("/proc/self/fd"))) {
            pipes = fds.filter(ParityBench::isPipe).count();
        }
        return children + pipes;
    }

    private static String parentOf(Path proc) {
        try {
            String stat = Files.readString(proc.resolve("stat"));
            return stat.substring(stat.lastIndexOf(')') + 2).split(" ")[1];
        } catch (IOException gone) {
            return "";
        }
    }

    private static boolean isPipe(Path fd) {
        try {
            return Files.readSymbolicLink(fd).toString().startsWith("pipe:");
        } catch (IOException gone) {
            return false;
        }
    }
}
