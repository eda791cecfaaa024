// SPDX-License-Identifier: Apache-2.0
package org.orlet.jni;

import java.util.Map;
import java.util.concurrent.ConcurrentHashMap;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicLong;

/*
 * One daemon thread for the ends of every child with a pidfd, started with the first launch.
 * A child is reported once, and the report collects a child of NativeShell's launch there and
 * then, which closes its pidfd. Its entry goes when it is reported or collected, and the map
 * holds the children's exits alone, never their NativeShell objects: one nobody holds any more
 * is garbage all the same, while its exit waits here for the child's end.
 */
final class Watcher implements Runnable {
    /** Null when no watcher could be opened: each child then gets a waiting thread. */
    static final Watcher INSTANCE = open();

    private final long fd;
    private final Map<Long, KernelExit> watched = new ConcurrentHashMap<>();
    private final AtomicLong tokens = new AtomicLong();

    /** Set once the JVM exits: later children each get a waiting thread. */
    private volatile boolean stopped;

    private Watcher(long fd) {
        this.fd = fd;
    }

    private static Watcher open() {
        try {
            Watcher watcher = new Watcher(ShellManager.watcherOpen());
            Thread thread = new Thread(watcher, "tavin-watcher");
            thread.setDaemon(true);
            thread.start();
            try {
                Runtime.getRuntime()
                        .addShutdownHook(
                                new Thread(() -> watcher.stop(thread), "tavin-watcher-stop"));
            } catch (IllegalStateException exiting) {
                // Opened by a shutdown hook of the program's: the exit is under way already.
            }
            return watcher;
        } catch (NativeShellException e) {
            return null;
        }
    }

    /** The token for the pidfd, or 0 when it could not be watched. */
    long watch(KernelExit exit, long pidfd) {
        long token = tokens.incrementAndGet();
        watched.put(token, exit);
        if (stopped) {
            // Unless the stop has handed it over to a thread already, its own thread waits.
            return watched.remove(token) != null ? 0 : token;
        }
        try {
            ShellManager.watch(fd, pidfd, token);
            return token;
        } catch (NativeShellException e) {
            watched.remove(token);
            return 0;
        }
    }

    /*
     * At the JVM's exit. Waiting for the next end, the watcher is a thread in native code, and
     * the JVM gives each such thread up to 300 ms to come back before it exits: every program
     * that had launched a child would end that much later. Woken, the watcher hands what it
     * still watches over to waiting threads (a shutdown hook may still start programs and wait
     * for them) and ends.
     */
    private void stop(Thread thread) {
        try {
            long wake = ShellManager.wake(fd);
            try {
                thread.join(TimeUnit.SECONDS.toMillis(1));
            } finally {
                ShellManager.close(wake);
            }
        } catch (java.io.IOException | InterruptedException e) {
            // The exit goes on: it waits for the watcher, as it did before there was a stop.
        }
    }

    void forget(long token) {
        watched.remove(token);
    }

    @Override
    public void run() {
        long[] ready = new long[64];
        for (; ; ) {
            int n;
            try {
                n = ShellManager.ready(fd, ready);
            } catch (NativeShellException e) {
                handOver();
                return;
            }
            boolean woken = false;
            for (int i = 0; i < n; i++) {
                KernelExit exit = watched.remove(ready[i]);
                if (exit != null) {
                    exit.endReported();
                }
                woken |= ready[i] == 0;
            }
            if (woken) {
                handOver();
                return;
            }
        }
    }

    /*
     * The watch failed, which it cannot short of a kernel fault, or the JVM exits: threads take
     * over, those of the children to come too.
     */
    private void handOver() {
        stopped = true;
        for (Long token : watched.keySet()) {
            KernelExit exit = watched.remove(token);
            if (exit != null) {
                exit.waitOnAThread();
            }
        }
    }

    /**
     * A thread per child for the children without a pidfd, as the JDK watches its own; it
     * collects the library's child as the watcher does.
     */
    static final class Waiting {
        private static final ExecutorService THREADS =
                Executors.newCachedThreadPool(
                        task -> {
                            Thread thread = new Thread(task, "tavin-waiter");
                            thread.setDaemon(true);
                            return thread;
                        });

        static void start(KernelExit exit, long pid, long pidfd) {
            THREADS.execute(
                    () -> {
                        try {
                            ShellManager.hasExited(pid, pidfd, true);
                        } catch (NativeShellException collectedElsewhere) {
                            // Its end is as good as seen: collecting it reports the rest.
                        } finally {
                            exit.endReported();
                        }
                    });
        }
    }
}
