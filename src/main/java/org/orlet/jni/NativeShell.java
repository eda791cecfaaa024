package org.orlet.jni;

import java.io.IOException;
import java.io.InterruptedIOException;
import java.io.OutputStream;
import java.io.UncheckedIOException;
import java.lang.ref.Cleaner;
import java.lang.ref.Reference;
import java.util.Objects;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.CompletionException;
import java.util.concurrent.ExecutionException;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.TimeoutException;

/**
 * A program started by libtavin, in the manner of {@link Process}: its process id, the write end
 * of its input pipe for a program started by {@link #popen}, and its exit code.
 *
 * <p>Start a program with {@link #exec} (it shares this process's standard input, output and
 * error) or {@link #popen} (its standard input is a pipe that {@link #getOutputStream()} writes
 * into). The command's first element is the program's path: {@code PATH} is not searched, and no
 * shell interprets the command. Then close the input, if any, and collect the exit code, most
 * simply with try-with-resources:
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
 * way reports that one exit code. The program's end is watched through its {@link ProcessHandle},
 * taken right after the launch, and the id is neither watched nor signalled once the child has
 * been collected, when the system may give the id to another process.
 *
 * <p>A program started by {@link #exec} or {@link #popen} whose {@code NativeShell} becomes
 * unreachable without {@link #close()} leaves nothing behind: its pipe is closed (bytes still
 * buffered in its stream are dropped) and its child is collected when it ends. An object built by
 * {@link ShellManager}'s raw {@code exec} and {@code popen} is not cleaned up that way: their
 * caller owns the descriptor and the child and hands them to {@link ShellManager}'s methods
 * itself.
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
 * <p>Instances are safe for use by several threads.
 */
public final class NativeShell implements AutoCloseable {
    /** The size of the stream's buffer, that of the stream {@link Process} hands out. */
    static final int BUFFER_SIZE = 8192;

    private final long pid;
    private final Exit exit;
    /** The write end of a piped child, null for a child started by {@link #exec}. */
    private final Pipe pipe;
    /** The stream over {@link #pipe}; it holds this object, so a stream in use keeps it alive. */
    private final OutputStream input;

    /** A child that shares this process's standard streams; the library's exec builds it. */
    NativeShell(long pid) {
        this(pid, null);
    }

    /** A child whose standard input is a pipe with write end {@code fd}; popen builds it. */
    NativeShell(long pid, long fd) {
        this(pid, new Pipe(pid, fd));
    }

    private NativeShell(long pid, Pipe pipe) {
        this.pid = pid;
        // Right after the launch nobody else knows the id and the child cannot have been collected
        // yet, so the handle names this child and never a later process that reuses its id. A
        // process cannot watch or signal itself through a handle: that id counts as no process.
        ProcessHandle handle =
                ProcessHandle.of(pid).filter(h -> !h.equals(ProcessHandle.current())).orElse(null);
        this.exit = new Exit(pid, handle);
        this.pipe = pipe;
        this.input = pipe == null ? null : new Input();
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
        return cleanedWhenForgotten(ShellManager.exec(checked(command)));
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
        return cleanedWhenForgotten(ShellManager.popen(checked(command)));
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

    private static NativeShell cleanedWhenForgotten(NativeShell shell) {
        Forgotten.CLEANER.register(shell, new CleanUp(shell.exit, shell.pipe));
        return shell;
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
     * Returns the program's {@link ProcessHandle}, taken right after the launch, so that it names
     * this program even after its id has been reused.
     *
     * @return the handle
     * @throws UnsupportedOperationException when this object was built for an id with no process
     *     that this one may watch (never for a program this class or {@link ShellManager}
     *     started)
     */
    public ProcessHandle toHandle() {
        if (exit.handle == null) {
            throw new UnsupportedOperationException("no process handle for process " + pid);
        }
        return exit.handle;
    }

    /**
     * Tells whether the program was started with an input pipe, that is by {@link #popen}.
     *
     * @return true for a piped program, whether or not its pipe is still open
     */
    public boolean hasInputPipe() {
        return pipe != null;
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
        return pipe == null ? -1 : pipe.fd;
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
     * @return the exit code, 0 to 255, or 1 when the program was ended by a signal or could not be
     *     started
     * @throws InterruptedException when the thread is interrupted while waiting; the child is left
     *     as it was, and a later call waits again
     * @throws NativeShellException when collecting the child fails, with the system's error text,
     *     or with "process 1234 was collected elsewhere" when a caller of {@link
     *     ShellManager#waitPid} has collected it; the child is then not marked as collected, and a
     *     later call tries again
     */
    public int waitFor() throws InterruptedException, NativeShellException {
        try {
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
            if (!await(exit.ended(), unit.toNanos(timeout))) {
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
            // The JDK completes a process's exit future normally, always.
            throw new IllegalStateException("watching the process failed", e.getCause());
        }
    }

    /**
     * Returns a future that completes with this object once the program has ended and its child
     * has been collected, in the manner of {@link Process#onExit()}. Its dependent actions do not
     * run on the JDK's thread that watches the process.
     *
     * @return a new future on every call; it completes exceptionally with a {@link
     *     NativeShellException} when collecting the child fails
     */
    public CompletableFuture<NativeShell> onExit() {
        return exit.ended()
                .thenApplyAsync(
                        ended -> {
                            try {
                                exit.collect();
                            } catch (NativeShellException e) {
                                throw new CompletionException(e);
                            }
                            return this;
                        });
    }

    /**
     * Tells whether the program still runs.
     *
     * @return false once the program's end has been seen (by the JDK's watcher, a moment after
     *     the end), whether or not its child has been collected
     */
    public boolean isAlive() {
        return !exit.ended().isDone();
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
        if (!exit.ended().isDone()) {
            throw new IllegalThreadStateException("process " + pid + " has not exited");
        }
        try {
            return exit.collect();
        } catch (NativeShellException e) {
            throw new UncheckedIOException(e);
        }
    }

    /**
     * Asks the program to end, with SIGTERM. Does nothing once the child has been collected.
     */
    public void destroy() {
        exit.signal(false);
    }

    /**
     * Ends the program with SIGKILL. Does nothing once the child has been collected.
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
        if (pipe == null) {
            return "NativeShell[pid=" + pid + ", no input pipe]";
        }
        String state = pipe.fd < 0 ? "closed" : "open";
        return "NativeShell[pid=" + pid + ", input " + state + "]";
    }

    /*
     * The child's end and its collection. The child is collected once, only after its end has
     * been seen (waitpid then returns at once), and under this object's lock, which signalling
     * takes as well: no signal can reach an id that the collection has freed.
     */
    private static final class Exit {
        private final long pid;
        /** Null when there was no process to watch; then there is nothing to wait for either. */
        final ProcessHandle handle;

        /** Completes when the child has ended, before it is collected; made on first need. */
        private CompletableFuture<?> ended;

        private boolean collected;
        private int code;

        Exit(long pid, ProcessHandle handle) {
            this.pid = pid;
            this.handle = handle;
        }

        /*
         * The JDK watches a handle's process with waitid and WNOWAIT, which sees a child end
         * without collecting it. The watch starts only while the child is still uncollected.
         */
        synchronized CompletableFuture<?> ended() {
            if (ended == null) {
                ended =
                        collected || handle == null
                                ? CompletableFuture.completedFuture(null)
                                : handle.onExit();
            }
            return ended;
        }

        /*
         * Only this object collects its child, but a caller of the raw ShellManager.waitPid may
         * have done it already and the system may have given the id to a new process since, one
         * that another NativeShell waits for: the id is collected only while it still names the
         * process that the handle was taken for.
         */
        synchronized int collect() throws NativeShellException {
            if (!collected) {
                if (handle != null && !ProcessHandle.of(pid).map(handle::equals).orElse(false)) {
                    throw new NativeShellException(
                            "process " + pid + " was collected elsewhere");
                }
                code = ShellManager.waitPid(pid);
                collected = true;
            }
            return code;
        }

        /** For the clean-up of a forgotten program, which has nobody to report a failure to. */
        void collectQuietly() {
            try {
                collect();
            } catch (NativeShellException nobodyToTell) {
                // Already collected through ShellManager.waitPid: nothing is left behind either.
            }
        }

        synchronized void signal(boolean forcibly) {
            if (collected || handle == null) {
                return;
            }
            if (forcibly) {
                handle.destroyForcibly();
            } else {
                handle.destroy();
            }
        }
    }

    /*
     * The write end and the stream's buffer, apart from the NativeShell so that the clean-up of a
     * forgotten one can close it. A descriptor number is reused by the next open anywhere in the
     * process once it is closed, so the number is forgotten before the close, and sends and the
     * close hold this object's lock: nothing can reach a number that this pipe has given up.
     */
    private static final class Pipe {
        private final long pid;
        /** -1 once given up; written under the lock, read without it by fd() and toString(). */
        volatile long fd;

        private final byte[] buffer = new byte[BUFFER_SIZE];
        private int count;

        Pipe(long pid, long fd) {
            this.pid = pid;
            this.fd = fd;
        }

        private long open() throws IOException {
            long open = fd;
            if (open < 0) {
                throw new IOException("the input pipe of process " + pid + " is closed");
            }
            return open;
        }

        synchronized void write(int b) throws IOException {
            open();
            if (count == buffer.length) {
                send();
            }
            buffer[count++] = (byte) b;
        }

        synchronized void write(byte[] b, int off, int len) throws IOException {
            Objects.checkFromIndexSize(off, len, b.length);
            long open = open();
            if (len >= buffer.length) {
                // Copying would only split it: it goes out whole, after what is buffered.
                send();
                ShellManager.writeBytes(open, b, off, len);
                return;
            }
            if (len > buffer.length - count) {
                send();
            }
            System.arraycopy(b, off, buffer, count, len);
            count += len;
        }

        synchronized void flush() throws IOException {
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
                ShellManager.writeBytes(fd, buffer, 0, n);
            }
        }

        synchronized void close() throws IOException {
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
                ShellManager.close(open);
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
                ShellManager.close(open);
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
                pipe.write(b);
            } finally {
                Reference.reachabilityFence(NativeShell.this);
            }
        }

        @Override
        public void write(byte[] b, int off, int len) throws IOException {
            try {
                pipe.write(b, off, len);
            } finally {
                Reference.reachabilityFence(NativeShell.this);
            }
        }

        @Override
        public void flush() throws IOException {
            try {
                pipe.flush();
            } finally {
                Reference.reachabilityFence(NativeShell.this);
            }
        }

        @Override
        public void close() throws IOException {
            try {
                pipe.close();
            } finally {
                Reference.reachabilityFence(NativeShell.this);
            }
        }
    }
}
