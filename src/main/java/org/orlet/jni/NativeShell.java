package org.orlet.jni;

import java.io.IOException;
import java.io.OutputStream;
import java.util.Objects;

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
 * try (NativeShell pager = NativeShell.popen("/usr/bin/less", "-F")) {
 *     pager.getOutputStream().write(text.getBytes(StandardCharsets.UTF_8));
 * } // closes the pipe, then waits for less to end
 * }</pre>
 *
 * <p>Failures reach the caller as exceptions: a bad command as {@link IllegalArgumentException} or
 * {@link NullPointerException} before anything is started, a failed system call as {@link
 * NativeShellException} (launching, waiting) or {@link IOException} (writing, closing) carrying
 * the system's error text. A program that cannot be started in the child, a missing file for
 * instance, is not a failure of the launch: the child prints a message on standard error and
 * exits with code 1. The native code ends the process with an assertion message only when one of
 * its own invariants breaks (memory exhausted, the library's Java classes missing), never for
 * anything a caller of this class passes.
 *
 * <p>Instances are safe for use by several threads.
 */
public final class NativeShell implements AutoCloseable {
    private final long pid;
    /** The stream of a piped child, null for a child started by {@link #exec}. */
    private final InputPipe input;

    /** Guards collected and exitCode: whether waitPid has collected the child, and its result. */
    private final Object waitLock = new Object();

    private boolean collected;
    private int exitCode;

    /** A child that shares this process's standard streams; the library's exec builds it. */
    NativeShell(long pid) {
        this.pid = pid;
        this.input = null;
    }

    /** A child whose standard input is a pipe with write end {@code fd}; popen builds it. */
    NativeShell(long pid, long fd) {
        this.pid = pid;
        this.input = new InputPipe(fd);
    }

    /**
     * Starts a program that shares this process's standard input, output and error.
     *
     * @param command the program's path, then its arguments; the program receives all of them,
     *     the path included, as its argument list
     * @return the running program
     * @throws NullPointerException when {@code command} or one of its elements is null; nothing is
     *     started
     * @throws IllegalArgumentException when {@code command} is empty; nothing is started
     * @throws NativeShellException when no child process could be created, with the system's
     *     error text
     */
    public static NativeShell exec(String... command) throws NativeShellException {
        return ShellManager.exec(checked(command));
    }

    /**
     * Starts a program whose standard input is a new pipe, fed through {@link #getOutputStream()};
     * its standard output and error are this process's.
     *
     * @param command the program's path, then its arguments, as for {@link #exec}
     * @return the running program
     * @throws NullPointerException when {@code command} or one of its elements is null; nothing is
     *     started
     * @throws IllegalArgumentException when {@code command} is empty; nothing is started
     * @throws NativeShellException when the pipe or the child process could not be created, with
     *     the system's error text; no descriptor stays open then
     */
    public static NativeShell popen(String... command) throws NativeShellException {
        return ShellManager.popen(checked(command));
    }

    /*
     * The native launch treats an empty or holed array as a broken invariant and ends the process,
     * so it must never see one. It gets a copy: another thread could still change the caller's
     * array after the check.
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
        return copy;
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
     * Tells whether the program was started with an input pipe, that is by {@link #popen}.
     *
     * @return true for a piped program, whether or not its pipe is still open
     */
    public boolean hasInputPipe() {
        return input != null;
    }

    /**
     * Returns the descriptor of the input pipe's write end while it is open, for code that works
     * with {@link ShellManager}'s methods directly.
     *
     * @return the descriptor, or -1 for a program without an input pipe and once this object has
     *     closed it
     */
    public long fd() {
        return input == null ? -1 : input.writeEnd;
    }

    /**
     * Returns the stream that feeds the program's standard input, the same one on every call.
     *
     * <p>Its writes go to the pipe whole and in order and may block while the pipe is full, until
     * the program reads. A write that the system refuses throws {@link IOException} with the
     * system's error text; so does a write after the stream was closed, without touching the
     * descriptor it had. Closing it closes the write end, so that the program sees end of file;
     * closing it again does nothing. Writes and the close are serialised: a close waits for a
     * write in progress.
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
     * <p>The first call that succeeds collects the child; later calls, from any thread, return the
     * same code at once. Calls made at the same time wait for one another, so the child is waited
     * for by one of them only. A piped program that reads until end of file ends only after its
     * input is closed.
     *
     * @return the exit code, 0 to 255, or 1 when the program was ended by a signal or could not be
     *     started
     * @throws NativeShellException when waiting fails, with the system's error text (for instance
     *     when the child was already collected through {@link ShellManager#waitPid}); the child is
     *     then not marked as collected, and a later call tries again
     */
    public int waitFor() throws NativeShellException {
        synchronized (waitLock) {
            if (!collected) {
                exitCode = ShellManager.waitPid(pid);
                collected = true;
            }
            return exitCode;
        }
    }

    /**
     * Closes the input pipe if it is open, then waits for the program to end. Calling it again
     * does nothing more.
     *
     * <p>The program is waited for even when closing the pipe fails, so that no finished child is
     * left uncollected; the close's exception is thrown afterwards. A write in progress on another
     * thread finishes before the pipe is closed.
     *
     * @throws IOException when the system refuses to close the pipe, with its error text
     * @throws NativeShellException when waiting fails, as for {@link #waitFor()}
     */
    @Override
    public void close() throws IOException, NativeShellException {
        IOException closeFailure = null;
        if (input != null) {
            try {
                input.close();
            } catch (IOException e) {
                closeFailure = e;
            }
        }
        try {
            waitFor();
        } catch (NativeShellException e) {
            if (closeFailure != null) {
                e.addSuppressed(closeFailure);
            }
            throw e;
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
        if (input == null) {
            return "NativeShell[pid=" + pid + ", no input pipe]";
        }
        String state = input.writeEnd < 0 ? "closed" : "open";
        return "NativeShell[pid=" + pid + ", input " + state + "]";
    }

    /*
     * A descriptor number is reused by the next open anywhere in the process once it is closed,
     * so the number is forgotten before the close, and writes and the close hold one lock: no
     * write can reach a number that this object has given up.
     */
    private final class InputPipe extends OutputStream {
        /** -1 once closed; written under the lock, read without it by fd(). */
        private volatile long writeEnd;

        InputPipe(long writeEnd) {
            this.writeEnd = writeEnd;
        }

        private long open() throws IOException {
            long fd = writeEnd;
            if (fd < 0) {
                throw new IOException("the input pipe of process " + pid + " is closed");
            }
            return fd;
        }

        @Override
        public synchronized void write(int b) throws IOException {
            ShellManager.writeByte(open(), b);
        }

        @Override
        public synchronized void write(byte[] b, int off, int len) throws IOException {
            Objects.checkFromIndexSize(off, len, b.length);
            long fd = open();
            if (len > 0) {
                ShellManager.writeBytes(fd, b, off, len);
            }
        }

        /** Nothing is buffered on this side of the pipe, so there is nothing to flush. */
        @Override
        public void flush() {}

        @Override
        public synchronized void close() throws IOException {
            long fd = writeEnd;
            if (fd < 0) {
                return;
            }
            // Not retried after a failure: the descriptor may already be gone, its number reused.
            writeEnd = -1;
            ShellManager.close(fd);
        }
    }
}
