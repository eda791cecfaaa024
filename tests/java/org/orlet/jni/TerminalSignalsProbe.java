// SPDX-License-Identifier: Apache-2.0
package org.orlet.jni;

import java.io.BufferedReader;
import java.io.InputStreamReader;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Arrays;
import java.util.Map;
import java.util.TreeMap;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicReference;
import java.util.stream.Stream;

/**
 * Run by {@link TerminalSignalsTest} on a pseudo-terminal that is its controlling terminal: takes
 * the terminal's signals through {@link NativeTerminal#handle} and prints what its actions saw,
 * for the test to read. The scenario is the first argument; the second, where given, is the test
 * library with a handler of another library's.
 */
final class TerminalSignalsProbe {
    private TerminalSignalsProbe() {}

    static native boolean installEarlierHandler();

    static native long earlierHandlerCalls();

    private static final long PATIENCE = Transcript.PATIENCE_SECONDS;

    public static void main(String[] args) throws Exception {
        try (NativeTerminal terminal = NativeTerminal.open().orElseThrow()) {
            switch (args[0]) {
                case "winch":
                    winch(terminal);
                    break;
                case "cont":
                    cont(terminal);
                    break;
                case "earlier":
                    System.load(args[1]);
                    System.out.println("installed: " + installEarlierHandler());
                    earlier(terminal);
                    break;
                case "burst":
                    burst(terminal);
                    break;
                case "exit":
                    exit(terminal);
                    break;
                case "tstp":
                    tstp(terminal);
                    break;
                case "job":
                    // The rest of the arguments, as a job of a job-control shell: a group of its
                    // own that has the terminal, and a parent in the session outside that group,
                    // which the terminal's stops need (an orphaned group does not stop).
                    Launch job =
                            new Launch(Arrays.asList(args).subList(1, args.length))
                                    .foreground(true)
                                    .processGroup(true);
                    System.out.println("job ended " + NativeShell.run(job));
                    break;
                default:
                    throw new IllegalArgumentException(args[0]);
            }
        }
    }

    private static void winch(NativeTerminal terminal) throws Exception {
        CountDownLatch seen = new CountDownLatch(1);
        try (NativeTerminal.Registration r =
                terminal.handle(
                        NativeTerminal.Signal.WINCH,
                        () -> {
                            System.out.println("winch " + sizeOf(terminal));
                            seen.countDown();
                        })) {
            System.out.println("foreground " + terminal.isForeground());
            System.out.println("ready");
            System.out.println("seen " + seen.await(PATIENCE, TimeUnit.SECONDS));
        }
    }

    /** Says "ready", then tells whether an action for the signal ran within the patience. */
    private static boolean readyThenSeen(NativeTerminal terminal, NativeTerminal.Signal signal)
            throws Exception {
        CountDownLatch seen = new CountDownLatch(1);
        try (NativeTerminal.Registration r = terminal.handle(signal, seen::countDown)) {
            System.out.println("ready");
            return seen.await(PATIENCE, TimeUnit.SECONDS);
        }
    }

    private static void cont(NativeTerminal terminal) throws Exception {
        System.out.println("continued " + readyThenSeen(terminal, NativeTerminal.Signal.CONT));
    }

    /* Ctrl-Z: the action, then the stop; the continue's action once the test continues it. */
    private static void tstp(NativeTerminal terminal) throws Exception {
        CountDownLatch continued = new CountDownLatch(1);
        try (NativeTerminal.Registration stop =
                        terminal.handle(
                                NativeTerminal.Signal.TSTP, () -> System.out.println("stopping"));
                NativeTerminal.Registration cont =
                        terminal.handle(
                                NativeTerminal.Signal.CONT,
                                () -> {
                                    System.out.println("continued");
                                    continued.countDown();
                                })) {
            System.out.println("ready " + ProcessHandle.current().pid());
            System.out.println("went on " + continued.await(PATIENCE, TimeUnit.SECONDS));
        }
    }

    private static void earlier(NativeTerminal terminal) throws Exception {
        System.out.println("action " + readyThenSeen(terminal, NativeTerminal.Signal.WINCH));
        // The earlier handler runs after the library's has written, maybe after the action.
        long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(PATIENCE);
        while (earlierHandlerCalls() == 0 && System.nanoTime() < deadline) {
            Thread.sleep(5);
        }
        System.out.println("earlier handler calls " + earlierHandlerCalls());
    }

    /*
     * The test resizes the terminal many times, then types a line: by then the last size must
     * reach the action, and nothing may have been left behind on the way.
     */
    /*
     * An action taken, the JVM exits: a shutdown hook of its own, which runs beside the
     * library's, finds the reader of the signals ended, woken out of its wait.
     */
    private static void exit(NativeTerminal terminal) throws Exception {
        terminal.handle(NativeTerminal.Signal.WINCH, () -> {});
        Thread reader =
                Thread.getAllStackTraces().keySet().stream()
                        .filter(thread -> thread.getName().equals("tavin-terminal-signals"))
                        .findFirst()
                        .orElseThrow();
        Runtime.getRuntime()
                .addShutdownHook(
                        new Thread(
                                () -> {
                                    try {
                                        reader.join(TimeUnit.SECONDS.toMillis(PATIENCE));
                                    } catch (InterruptedException e) {
                                        Thread.currentThread().interrupt();
                                    }
                                    System.out.println("reader ended " + !reader.isAlive());
                                    System.out.flush();
                                }));
        System.out.println("ready");
    }

    private static void burst(NativeTerminal terminal) throws Exception {
        AtomicReference<String> last = new AtomicReference<>("none");
        NativeTerminal.Registration r =
                terminal.handle(NativeTerminal.Signal.WINCH, () -> last.set(sizeOf(terminal)));
        int threads = Thread.getAllStackTraces().size();
        Map<String, String> descriptors = descriptors();
        System.out.println("ready");
        new BufferedReader(new InputStreamReader(System.in)).readLine();
        String size = sizeOf(terminal);
        long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(PATIENCE);
        while (!last.get().equals(size) && System.nanoTime() < deadline) {
            Thread.sleep(5);
        }
        r.close();
        System.out.println("last " + last.get() + " of " + size);
        System.out.println("threads " + (Thread.getAllStackTraces().size() - threads));
        Map<String, String> added = new TreeMap<>(descriptors());
        added.keySet().removeAll(descriptors.keySet());
        System.out.println("descriptors " + added.size() + " " + added);
    }

    /*
     * This JVM's descriptors, each with what it names, but those that the JVM's own threads open
     * and close at any moment (its cgroup limits under /sys and /proc, the JDK's own files), which
     * say nothing of the library.
     */
    private static Map<String, String> descriptors() throws Exception {
        String jdk = Path.of(System.getProperty("java.home")).toRealPath() + "/";
        Map<String, String> open = new TreeMap<>();
        try (Stream<Path> fds = Files.list(Path.of("/proc/self/fd"))) {
            for (Path fd : (Iterable<Path>) fds::iterator) {
                String target;
                try {
                    target = Files.readSymbolicLink(fd).toString();
                } catch (java.io.IOException closedMeanwhile) {
                    continue;
                }
                if (!target.startsWith("/proc/")
                        && !target.startsWith("/sys/")
                        && !target.startsWith(jdk)) {
                    open.put(fd.getFileName().toString(), target);
                }
            }
        }
        return open;
    }

    private static String sizeOf(NativeTerminal terminal) {
        try {
            return terminal.size().toString();
        } catch (NativeShellException e) {
            return e.getMessage();
        }
    }
}
