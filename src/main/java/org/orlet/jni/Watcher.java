// SPDX-License-Identifier: Apache-2.0
package org.orlet.jni;

import java.util.Map;
import java.util.concurrent.ConcurrentHashMap;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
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

    private Watcher(long fd) {
        this.fd = fd;
    }

    private static Watcher open() {
        try {
            Watcher watcher = new Watcher(ShellManager.watcherOpen());
            Thread thread = new Thread(watcher, "tavin-watcher");
            thread.setDaemon(true);
            thread.start();
            return watcher;
        } catch (NativeShellException e) {
            return null;
        }
    }

    /** The token for the pidfd, or 0 when it could not be watched. */
    long watch(KernelExit exit, long pidfd) {
        long token = tokens.incrementAndGet();
        watched.put(token, exit);
        try {
            ShellManager.watch(fd, pidfd, token);
            return token;
        } catch (NativeShellException e) {
            watched.remove(token);
            return 0;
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
            for (int i = 0; i < n; i++) {
                KernelExit exit = watched.remove(ready[i]);
                if (exit != null) {
                    exit.endReported();
                }
            }
        }
    }

    /* The watch failed, which it cannot short of a kernel fault: threads take over. */
    private void handOver() {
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
