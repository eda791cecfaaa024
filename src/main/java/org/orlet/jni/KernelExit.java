// SPDX-License-Identifier: Apache-2.0
package org.orlet.jni;

import java.io.IOException;
import java.util.concurrent.CompletableFuture;

/*
 * A child of the library's launch. It is collected once, only after its end has been seen
 * (the collection then returns at once), and under this object's lock, which signalling and
 * closing the pidfd take as well: no signal can reach an id that the collection has freed, nor
 * a descriptor number that another open has been given since.
 *
 * A child of NativeShell's own launch is followed from its start and collected by whoever sees
 * its end first, the watcher or its waiting thread included, as the JDK's reaper collects every
 * child of ProcessBuilder's: a zombie and its pidfd must not wait for a NativeShell that may never
 * be asked again, nor for a garbage collection that may never come. The code stays here for the
 * NativeShell, and the watcher holds this object alone, never the NativeShell, which can be
 * forgotten all the same. A child of the raw exec or popen is its caller's, who may collect it
 * with waitPid: only a wait of its NativeShell collects that one.
 */
final class KernelExit extends ChildExit {
    private static final int SIGKILL = 9;
    private static final int SIGTERM = 15;
    /** How long each look of a wait at the child's end lasts. */
    private static final int SETTLE_MILLIS = 1;

    private final long pid;
    /** Whether the library owns the child, and so collects it as soon as it ends. */
    private final boolean owned;
    /** The child's pidfd, -1 without one: the kernel has none, or the object is raw. */
    private long pidfd = -1;
    /** The watcher's token for the pidfd, 0 while it is not watched. */
    private long token;

    /** Made on first need; completed by the watcher, a waiting thread or a look. */
    private CompletableFuture<Void> ended;

    private boolean collected;
    /**
     * Why the child cannot be collected (collected elsewhere), set once: then nothing is tried
     * again, and each call gets an exception of its own with this message.
     */
    private String lost;
    private int code;
    private ProcessHandle handle;
    /** Whether this child's launch holds SIGINT and SIGQUIT, until it is collected. */
    private boolean holding;
    /** Whether the child leads a process group of its own, whose id is its own. */
    private final boolean groupLeader;
    /**
     * This JVM's terminal, whose foreground group the child's group is until the hold ends (0
     * for standard input, else a descriptor this object owns), or -1.
     */
    private long terminal;

    /** A child of the raw exec or popen, followed by its id alone, and its caller's to collect. */
    KernelExit(long pid) {
        this(pid, false, -1, false, false, -1);
    }

    /**
     * A child of NativeShell's launch with its pidfd, which this object owns from now on (-1 for
     * none), and whether its launch holds SIGINT and SIGQUIT: taken before anything can collect
     * the child, so that its collection always ends the hold; and whether the child leads a
     * process group of its own, and this JVM's terminal that its group has taken (-1 for none),
     * which this object gives back with the signals. {@link #followToItsEnd} starts the
     * following.
     */
    KernelExit(long pid, long pidfd, boolean holding, boolean groupLeader, long terminal) {
        this(pid, true, pidfd, holding, groupLeader, terminal);
    }

    private KernelExit(
            long pid,
            boolean owned,
            long pidfd,
            boolean holding,
            boolean groupLeader,
            long terminal) {
        this.pid = pid;
        this.owned = owned;
        this.pidfd = pidfd;
        this.holding = holding;
        this.groupLeader = groupLeader;
        this.terminal = terminal;
    }

    /**
     * Watches the library's child from now on, so that it is collected the moment it ends. Apart
     * from the constructor, which must not hand this object to another thread half built.
     */
    void followToItsEnd() {
        ended();
    }

    /**
     * Makes this JVM's group the foreground group of {@code terminal} again and closes the
     * descriptor unless it is standard input. Never throws: a terminal that has gone (hung up)
     * has no group to give back to.
     */
    static void giveBackTerminal(long terminal) {
        try {
            ShellManager.terminalForeground(terminal, 0);
        } catch (NativeShellException hungUp) {
            // Nothing holds the terminal then, and nothing can be given back.
        }
        if (terminal != 0) {
            try {
                ShellManager.close(terminal);
            } catch (IOException nobodyToTell) {
                // The descriptor is gone either way.
            }
        }
    }

    @Override
    synchronized void giveBackSignals() {
        if (terminal >= 0) {
            long taken = terminal;
            terminal = -1;
            giveBackTerminal(taken);
        }
        if (!holding) {
            return;
        }
        holding = false;
        try {
            ShellManager.foreground(false);
        } catch (NativeShellException nobodyToTell) {
            // Putting back an action that the system gave out cannot be refused; were it
            // refused, holding on would not mend it.
        }
    }

    /*
     * The future is kept only once the child is followed: should no thread be had for it, a later
     * call tries again instead of waiting on a future that nothing completes.
     */
    @Override
    synchronized CompletableFuture<Void> ended() {
        if (ended == null) {
            CompletableFuture<Void> future = new CompletableFuture<>();
            if (collected || lost != null) {
                future.complete(null);
            } else if (pidfd >= 0 && Watcher.INSTANCE != null) {
                token = Watcher.INSTANCE.watch(this, pidfd);
            }
            if (token == 0 && !future.isDone()) {
                Watcher.Waiting.start(this, pid, pidfd);
            }
            ended = future;
        }
        return ended;
    }

    /**
     * The watcher's or a waiting thread's word that the child has ended, or can no longer be
     * waited for. The library's own child is collected now; what that throws, every later call
     * reports.
     */
    synchronized void endReported() {
        if (owned && !collected && lost == null) {
            if (!collectable()) {
                // A tracer (strace, a debugger) holds the zombie until it has seen the end: a
                // thread of its own waits for that, never the watcher, which every child needs.
                waitOnAThread();
                return;
            }
            try {
                collect();
            } catch (NativeShellException keptForTheCallers) {
                // lost holds it for every wait of the NativeShell.
            }
        }
        markEnded();
    }

    private boolean collectable() {
        try {
            return ShellManager.hasExited(pid, pidfd, false);
        } catch (NativeShellException collectedElsewhere) {
            // The collection says so, for every wait.
            return true;
        }
    }

    synchronized void waitOnAThread() {
        if (!collected && lost == null) {
            token = 0;
            Watcher.Waiting.start(this, pid, pidfd);
        }
    }

    /*
     * Most programs a shell waits for end within a moment, and seeing that on the waiting
     * thread itself spares the watcher's hop (its wake-up and then the waiter's), which costs
     * more than the wait, and more again to the launch that follows it: a thread woken by
     * the watcher starts its next child some hundreds of microseconds slower with many
     * descriptors open. A program with thousands of descriptors to close in its exec takes
     * milliseconds to end, so the waiter looks several times before it leaves the end to the
     * watcher. Each look holds the lock, so that the pidfd cannot be closed and its number
     * reused under the poll, and lets it go between looks for destroy() and the others;
     * interrupts are seen between looks, a millisecond late at most.
     */
    @Override
    synchronized boolean settle() {
        if (pidfd < 0 || collected || lost != null || (ended != null && ended.isDone())) {
            return false;
        }
        try {
            if (ShellManager.endedWithin(pidfd, SETTLE_MILLIS)) {
                markEnded();
                return false;
            }
            return true;
        } catch (NativeShellException e) {
            // The watcher tells in its own time.
            return false;
        }
    }

    synchronized void markEnded() {
        if (ended == null) {
            ended = new CompletableFuture<>();
        }
        ended.complete(null);
    }

    @Override
    synchronized boolean running() {
        if (collected || lost != null || (ended != null && ended.isDone())) {
            return false;
        }
        try {
            if (!ShellManager.hasExited(pid, pidfd, false)) {
                return true;
            }
        } catch (NativeShellException collectedElsewhere) {
            // Not running either.
        }
        markEnded();
        return false;
    }

    @Override
    synchronized int collect() throws NativeShellException {
        if (lost != null) {
            throw new NativeShellException(lost);
        }
        if (!collected) {
            int status;
            try {
                status = ShellManager.collect(pid, pidfd);
            } catch (NativeShellException e) {
                // A raw waitPid got there first; the id may already name another process.
                // An object made for this process itself names no child at all.
                lost =
                        pid == ProcessHandle.current().pid()
                                ? e.getMessage()
                                : "process " + pid + " was collected elsewhere";
                release();
                throw new NativeShellException(lost);
            }
            code = shellCode(status);
            collected = true;
            release();
        }
        return code;
    }

    /*
     * The native collection's status, 0 to 255 for an exit and 256 + n for signal n, as Process
     * reports it: 128 + n.
     */
    private static int shellCode(int status) {
        return status >= 256 ? 128 + status - 256 : status;
    }

    private void release() {
        giveBackSignals();
        markEnded();
        if (token != 0) {
            Watcher.INSTANCE.forget(token);
            token = 0;
        }
        if (pidfd >= 0) {
            long open = pidfd;
            pidfd = -1;
            try {
                ShellManager.close(open);
            } catch (IOException nobodyToTell) {
                // The descriptor is gone either way.
            }
        }
    }

    @Override
    synchronized void signal(boolean forcibly) {
        if (collected || lost != null) {
            return;
        }
        try {
            ShellManager.signal(pid, pidfd, forcibly ? SIGKILL : SIGTERM);
        } catch (NativeShellException alreadyGone) {
            // Ended and collected elsewhere: there is nothing left to end.
        }
    }

    @Override
    boolean leadsGroup() {
        return groupLeader;
    }

    /*
     * Under the lock, and only while the child is not collected: its pidfd, or its id, names it
     * alone until then, and a group keeps its leader's id for as long as the leader is not
     * collected, so neither can reach a process that took the number since.
     */
    @Override
    synchronized void send(String name, boolean group) throws NativeShellException {
        int number = ShellManager.signalNumber(name);
        if (number < 0) {
            throw new IllegalArgumentException("no signal is named " + name + " on this platform");
        }
        if (collected || lost != null) {
            return;
        }
        if (group) {
            ShellManager.signalGroup(pid, number);
        } else {
            ShellManager.signal(pid, pidfd, number);
        }
    }

    @Override
    synchronized ProcessHandle handle() {
        if (handle == null) {
            if (collected || lost != null) {
                throw new UnsupportedOperationException(
                        "process " + pid + " has been collected: its id may name another");
            }
            handle =
                    ProcessHandle.of(pid)
                            .filter(h -> !h.equals(ProcessHandle.current()))
                            .orElseThrow(
                                    () ->
                                            new UnsupportedOperationException(
                                                    "no process handle for process " + pid));
        }
        return handle;
    }
}

