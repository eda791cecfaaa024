// SPDX-License-Identifier: Apache-2.0
package org.orlet.jni;

import java.io.BufferedReader;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.TimeUnit;

/**
 * The JVM that the lifecycle tests start in a setting of their own (a terminal, a hardened /proc,
 * a private pid namespace), where the test's JVM cannot go. Each scenario prints what the test
 * checks as "key=value" lines on standard output and ends with "done"; a failed step prints
 * "failed=..." and exits with 2.
 *
 * <p>Usage: LifecycleProbe SCENARIO [ARGS...]
 */
final class LifecycleProbe {
    private LifecycleProbe() {}

    public static void main(String[] args) throws Exception {
        try {
            switch (args[0]) {
                case "foreground":
                    foreground();
                    break;
                case "shield":
                    shield(args[1]);
                    break;
                case "setuid":
                    setuid(args[1]);
                    break;
                case "covered":
                    covered(Path.of(args[1]));
                    break;
                case "reuse":
                    reuse(Integer.parseInt(args[1]));
                    break;
                case "arguments":
                    arguments(Path.of(args[1]));
                    break;
                case "ignored":
                    ignored();
                    break;
                case "directory":
                    directory(Path.of(args[1]));
                    break;
                case "first-use":
                    firstUse(Boolean.parseBoolean(args[1]));
                    break;
                case "exit":
                    exit();
                    break;
                default:
                    throw new IllegalArgumentException("no scenario " + args[0]);
            }
        } catch (Exception | AssertionError e) {
            System.out.println("failed=" + e);
            System.out.flush();
            System.exit(2);
        }
        System.out.println("done");
        System.out.flush();
    }

    /*
     * The first launch of this JVM, with every descriptor taken when full is true: whatever it
     * meets must be an exception of the launch, and once descriptors are free again a launch
     * works, through whichever launcher the first use chose.
     */
    private static void firstUse(boolean full) throws Exception {
        List<java.io.FileInputStream> held = new ArrayList<>();
        if (full) {
            try {
                for (; ; ) {
                    held.add(new java.io.FileInputStream("/dev/null"));
                }
            } catch (java.io.IOException e) {
                report("filled", e.getMessage().contains("Too many open files"));
            }
        }
        try {
            NativeShell.exec("/bin/true").close();
            report("first", "launched");
        } catch (Throwable e) {
            report("first", e.getClass().getName());
        } finally {
            for (java.io.FileInputStream in : held) {
                in.close();
            }
        }
        NativeShell second = NativeShell.exec("/bin/sh", "-c", "exit 3");
        report("second", second.waitFor());
        second.close();
        report("native", NativeShell.isNative());
        report("failure", ShellManager.loadFailure().map(Throwable::getMessage).orElse("none"));
    }

    /*
     * A JVM that has launched a program exits: a shutdown hook of its own, which runs beside the
     * library's, finds the watcher woken out of its wait and ended, and a program that a hook
     * starts then is still followed to its end.
     */
    private static void exit() throws Exception {
        report("code", NativeShell.exec("/bin/true").waitFor());
        Thread watcher =
                Thread.getAllStackTraces().keySet().stream()
                        .filter(thread -> thread.getName().equals("tavin-watcher"))
                        .findFirst()
                        .orElse(null);
        report("watcher", watcher != null);
        Runtime.getRuntime()
                .addShutdownHook(
                        new Thread(
                                () -> {
                                    try {
                                        if (watcher != null) {
                                            watcher.join(TimeUnit.SECONDS.toMillis(60));
                                        }
                                        boolean ended = watcher == null || !watcher.isAlive();
                                        report("watcherEnded", ended);
                                        NativeShell seven =
                                                NativeShell.exec("/bin/sh", "-c", "exit 7");
                                        report("fromHook", seven.waitFor());
                                        NativeShell cat = NativeShell.popen("/bin/cat");
                                        cat.getOutputStream().close();
                                        report("catFromHook", cat.waitFor());
                                    } catch (Exception e) {
                                        report("hookFailed", e);
                                    }
                                }));
    }

    private static void report(String key, Object value) {
        System.out.println(key + "=" + value);
        System.out.flush();
    }

    private static void check(boolean condition, String what) {
        if (!condition) {
            throw new AssertionError(what);
        }
    }

    /**
     * Runs one command line, beyond ASCII and with an unpaired surrogate, through ProcessBuilder,
     * NativeShell.exec and NativeShell.popen, and tells whether each NativeShell program received
     * the same bytes as ProcessBuilder's, in this JVM's charset for arguments.
     */
    private static void arguments(Path dir) throws Exception {
        report("jnu", System.getProperty("sun.jnu.encoding"));
        Path argv = dir.resolve("argv");
        String[] command = {
            "/bin/sh", "-c", "cat /proc/$$/cmdline > " + argv, "\u00e9", "\ud83d\ude00", "\u65e5",
            "a\ud83d", "\ude00b", ""
        };
        Process jdk = new ProcessBuilder(command).inheritIO().start();
        check(jdk.waitFor() == 0, "ProcessBuilder's program");
        byte[] expected = Files.readAllBytes(argv);
        for (boolean piped : new boolean[] {false, true}) {
            Files.delete(argv);
            NativeShell shell = piped ? NativeShell.popen(command) : NativeShell.exec(command);
            if (piped) {
                shell.getOutputStream().close();
            }
            check(shell.waitFor() == 0, "NativeShell's program");
            byte[] got = Files.readAllBytes(argv);
            report(
                    piped ? "popen" : "exec",
                    Arrays.equals(expected, got)
                            ? "as ProcessBuilder's"
                            : new String(got, StandardCharsets.ISO_8859_1));
        }
    }

    /** For a terminal: the test presses Ctrl-C while sleep runs, then the next program runs. */
    private static void foreground() throws Exception {
        report("pid", ProcessHandle.current().pid());
        report("first", NativeShell.runInForeground("/bin/sleep", "60"));
        report("second", NativeShell.runInForeground("/bin/sh", "-c", "exit 7"));
    }

    /** The program signals its parent, this JVM, as a Ctrl-C at the terminal would. */
    private static final String[] SIGNALS_ITS_PARENT = {
        "/bin/sh", "-c", "kill -INT $PPID; kill -QUIT $PPID; sleep 0.2; exit 4"
    };

    /*
     * Each way a run can end. Afterwards the test's JVM raises SIGINT here: the JVM's own handling
     * must be back, ending this JVM with 130 before it prints "done".
     */
    private static void shield(String how) throws Exception {
        switch (how) {
            case "one":
                report("code", NativeShell.runInForeground(SIGNALS_ITS_PARENT));
                break;
            case "several":
                List<CompletableFuture<Integer>> runs = new ArrayList<>();
                for (int i = 0; i < 4; i++) {
                    String delay = "0." + i;
                    CompletableFuture<Integer> code = new CompletableFuture<>();
                    runs.add(code);
                    new Thread(
                                    () -> {
                                        try {
                                            code.complete(
                                                    NativeShell.runInForeground(
                                                            "/bin/sh",
                                                            "-c",
                                                            "sleep "
                                                                    + delay
                                                                    + "; kill -INT $PPID;"
                                                                    + " sleep 0.3; exit 4"));
                                        } catch (Exception e) {
                                            code.completeExceptionally(e);
                                        }
                                    })
                            .start();
                }
                for (CompletableFuture<Integer> code : runs) {
                    report("code", code.get(60, TimeUnit.SECONDS));
                }
                break;
            case "unstartable":
                reportFailedLaunch(() -> NativeShell.runInForeground("/bin/true"));
                break;
            case "interrupted":
                interrupted();
                break;
            case "piped":
                NativeShell program = NativeShell.popenInForeground(READS_THEN_SIGNALS);
                program.getOutputStream().write("page\n".getBytes(StandardCharsets.UTF_8));
                program.close(); // the signals come while it waits
                report("code", program.exitValue());
                break;
            case "piped-waited":
                NativeShell waited = NativeShell.popenInForeground(READS_THEN_SIGNALS);
                waited.getOutputStream().close();
                report("code", waited.waitFor());
                break;
            case "piped-wait-interrupted":
                pipedWaitInterrupted();
                break;
            case "piped-unstartable":
                reportFailedLaunch(() -> NativeShell.popenInForeground("/bin/cat").close());
                break;
            case "piped-close-interrupted":
                pipedCloseInterrupted();
                break;
            default:
                throw new IllegalArgumentException("no way " + how);
        }
        report("raising", "SIGINT");
        // Through the JDK's launch, which the fault interposer leaves alone.
        new ProcessBuilder("/bin/kill", "-INT", Long.toString(ProcessHandle.current().pid()))
                .inheritIO()
                .start()
                .waitFor();
        Thread.sleep(10_000);
        report("survived", "SIGINT");
    }

    private interface Attempt {
        void run() throws Exception;
    }

    /** Reports the failure of a launch that the fault interposer makes fail. */
    private static void reportFailedLaunch(Attempt launch) throws Exception {
        try {
            launch.run();
            report("thrown", "nothing");
        } catch (NativeShellException e) {
            report("thrown", e.getMessage());
        }
    }

    /** A pager's part: it reads its input to the end, then a key comes at the terminal. */
    private static final String[] READS_THEN_SIGNALS = {
        "/bin/sh", "-c", "cat >/dev/null; kill -INT $PPID; kill -QUIT $PPID; sleep 0.2; exit 4"
    };

    /* The program still runs after the wait gave up, and still has the terminal. */
    private static void pipedWaitInterrupted() throws Exception {
        NativeShell program = NativeShell.popenInForeground(READS_THEN_SIGNALS);
        Thread.currentThread().interrupt();
        try {
            program.waitFor();
            report("thrown", "nothing");
        } catch (InterruptedException e) {
            report("thrown", e.getClass().getName());
        }
        program.getOutputStream().close();
        report("code", program.waitFor());
    }

    /* The caller gives up on a program that never reads: the JVM's handling is back at once. */
    private static void pipedCloseInterrupted() throws Exception {
        NativeShell sleep = NativeShell.popenInForeground("/bin/sleep", "60");
        CompletableFuture<Throwable> thrown = new CompletableFuture<>();
        Thread closer =
                new Thread(
                        () -> {
                            try {
                                sleep.close();
                                thrown.complete(null);
                            } catch (Throwable e) {
                                thrown.complete(e);
                            }
                        });
        closer.start();
        long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(30);
        while (closer.getState() != Thread.State.WAITING
                && closer.getState() != Thread.State.TIMED_WAITING) {
            check(System.nanoTime() < deadline, "close() never waited");
            Thread.sleep(5);
        }
        closer.interrupt();
        report("thrown", thrown.get(60, TimeUnit.SECONDS).getClass().getName());
        check(sleep.isAlive(), "sleep ended with the interrupt");
        // Ended but not collected, since a collection would give the handling back as well: the
        // child goes with this JVM, which the raised SIGINT ends.
        sleep.destroy();
        while (sleep.isAlive()) {
            check(System.nanoTime() < deadline, "sleep still runs after SIGTERM");
            Thread.sleep(5);
        }
        report("program", "gone");
    }

    private static void interrupted() throws Exception {
        CompletableFuture<Throwable> thrown = new CompletableFuture<>();
        Thread runner =
                new Thread(
                        () -> {
                            try {
                                NativeShell.runInForeground("/bin/sleep", "60");
                                thrown.complete(null);
                            } catch (Throwable e) {
                                thrown.complete(e);
                            }
                        });
        runner.start();
        ProcessHandle sleep = null;
        long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(30);
        while (sleep == null) {
            check(System.nanoTime() < deadline, "sleep never started");
            sleep = ProcessHandle.current().children().findFirst().orElse(null);
            Thread.sleep(5);
        }
        runner.interrupt();
        report("thrown", thrown.get(60, TimeUnit.SECONDS).getClass().getName());
        // The program was asked to end; its child goes as soon as it has, with no garbage
        // collection to find the object that started it.
        long pid = sleep.pid();
        deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(10);
        while (Files.exists(Path.of("/proc", Long.toString(pid))) && System.nanoTime() < deadline) {
            Thread.sleep(10);
        }
        Path stat = Path.of("/proc", Long.toString(pid), "stat");
        // "pid (comm) state ...": Z for a zombie.
        String entry = Files.exists(stat) ? Files.readString(stat) : "";
        int state = entry.lastIndexOf(')') + 2;
        report("program", entry.isEmpty() ? "gone" : "left in state " + entry.charAt(state));
    }

    /** Starts a program in a directory that this user may not enter, and reports the failure. */
    private static void directory(Path closed) throws Exception {
        try {
            NativeShell.start(new Launch("/bin/true").directory(closed)).waitFor();
            report("thrown", "nothing");
        } catch (NativeShellException e) {
            report("thrown", e.getMessage());
        }
        report("children", ProcessHandle.current().children().count());
    }

    /**
     * For a JVM started with SIGINT ignored: a program that sends itself SIGINT, started each way,
     * finds it ignored too and exits 0, as under system(3) and ProcessBuilder.
     */
    private static void ignored() throws Exception {
        String[] selfInterrupting = {"/bin/sh", "-c", "kill -INT $$; exit 0"};
        report("exec", NativeShell.exec(selfInterrupting).waitFor());
        NativeShell piped = NativeShell.popen(selfInterrupting);
        piped.close();
        report("popen", piped.exitValue());
        report("runInForeground", NativeShell.runInForeground(selfInterrupting));
        NativeShell paged = NativeShell.popenInForeground(selfInterrupting);
        paged.close();
        report("popenInForeground", paged.exitValue());
    }

    /*
     * Runs as an ordinary user under /proc mounted hidepid=2: a setuid program's process is hidden
     * from its own parent, which must follow it all the same.
     */
    private static void setuid(String setuidCat) throws Exception {
        int zeros = 0;
        for (int i = 0; i < 200; i++) {
            if (NativeShell.exec("/usr/bin/mount", "--version").waitFor() == 0) {
                zeros++;
            }
        }
        report("zeros", zeros);
        report("children", childrenLeft());

        NativeShell cat = NativeShell.popen(setuidCat);
        // The launch returns once the child is executing, a moment before its new credentials
        // (and with them the hiding) take effect.
        Path entry = Path.of("/proc", Long.toString(cat.pid()));
        long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(5);
        while (Files.exists(entry) && System.nanoTime() < deadline) {
            Thread.sleep(1);
        }
        report("hidden", !Files.exists(entry));
        report("alive", cat.isAlive());
        long start = System.nanoTime();
        boolean ended = cat.waitFor(200, TimeUnit.MILLISECONDS);
        long ms = TimeUnit.NANOSECONDS.toMillis(System.nanoTime() - start);
        report("timedWait", ended);
        report("withinASecond", ms < 1000);
        report("aliveAfterWait", cat.isAlive());
        cat.getOutputStream().close();
        report("code", cat.waitFor());
        report("childrenAtTheEnd", childrenLeft());
    }

    /*
     * Asked of the kernel, not of /proc (which may hide them): any child left, running or
     * zombie, would be collected or waited for by waitpid(-1); with none it fails at once.
     */
    private static String childrenLeft() {
        try {
            return "collected one with code " + ShellManager.waitPid(-1);
        } catch (NativeShellException e) {
            return e.getMessage();
        }
    }

    /** The test covers /proc with an empty tmpfs once this JVM has said it is ready. */
    private static void covered(Path ready) throws Exception {
        Files.writeString(ready, "ready");
        BufferedReader in =
                new BufferedReader(new InputStreamReader(System.in, StandardCharsets.US_ASCII));
        check("go".equals(in.readLine()), "no go");
        check(!Files.exists(Path.of("/proc/self/stat")), "/proc is still there");

        NativeShell sleep = NativeShell.exec("/bin/sleep", "5");
        report("alive", sleep.isAlive());
        long start = System.nanoTime();
        report("timedWait", sleep.waitFor(200, TimeUnit.MILLISECONDS));
        report("withinASecond", System.nanoTime() - start < TimeUnit.SECONDS.toNanos(1));
        sleep.destroy();
        start = System.nanoTime();
        report("code", sleep.waitFor());
        report("endedWithinASecond", System.nanoTime() - start < TimeUnit.SECONDS.toNanos(1));
        report("aliveAfter", sleep.isAlive());
        NativeShell cat = NativeShell.popen("/bin/cat");
        CompletableFuture<NativeShell> exit = cat.onExit();
        cat.getOutputStream().close();
        report("onExit", exit.get(30, TimeUnit.SECONDS).exitValue());
    }

    /*
     * In a pid namespace whose ids wrap after pidMax, from 300 up. A child of NativeShell's launch
     * is collected as soon as it ends, so that its id goes to a new process, which nothing of the
     * old object may reach, followed by pidfd or by id. Nor may anything of an object whose child
     * a raw waitPid collected behind its back, winning the race against that collection: the
     * probe wins it for sure by holding the object's exit, whose lock the collection takes.
     */
    private static void reuse(int pidMax) throws Exception {
        // The ids below 300 never come back.
        for (long pid = 0; pid < 300; ) {
            NativeShell other = ShellManager.exec(new String[] {"/bin/true"});
            pid = other.pid();
            ShellManager.waitPid(pid);
        }
        NativeShell kept = NativeShell.exec("/bin/sh", "-c", "exit 5");
        Path entry = Path.of("/proc", Long.toString(kept.pid()));
        long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(60);
        while (Files.exists(entry)) {
            check(System.nanoTime() < deadline, "sh was never collected");
            Thread.sleep(1);
        }
        NativeShell keptSuccessor = successorOf(kept, pidMax);
        report("keptIdCameBack", keptSuccessor != null);
        check(keptSuccessor != null, "the id never came back");
        kept.destroy();
        kept.destroyForcibly();
        report("keptAlive", kept.isAlive());
        report("keptCode", kept.waitFor());
        report("keptSuccessorAlive", keptSuccessor.isAlive());
        keptSuccessor.destroyForcibly();
        keptSuccessor.waitFor();

        NativeShell old = NativeShell.popen("/bin/sh", "-c", "read line; exit 6");
        NativeShell successor;
        synchronized (exitOf(old)) {
            if (pidfds() == 0) {
                // Followed by its id alone, an object cannot tell its child from the id's next
                // owner once the child is collected behind its back.
                report("idCameBack", "not tried: no pidfds");
                old.getOutputStream().close();
                ShellManager.waitPid(old.pid());
                return;
            }
            old.getOutputStream().close();
            check(ShellManager.waitPid(old.pid()) == 6, "the raw collection");
            successor = successorOf(old, pidMax);
        }
        check(successor != null, "the id never came back");
        report("idCameBack", true);
        report("successorPid", successor.pid());
        old.destroy();
        old.destroyForcibly();
        report("oldAlive", old.isAlive());
        report("oldTimedWait", outcome(() -> old.waitFor(10, TimeUnit.MILLISECONDS)));
        report("oldWait", outcome(old::waitFor));
        report("oldExitValue", outcome(old::exitValue));
        report("oldOnExit", outcome(() -> old.onExit().get(30, TimeUnit.SECONDS)));
        report("successorAlive", successor.isAlive());
        successor.destroyForcibly();
        report("successorCode", successor.waitFor());
    }

    /** A raw child that has the collected child's id, started within a few rounds of the ids. */
    private static NativeShell successorOf(NativeShell gone, int pidMax) throws Exception {
        for (int i = 0; i < 4 * pidMax; i++) {
            NativeShell next = ShellManager.exec(new String[] {"/bin/sleep", "600"});
            if (next.pid() == gone.pid()) {
                return next;
            }
            ShellManager.signal(next.pid(), -1, 9);
            ShellManager.waitPid(next.pid());
        }
        return null;
    }

    /** What follows the program's child, for a probe that must hold off its collection. */
    private static Object exitOf(NativeShell shell) throws ReflectiveOperationException {
        java.lang.reflect.Field exit = NativeShell.class.getDeclaredField("exit");
        exit.setAccessible(true);
        return exit.get(shell);
    }

    /** The pidfds this process holds. */
    static long pidfds() throws java.io.IOException {
        return ProcessResources.descriptors().values().stream()
                .filter("anon_inode:[pidfd]"::equals)
                .count();
    }

    private interface Step {
        Object run() throws Exception;
    }

    /** What a step returned, or the message of what it threw, unwrapped from a future's. */
    private static String outcome(Step step) {
        try {
            return "returned " + step.run();
        } catch (java.util.concurrent.ExecutionException | java.io.UncheckedIOException e) {
            return "threw " + e.getCause().getMessage();
        } catch (Exception e) {
            return "threw " + e.getMessage();
        }
    }
}
