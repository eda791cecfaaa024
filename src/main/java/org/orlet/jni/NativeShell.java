// SPDX-License-Identifier: Apache-2.0
package org.orlet.jni;

import java.io.IOException;
import java.io.InterruptedIOException;
import java.io.OutputStream;
import java.io.UncheckedIOException;
import java.lang.ref.Cleaner;
import java.lang.ref.Reference;
import java.lang.ref.WeakReference;
import java.nio.charset.Charset;
import java.nio.charset.StandardCharsets;
import java.util.Map;
import java.util.Objects;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.CompletionException;
import java.util.concurrent.ConcurrentHashMap;
import java.util.concurrent.ExecutionException;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.TimeoutException;
import java.util.concurrent.atomic.AtomicLong;

/**
 * A program started by libtavin, in the manner of {@link Process}: its process id, the write end
 * of its input pipe for a program started by {@link #popen}, and its exit code.
 *
 * <p>Start a program with {@link #exec} (it shares this process's standard input, output and
 * error) or {@link #popen} (its standard input is a pipe that {@link #getOutputStream()} writes
 * into), or run one that takes over the terminal with {@link #runInForeground}. The command's
 * first element is the program's path: {@code PATH} is not searched, and no shell interprets the
 * command. Then close the input, if any, and collect the exit code, most simply with
 * try-with-resources:
 *
 * <pre>{@code
 * void page(String text) throws IOException, InterruptedException {
 *     try (NativeShell pager = NativeShell.popen("/usr/bin/less", "-F")) {
 *         pager.getOutputStream().write(text.getBytes(StandardCharsets.UTF_8));
 *     } // sends what is buffered, closes the pipe, then waits for less to end
 * }
 * }</pre>
 *
 * <p>Waiting is interruptible and can be timed ({@link #waitFor()}, {@link #waitFor(long,
 * TimeUnit)}, {@link #onExit()}); whichever way comes first collects the child, once, and every
 * way reports that one exit code: 0 to 255 for a program that exited, 128 + n for one ended by
 * signal n (143 after {@link #destroy()}, 137 after {@link #destroyForcibly()}), as {@link
 * Process} reports it; the raw {@link ShellManager#waitPid} gives 1 there. The child is followed
 * through the kernel, never through {@code /proc}, so hardened hosts ({@code /proc} mounted
 * {@code hidepid=2}, or missing) and setuid programs behave alike: where the kernel has pidfds
 * (Linux 5.3 and later) the launch takes one, which names this child alone, and one daemon thread
 * watches the ends of all of them; elsewhere a thread per waited-for child watches it by its id,
 * which the system cannot give to another process before this object has collected the child.
 * Either way nothing is waited for, signalled or collected once the child has been collected.
 *
 * <p>A program started by {@link #exec} or {@link #popen} whose {@code NativeShell} becomes
 * unreachable without {@link #close()} leaves nothing behind: its pipe is closed (bytes still
 * buffered in its stream are dropped) and its child is collected when it ends, whether or not
 * {@link #onExit()} was called. An object built by {@link ShellManager}'s raw {@code exec} and
 * {@code popen} is not cleaned up that way: their caller owns the descriptor and the child and
 * hands them to {@link ShellManager}'s methods itself; its methods here follow the child by its
 * id alone.
 *
 * <p>Failures reach the caller as exceptions: a bad command as {@link IllegalArgumentException} or
 * {@link NullPointerException} before anything is started, a failed system call as {@link
 * NativeShellException} (launching, waiting) or plain {@link IOException} (writing, closing)
 * carrying the system's error text. A program that cannot be started in the child, a missing file
 * for instance, is not a failure of the launch: the child prints a message on standard error and
 * exits with code 1. The native code ends the process with an assertion message only when one of
 * its own invariants breaks (memory exhausted, the library's Java classes missing), never for
 * anything a caller of this class passes.
 *
 * <p><b>Without the native library</b> (no copy loads on this platform, or the system property
 * {@code org.orlet.jni.native} is {@code false}; {@link #isNative()} tells, {@link
 * ShellManager#loadFailure()} says why) this class starts programs through {@link
 * ProcessBuilder}, with the same waits, exit codes and exceptions, and these differences: the
 * program receives the descriptors, and the launch costs the time, that the JDK gives it; {@link
 * #fd()} is -1; a program that cannot be started throws {@link NativeShellException} from the
 * launch instead of exiting with 1; {@link #runInForeground} and {@link #popenInForeground} do
 * not keep SIGINT and SIGQUIT from this JVM; the raw methods of {@link ShellManager} throw
 * {@link UnsatisfiedLinkError} and {@link ShellManager#terminalWidth()} is empty.
 *
 * <p>Instances are safe for use by several threads.
 */
public final class NativeShell implements AutoCloseable {
    /** The size of the stream's buffer, that of the stream {@link Process} hands out. */
    static final int BUFFER_SIZE = 8192;

    private static final int SIGKILL = 9;
    /** How long each look of a wait at the child's end lasts. */
    private static final int SETTLE_MILLIS = 1;
    /** How many looks a wait takes itself before it leaves the child's end to the watcher. */
    private static final int SETTLE_LOOKS = 20;
    private static final int SIGTERM = 15;

    private final long pid;
    private final Exit exit;
    /** The input pipe of a piped child, null for a program without one. */
    private final Pipe sink;
    /** The stream over {@link #sink}; it holds this object, so a stream in use keeps it alive. */
    private final OutputStream input;

    /** A child that shares this process's standard streams; the library's exec builds it. */
    NativeShell(long pid) {
        this(pid, new KernelExit(pid), null);
    }

    /** A child whose standard input is a pipe with write end {@code fd}; popen builds it. */
    NativeShell(long pid, long fd) {
        this(pid, new KernelExit(pid), new Pipe(pid, fd));
    }

    /*
     * Also the second face of a forgotten program, handed to its onExit() futures: nobody holds
     * the first any more, so nobody can tell the two apart.
     */
    private NativeShell(long pid, Exit exit, Pipe sink) {
        this.pid = pid;
        this.exit = exit;
        this.sink = sink;
        this.input = sink == null ? null : new Input();
    }

    /**
     * Tells whether programs are started by the native library, or else through {@link
     * ProcessBuilder} (see the class description for the differences).
     *
     * @return true when the native library is loaded
     */
    public static boolean isNative() {
        return ShellManager.loaded();
    }

    /**
     * Starts a program that shares this process's standard input, output and error.
     *
     * @param command the program's path, then its arguments; the program receives all of them,
     *     the path included, as its argument list
     * @return the running program
     * @throws NullPointerException when {@code command} or one of its elements is null; nothing is
     *     started
     * @throws IllegalArgumentException when {@code command} is empty or its program path is the
     *     empty string; nothing is started
     * @throws NativeShellException when no child process could be created, with the system's
     *     error text
     */
    public static NativeShell exec(String... command) throws NativeShellException {
        String[] checked = checked(command);
        return isNative() ? started(checked, false) : throughJdk(checked, false);
    }

    /**
     * Starts a program whose standard input is a new pipe, fed through {@link #getOutputStream()};
     * its standard output and error are this process's.
     *
     * @param command the program's path, then its arguments, as for {@link #exec}
     * @return the running program
     * @throws NullPointerException when {@code command} or one of its elements is null; nothing is
     *     started
     * @throws IllegalArgumentException when {@code command} is empty or its program path is the
     *     empty string; nothing is started
     * @throws NativeShellException when the pipe or the child process could not be created, with
     *     the system's error text; no descriptor stays open then
     */
    public static NativeShell popen(String... command) throws NativeShellException {
        String[] checked = checked(command);
        return isNative() ? started(checked, true) : throughJdk(checked, true);
    }

    /**
     * Starts a program that reads from a new pipe, as {@link #popen} does, and takes over the
     * terminal while this process feeds it (a pager): until the program is collected, or until
     * {@link #close()} returns or throws, SIGINT and SIGQUIT (Ctrl-C and Ctrl-\ at the terminal)
     * reach the program and do not end or dump this JVM, through the handler that {@link
     * #runInForeground} uses and shares with it. The JVM's own handling comes back once: at the
     * collection, whichever way collects the child ({@link #waitFor()}, {@link #onExit()}, {@link
     * #exitValue()}, {@link #close()}, or the clean-up of a forgotten program once it ends), or at
     * the end of {@link #close()} even when its wait was interrupted. A {@link #waitFor()} that is
     * interrupted keeps the signals held: the program still runs and has the terminal.
     *
     * <p>Without the native library the program is started as {@link #popen} starts it, and the
     * signals are not held: Ctrl-C and Ctrl-\ reach this JVM as well.
     *
     * @param command the program's path, then its arguments, as for {@link #exec}
     * @return the running program
     * @throws NullPointerException when {@code command} or one of its elements is null; nothing is
     *     started and nothing held
     * @throws IllegalArgumentException when {@code command} is empty or its program path is the
     *     empty string; nothing is started and nothing held
     * @throws NativeShellException when the pipe or the child process could not be created, or
     *     the signals' handling could not be changed, with the system's error text; the JVM's
     *     handling is back by then
     */
    public static NativeShell popenInForeground(String... command) throws NativeShellException {
        String[] checked = checked(command);
        if (!isNative()) {
            return throughJdk(checked, true);
        }
        ShellManager.foreground(true);
        boolean started = false;
        try {
            NativeShell shell = started(checked, true);
            ((KernelExit) shell.exit).holdSignals();
            started = true;
            return shell;
        } finally {
            if (!started) {
                ShellManager.foreground(false);
            }
        }
    }

    /**
     * Runs a program that takes over the terminal (an editor, a pager, a shell), waits for it and
     * returns its exit code, in the manner of {@code system(3)}: it shares this process's
     * standard streams, and while it runs, SIGINT and SIGQUIT (Ctrl-C and Ctrl-\ at the terminal)
     * reach the program and do not end or dump this JVM: a handler that does nothing takes them
     * here, where an ignored signal would be inherited by any program started meanwhile. The
     * JVM's own handling of both comes back when the call returns or throws; calls on several
     * threads at once share the handler, and the last to return puts the JVM's back.
     *
     * @param command the program's path, then its arguments, as for {@link #exec}
     * @return the exit code, as {@link #waitFor()} gives it: 130 for a program ended by Ctrl-C
     * @throws NullPointerException when {@code command} or one of its elements is null; nothing is
     *     started
     * @throws IllegalArgumentException when {@code command} is empty or its program path is the
     *     empty string; nothing is started
     * @throws NativeShellException when no child process could be created, or the signals'
     *     handling could not be changed, with the system's error text
     * @throws InterruptedException when the thread is interrupted while waiting: the program is
     *     then asked to end (SIGTERM), the JVM's handling of the signals comes back at once, and
     *     the child is collected when it ends
     * @throws IOException as {@link #waitFor()} throws it
     */
    public static int runInForeground(String... command) throws IOException, InterruptedException {
        String[] checked = checked(command);
        if (!isNative()) {
            return throughJdk(checked, false).waitFor();
        }
        ShellManager.foreground(true);
        boolean ended = false;
        try {
            NativeShell program = started(checked, false);
            try {
                int code = program.waitFor();
                ended = true;
                return code;
            } finally {
                if (!ended) {
                    program.destroy();
                }
            }
        } finally {
            ShellManager.foreground(false);
        }
    }

    /*
     * The native launch treats an empty or holed array as a broken invariant and ends the process,
     * so it must never see one. It gets a copy: another thread could still change the caller's
     * array after the check. An empty path names no file, and the child would only report that.
     */
    private static String[] checked(String[] command) {
        Objects.requireNonNull(command, "command");
        String[] copy = command.clone();
        if (copy.length == 0) {
            throw new IllegalArgumentException("empty command: the program's path comes first");
        }
        for (int i = 0; i < copy.length; i++) {
            if (copy[i] == null) {
                throw new NullPointerException("command[" + i + "] is null");
            }
        }
        if (copy[0].isEmpty()) {
            throw new IllegalArgumentException("empty program path");
        }
        return copy;
    }

    /** One cleaner thread for all forgotten programs, started with the first of them. */
    private static final class Forgotten {
        static final Cleaner CLEANER = Cleaner.create();
    }

    /*
     * The launch takes the child's pidfd with the child, before anything could collect it, so the
     * pidfd names this child and never a later process with its id.
     */
    private static NativeShell started(String[] command, boolean piped)
            throws NativeShellException {
        long[] ids = new long[3];
        ShellManager.start(Arguments.encoded(command), command.length, piped, ids);
        long pid = ids[0];
        Pipe pipe = piped ? new Pipe(pid, ids[2]) : null;
        return cleanedWhenForgotten(new NativeShell(pid, new KernelExit(pid, ids[1]), pipe));
    }

    /*
     * A program's arguments as the JDK's ProcessBuilder encodes them: in the charset that the
     * JDK fixed at its start for file names and arguments (sun.jnu.encoding; UTF-8 where the JDK
     * would not know it), unpaired surrogates and unmappable characters replaced.
     */
    private static final class Arguments {
        static final Charset CHARSET = charset();

        private static Charset charset() {
            try {
                return Charset.forName(System.getProperty("sun.jnu.encoding"));
            } catch (IllegalArgumentException unsetIllegalOrUnsupported) {
                return StandardCharsets.UTF_8;
            }
        }

        /** Each argument's bytes followed by a zero byte, as one array. */
        static byte[] encoded(String[] command) {
            byte[][] each = new byte[command.length][];
            int total = 0;
            for (int i = 0; i < command.length; i++) {
                if (command[i].indexOf('\0') >= 0) {
                    throw new IllegalArgumentException("invalid null character in command[" + i + "]");
                }
                each[i] = command[i].getBytes(CHARSET);
                total += each[i].length + 1;
            }
            byte[] all = new byte[total];
            int at = 0;
            for (byte[] bytes : each) {
                System.arraycopy(bytes, 0, all, at, bytes.length);
                at += bytes.length + 1;
            }
            return all;
        }
    }

    private static NativeShell cleanedWhenForgotten(NativeShell shell) {
        Forgotten.CLEANER.register(shell, new CleanUp(shell.exit, shell.sink));
        return shell;
    }

    /*
     * The JDK's streams are the program's inheritIO, or a pipe on its input; a start the JDK
     * refuses is a failed launch, its reason the JDK's text.
     */
    private static NativeShell throughJdk(String[] command, boolean piped)
            throws NativeShellException {
        ProcessBuilder builder = new ProcessBuilder(command).inheritIO();
        if (piped) {
            builder.redirectInput(ProcessBuilder.Redirect.PIPE);
        }
        Process process;
        try {
            process = builder.start();
        } catch (IOException e) {
            NativeShellException failure = new NativeShellException(e.getMessage());
            failure.initCause(e);
            throw failure;
        }
        long pid = process.pid();
        Pipe pipe = piped ? new Pipe(pid, process.getOutputStream()) : null;
        return cleanedWhenForgotten(new NativeShell(pid, new JdkExit(process), pipe));
    }

    /*
     * Runs once the NativeShell is unreachable; for one that was closed it finds nothing to do. It
     * holds what it works on, never the NativeShell itself: that would keep the object reachable
     * for ever.
     */
    private static final class CleanUp implements Runnable {
        private final Exit exit;
        private final Pipe pipe;

        CleanUp(Exit exit, Pipe pipe) {
            this.exit = exit;
            this.pipe = pipe;
        }

        @Override
        public void run() {
            if (pipe != null) {
                pipe.abandon();
            }
            // The child may run on, for as long as it likes: it is collected when it ends.
            exit.ended().thenRun(exit::collectQuietly);
        }
    }

    /**
     * Returns the program's process id.
     *
     * @return the process id
     */
    public long pid() {
        return pid;
    }

    /**
     * Returns the program's {@link ProcessHandle}, made on the first call and the same one from
     * then on; a handle made before the child is collected names this program even after its id
     * has been reused.
     *
     * @return the handle
     * @throws UnsupportedOperationException when the JDK can make no handle for the id: a
     *     process that {@code /proc} hides or that this one may not watch (this process itself),
     *     or a first call after the child was collected, when the id may name another process
     */
    public ProcessHandle toHandle() {
        return exit.handle();
    }

    /**
     * Tells whether the program was started with an input pipe, that is by {@link #popen}.
     *
     * @return true for a piped program, whether or not its pipe is still open
     */
    public boolean hasInputPipe() {
        return sink != null;
    }

    /**
     * Returns the descriptor of the input pipe's write end while it is open, for code that works
     * with {@link ShellManager}'s methods directly.
     *
     * <p>The number is valid only while this object is reachable: once it is not, the pipe of a
     * program started by {@link #popen} may be closed at any moment, and the number given to the
     * next file that this process opens. Keep the object reachable while the number is in use
     * ({@link Reference#reachabilityFence}). Bytes written to {@link #getOutputStream()} and not
     * yet flushed are not in the pipe yet.
     *
     * @return the descriptor, or -1 for a program without an input pipe and once this object has
     *     closed it
     */
    public long fd() {
        return sink == null ? -1 : sink.descriptor();
    }

    /**
     * Returns the stream that feeds the program's standard input, the same one on every call.
     *
     * <p>Like {@link Process}'s, it buffers: written bytes are kept in an 8 KiB buffer, and they
     * reach the program in order when the buffer is full, on {@link OutputStream#flush()} and on
     * {@link OutputStream#close()}; a write of at least the buffer's size goes out at once, after
     * what was buffered. Sending may block while the pipe is full, until the program reads. A send
     * that the system refuses throws {@link IOException} with the system's error text; the bytes
     * before it stay sent, the rest of the buffer is dropped. A write after the stream was closed
     * throws too, without touching the descriptor it had; a flush then does nothing. Closing it
     * sends what is buffered, then closes the write end, so that the program sees end of file,
     * even when the send failed; closing it again does nothing. Writes, flushes and the close are
     * serialised: a close waits for a write in progress.
     *
     * @return the stream into the program's input pipe
     * @throws IllegalStateException when the program was started by {@link #exec}, without a pipe
     */
    public OutputStream getOutputStream() {
        if (input == null) {
            throw new IllegalStateException(
                    "process " + pid + " was started without an input pipe");
        }
        return input;
    }

    /**
     * Waits until the program has ended and returns its exit code.
     *
     * <p>The first of this method, {@link #waitFor(long, TimeUnit)}, {@link #onExit()}, {@link
     * #exitValue()} and {@link #close()} to see the program ended collects the child; all of them,
     * from any thread, then give the same code. A piped program that reads until end of file ends
     * only after its input is closed.
     *
     * @return the exit code, 0 to 255 (1 when the program could not be started), or 128 + n when
     *     it was ended by signal n
     * @throws InterruptedException when the thread is interrupted while waiting; the child is left
     *     as it was, and a later call waits again
     * @throws NativeShellException when collecting the child fails, with the system's error text,
     *     or with "process 1234 was collected elsewhere" when a caller of {@link
     *     ShellManager#waitPid} has collected it; every later call then reports that too
     */
    public int waitFor() throws InterruptedException, NativeShellException {
        try {
            Thread waiter = Thread.currentThread();
            for (int look = 0; look < SETTLE_LOOKS && !waiter.isInterrupted(); look++) {
                if (!exit.settle()) {
                    break;
                }
            }
            await(exit.ended(), Long.MAX_VALUE);
            return exit.collect();
        } finally {
            // Not forgotten while waited for: the clean-up would drop what the stream buffers.
            Reference.reachabilityFence(this);
        }
    }

    /**
     * Waits at most {@code timeout} for the program to end, and collects it when it has.
     *
     * @param timeout the longest time to wait; 0 or less only looks
     * @param unit the unit of {@code timeout}
     * @return true when the program has ended, its exit code then given by {@link #exitValue()};
     *     false when it still ran at the timeout
     * @throws InterruptedException when the thread is interrupted while waiting
     * @throws NativeShellException when collecting the child fails, as for {@link #waitFor()}
     */
    public boolean waitFor(long timeout, TimeUnit unit)
            throws InterruptedException, NativeShellException {
        try {
            // The end may just have come, before the watcher has told: one look settles it.
            if (!await(exit.ended(), unit.toNanos(timeout)) && exit.running()) {
                return false;
            }
            exit.collect();
            return true;
        } finally {
            Reference.reachabilityFence(this);
        }
    }

    /** Waits for {@code ended} at most {@code nanos}; tells whether it has completed. */
    private static boolean await(CompletableFuture<?> ended, long nanos)
            throws InterruptedException {
        try {
            if (nanos == Long.MAX_VALUE) {
                ended.get();
            } else {
                ended.get(nanos, TimeUnit.NANOSECONDS);
            }
            return true;
        } catch (TimeoutException stillRunning) {
            return false;
        } catch (ExecutionException e) {
            // Ends are always reported normally, by the JDK as by the watchers here.
            throw new IllegalStateException("watching the process failed", e.getCause());
        }
    }

    /**
     * Returns a future that completes with this object once the program has ended and its child
     * has been collected, in the manner of {@link Process#onExit()}. Its dependent actions do not
     * run on the thread that watches the process. The future does not keep this object
     * reachable: a program forgotten with its future taken is cleaned up all the same, and its
     * future then completes with an object for the same program.
     *
     * @return a new future on every call; it completes exceptionally with a {@link
     *     NativeShellException} when collecting the child fails
     */
    public CompletableFuture<NativeShell> onExit() {
        return exitOf(pid, exit, sink, new WeakReference<>(this));
    }

    /* Static, so that nothing in the chain the watcher holds refers to the NativeShell. */
    private static CompletableFuture<NativeShell> exitOf(
            long pid, Exit exit, Pipe sink, WeakReference<NativeShell> self) {
        return exit.ended()
                .thenApplyAsync(
                        ended -> {
                            try {
                                exit.collect();
                            } catch (NativeShellException e) {
                                throw new CompletionException(e);
                            }
                            NativeShell shell = self.get();
                            return shell != null ? shell : new NativeShell(pid, exit, sink);
                        });
    }

    /**
     * Tells whether the program still runs.
     *
     * @return false once the program has ended, whether or not its child has been collected
     */
    public boolean isAlive() {
        return exit.running();
    }

    /**
     * Returns the exit code of a program that has ended, collecting its child if that has not
     * happened yet.
     *
     * @return the exit code, as {@link #waitFor()} gives it
     * @throws IllegalThreadStateException while the program runs
     * @throws UncheckedIOException wrapping the {@link NativeShellException} when collecting the
     *     child fails
     */
    public int exitValue() {
        if (exit.running()) {
            throw new IllegalThreadStateException("process " + pid + " has not exited");
        }
        try {
            return exit.collect();
        } catch (NativeShellException e) {
            throw new UncheckedIOException(e);
        }
    }

    /**
     * Asks the program to end, with SIGTERM; one that ends by it gives 143. Does nothing once the
     * child has been collected.
     */
    public void destroy() {
        exit.signal(false);
    }

    /**
     * Ends the program with SIGKILL, after which it gives 137. Does nothing once the child has
     * been collected.
     *
     * @return this object
     */
    public NativeShell destroyForcibly() {
        exit.signal(true);
        return this;
    }

    /**
     * Closes the input stream if it is open (sending what it buffers), then waits for the program
     * to end and collects it. Once that has succeeded, calling it again does nothing more.
     *
     * <p>The program is waited for even when sending or closing fails, so that no finished child
     * is left uncollected; that failure is thrown afterwards. A write in progress on another
     * thread finishes before the pipe is closed.
     *
     * <p>An interrupt ends the wait, as it ends {@link #waitFor()}, but {@code close()} reports it
     * as an {@link InterruptedIOException} (so that try-with-resources needs no handler for {@link
     * InterruptedException}) and sets the thread's interrupt status again. The pipe is closed by
     * then; the child is left to a later {@link #waitFor()} or {@code close()}, or to the clean-up
     * when this object is forgotten.
     *
     * @throws IOException when the buffered bytes could not be sent or the system refuses to close
     *     the pipe, with its error text
     * @throws NativeShellException when collecting the child fails, as for {@link #waitFor()}
     * @throws InterruptedIOException when the thread is interrupted while waiting
     */
    @Override
    public void close() throws IOException {
        IOException closeFailure = null;
        if (input != null) {
            try {
                input.close();
            } catch (IOException e) {
                closeFailure = e;
            }
        }
        IOException waitFailure = null;
        try {
            waitFor();
        } catch (NativeShellException e) {
            waitFailure = e;
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
            waitFailure =
                    new InterruptedIOException("interrupted while waiting for process " + pid);
            waitFailure.initCause(e);
        } finally {
            exit.giveBackSignals();
        }
        if (waitFailure != null) {
            if (closeFailure != null) {
                waitFailure.addSuppressed(closeFailure);
            }
            throw waitFailure;
        }
        if (closeFailure != null) {
            throw closeFailure;
        }
    }

    /**
     * Describes the program by its process id and the state of its input pipe.
     *
     * @return a short description for logs
     */
    @Override
    public String toString() {
        if (sink == null) {
            return "NativeShell[pid=" + pid + ", no input pipe]";
        }
        String state = sink.fd < 0 ? "closed" : "open";
        return "NativeShell[pid=" + pid + ", input " + state + "]";
    }

    /** The child's end, its collection and its signals, for the kernel's children and the JDK's. */
    private abstract static class Exit {
        /** Completes, normally, once the child has ended, before or after it is collected. */
        abstract CompletableFuture<?> ended();

        /** Looks, now, whether the child still runs. */
        abstract boolean running();

        /**
         * Gives a child that ends at once the chance to be seen without the watcher's help; tells
         * whether another look could still see it so.
         */
        boolean settle() {
            return false;
        }

        /** The exit code; collects the child first, once. Call only once it has ended. */
        abstract int collect() throws NativeShellException;

        abstract void signal(boolean forcibly);

        abstract ProcessHandle handle();

        /** Ends the hold on SIGINT and SIGQUIT that the launch took, if it took one and still has. */
        void giveBackSignals() {}

        /** For the clean-up of a forgotten program, which has nobody to report a failure to. */
        void collectQuietly() {
            try {
                collect();
            } catch (NativeShellException nobodyToTell) {
                // Already collected through ShellManager.waitPid: nothing is left behind either.
            }
        }
    }

    /*
     * A child of the library's launch. It is collected once, only after its end has been seen
     * (the collection then returns at once), and under this object's lock, which signalling and
     * closing the pidfd take as well: no signal can reach an id that the collection has freed, nor
     * a descriptor number that another open has been given since.
     */
    private static final class KernelExit extends Exit {
        private final long pid;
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

        KernelExit(long pid) {
            this(pid, -1);
        }

        /** A child with its pidfd, which this object owns from now on; -1 for none. */
        KernelExit(long pid, long pidfd) {
            this.pid = pid;
            this.pidfd = pidfd;
        }

        /* Taken before anything can collect the child, so that its collection always ends it. */
        synchronized void holdSignals() {
            holding = true;
        }

        @Override
        synchronized void giveBackSignals() {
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

        @Override
        synchronized CompletableFuture<Void> ended() {
            if (ended == null) {
                ended = new CompletableFuture<>();
                if (collected || lost != null) {
                    ended.complete(null);
                } else if (pidfd >= 0 && Watcher.INSTANCE != null) {
                    token = Watcher.INSTANCE.watch(this, pidfd);
                }
                if (token == 0 && !ended.isDone()) {
                    Waiting.start(this, pid, pidfd);
                }
            }
            return ended;
        }

        synchronized void waitOnAThread() {
            if (!collected && lost == null) {
                token = 0;
                Waiting.start(this, pid, pidfd);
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
                code = status >= 256 ? 128 + status - 256 : status;
                collected = true;
                release();
            }
            return code;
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

    /*
     * One daemon thread for the ends of every child with a pidfd, started with the first wait.
     * A child is reported once; its entry goes when it is reported or collected, and the map holds
     * the children's exits alone, never their NativeShell objects.
     */
    private static final class Watcher implements Runnable {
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
                        exit.markEnded();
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
    }

    /** A thread per child for the children without a pidfd, as the JDK watches its own. */
    private static final class Waiting {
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
                            exit.markEnded();
                        }
                    });
        }
    }

    /** A child of the JDK's, when there is no native library. */
    private static final class JdkExit extends Exit {
        private final Process process;
        private CompletableFuture<?> ended;

        JdkExit(Process process) {
            this.process = process;
        }

        @Override
        synchronized CompletableFuture<?> ended() {
            if (ended == null) {
                ended = process.onExit();
            }
            return ended;
        }

        @Override
        boolean running() {
            return process.isAlive();
        }

        @Override
        int collect() {
            return process.exitValue();
        }

        @Override
        void signal(boolean forcibly) {
            if (forcibly) {
                process.destroyForcibly();
            } else {
                process.destroy();
            }
        }

        @Override
        ProcessHandle handle() {
            return process.toHandle();
        }
    }

    /*
     * The write end and the stream's buffer, apart from the NativeShell so that the clean-up of a
     * forgotten one can close it. A descriptor number is reused by the next open anywhere in the
     * process once it is closed, so the number is forgotten before the close, and sends and the
     * close hold this object's lock: nothing can reach a number that this pipe has given up.
     */
    private static final class Pipe extends OutputStream {
        /** What fd holds while the JDK's stream is open: that descriptor is the JDK's to know. */
        private static final long JDK_OWNED = Long.MAX_VALUE;

        private final long pid;
        /** -1 once given up; written under the lock, read without it by fd() and toString(). */
        volatile long fd;
        /*
         * The JDK's stream for a program it started, null for the library's. Every send flushes
         * it, so that its own buffer is empty whenever this one's lock is free: closing it then
         * never blocks on a full pipe.
         */
        private final OutputStream jdk;

        /* Made with the first bytes to keep: a program fed in large writes, or not at all, needs none. */
        private byte[] buffer;
        private int count;

        Pipe(long pid, long fd) {
            this.pid = pid;
            this.fd = fd;
            this.jdk = null;
        }

        Pipe(long pid, OutputStream jdk) {
            this.pid = pid;
            this.fd = JDK_OWNED;
            this.jdk = jdk;
        }

        /** The descriptor for code that works with the raw methods: -1 for the JDK's. */
        long descriptor() {
            return jdk == null ? fd : -1;
        }

        private void writeOut(long to, byte[] b, int off, int len) throws IOException {
            if (jdk == null) {
                ShellManager.writeBytes(to, b, off, len);
            } else {
                jdk.write(b, off, len);
                jdk.flush();
            }
        }

        private void closeOut(long open) throws IOException {
            if (jdk == null) {
                ShellManager.close(open);
            } else {
                jdk.close();
            }
        }

        private long open() throws IOException {
            long open = fd;
            if (open < 0) {
                throw new IOException("the input pipe of process " + pid + " is closed");
            }
            return open;
        }

        @Override
        public synchronized void write(int b) throws IOException {
            open();
            if (buffer == null) {
                buffer = new byte[BUFFER_SIZE];
            } else if (count == buffer.length) {
                send();
            }
            buffer[count++] = (byte) b;
        }

        @Override
        public synchronized void write(byte[] b, int off, int len) throws IOException {
            Objects.checkFromIndexSize(off, len, b.length);
            long open = open();
            if (len >= BUFFER_SIZE) {
                // Copying would only split it: it goes out whole, after what is buffered.
                send();
                writeOut(open, b, off, len);
                return;
            }
            if (buffer == null) {
                buffer = new byte[BUFFER_SIZE];
            } else if (len > buffer.length - count) {
                send();
            }
            System.arraycopy(b, off, buffer, count, len);
            count += len;
        }

        @Override
        public synchronized void flush() throws IOException {
            if (fd >= 0) {
                send();
            }
        }

        /*
         * The buffer is emptied first: after a refused write nobody knows how much of it went
         * out, and sending it again could repeat bytes that the program already has.
         */
        private void send() throws IOException {
            int n = count;
            if (n > 0) {
                count = 0;
                writeOut(fd, buffer, 0, n);
            }
        }

        @Override
        public synchronized void close() throws IOException {
            long open = fd;
            if (open < 0) {
                return;
            }
            IOException failure = null;
            try {
                send();
            } catch (IOException e) {
                failure = e;
            }
            // Not retried after a failure: the descriptor may already be gone, its number reused.
            fd = -1;
            try {
                closeOut(open);
            } catch (IOException e) {
                if (failure == null) {
                    failure = e;
                } else {
                    failure.addSuppressed(e);
                }
            }
            if (failure != null) {
                throw failure;
            }
        }

        /** Closes the write end without sending: a full pipe would block the cleaner for ever. */
        synchronized void abandon() {
            long open = fd;
            if (open < 0) {
                return;
            }
            fd = -1;
            count = 0;
            try {
                closeOut(open);
            } catch (IOException nobodyToTell) {
                // The descriptor is gone either way.
            }
        }
    }

    /*
     * The stream hands out this object along with itself: while the caller holds the stream, the
     * program is not forgotten. The fences keep it reachable until each call has returned, so
     * that the clean-up never closes the pipe under a write.
     */
    private final class Input extends OutputStream {
        @Override
        public void write(int b) throws IOException {
            try {
                sink.write(b);
            } finally {
                Reference.reachabilityFence(NativeShell.this);
            }
        }

        @Override
        public void write(byte[] b, int off, int len) throws IOException {
            try {
                sink.write(b, off, len);
            } finally {
                Reference.reachabilityFence(NativeShell.this);
            }
        }

        @Override
        public void flush() throws IOException {
            try {
                sink.flush();
            } finally {
                Reference.reachabilityFence(NativeShell.this);
            }
        }

        @Override
        public void close() throws IOException {
            try {
                sink.close();
            } finally {
                Reference.reachabilityFence(NativeShell.this);
            }
        }
    }
}
