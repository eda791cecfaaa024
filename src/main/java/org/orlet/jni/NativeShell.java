// SPDX-License-Identifier: Apache-2.0
package org.orlet.jni;

import java.io.IOException;
import java.io.InputStream;
import java.io.InterruptedIOException;
import java.io.OutputStream;
import java.io.UncheckedIOException;
import java.lang.ref.Cleaner;
import java.lang.ref.Reference;
import java.lang.ref.WeakReference;
import java.util.Locale;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.CompletionException;
import java.util.concurrent.ExecutionException;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.TimeoutException;

/**
 * A program started by libtavin, in the manner of {@link Process}: its process id, the write end
 * of its input pipe for a piped program, and its exit code.
 *
 * <p>Describe the program with a {@link Launch} (its command, directory, environment, whether its
 * input is a pipe and whether it takes over the terminal) and start it with {@link #start}, or
 * start it and wait for it with {@link #run}. The short forms cover the common cases: {@link
 * #exec} (the program shares this process's standard input, output and error), {@link #popen}
 * (its standard input is a pipe that {@link #getOutputStream()} writes into), {@link
 * #runInForeground} and {@link #popenInForeground} (it takes over the terminal). The command's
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
 * <p>A program started on a pseudo-terminal of its own ({@link Launch#pseudoTerminal}) believes
 * it runs on a terminal: {@link #getInputStream()} reads what it prints, {@link
 * #getOutputStream()} types into it, {@link #resize} changes its size, and {@link #close()} hangs
 * it up.
 *
 * <p>Waiting is interruptible and can be timed ({@link #waitFor()}, {@link #waitFor(long,
 * TimeUnit)}, {@link #onExit()}); the child is collected once, and every way reports that one
 * exit code: 0 to 255 for a program that exited, 128 + n for one ended by signal n (143 after
 * {@link #destroy()}, 137 after {@link #destroyForcibly()}), as {@link Process} reports it; the
 * raw {@link ShellManager#waitPid} gives 1 there. The child is followed through the kernel,
 * never through {@code /proc}, so hardened hosts ({@code /proc} mounted {@code hidepid=2}, or
 * missing) and setuid programs behave alike: where the kernel has pidfds (Linux 5.3 and later)
 * the launch takes one, which names this child alone, and one daemon thread watches the ends of
 * all of them; elsewhere a thread per running child watches it by its id, which the system cannot
 * give to another process before this object has collected the child. Either way nothing is
 * waited for, signalled or collected once the child has been collected.
 *
 * <p>A child started here is collected as soon as it ends, as {@link ProcessBuilder}'s are,
 * whether or not anything still holds its {@code NativeShell} or waits for it: neither its zombie
 * nor its pidfd outlasts it, and the object keeps the exit code for the waits above. The id may go
 * to another process from then on, which nothing of this object reaches. These children are the
 * library's: a {@link ShellManager#waitPid} for one races that collection and fails with ECHILD
 * when it loses. A program whose {@code NativeShell} becomes unreachable without {@link #close()}
 * has its pipe closed as well (bytes still buffered in its stream are dropped), so that a program
 * reading until end of file ends. An object built by {@link ShellManager}'s raw {@code exec} and
 * {@code popen} is followed neither way: their caller owns the descriptor and the child, hands
 * them to {@link ShellManager}'s methods itself and collects the child with {@link
 * ShellManager#waitPid}; its methods here follow the child by its id alone, and only they
 * collect it.
 *
 * <p>Failures reach the caller as exceptions: a bad command or environment as {@link
 * IllegalArgumentException} or {@link NullPointerException} before anything is started, a failed
 * system call as {@link NativeShellException} (launching, waiting) or plain {@link IOException}
 * (writing, closing) carrying the system's error text. A program that cannot be executed, or a
 * directory that cannot be entered, fails the start with a {@link NativeShellException} that
 * names the program, the directory where one was given, and the system's text: {@code Cannot run
 * program "/usr/bin/gti" (in directory "/src/repo"): No such file or directory}, or {@code ...:
 * cannot enter the directory: Permission denied}; no child and no descriptor is left then. A
 * signal that interrupts a system call of the library's (a handler installed without {@code
 * SA_RESTART} by a native library of the embedding program) interrupts nothing here: the stream,
 * the waits and the launch go on as {@link Process}'s do. The native code ends the process with
 * an assertion message only when one of its own invariants breaks (memory exhausted, the
 * library's Java classes missing), never for anything a caller of this class passes.
 *
 * <p><b>Without the native library</b> (no copy loads on this platform, or the system property
 * {@code org.orlet.jni.native} is {@code false}; {@link #isNative()} tells, {@link
 * ShellManager#loadFailure()} says why) this class starts programs through {@link
 * ProcessBuilder}, with the same waits, exit codes and exceptions, and these differences: the
 * program receives the descriptors, and the launch costs the time, that the JDK gives it; {@link
 * #fd()} is -1; a foreground program does not keep SIGINT and SIGQUIT from this JVM; the raw
 * methods of {@link ShellManager} throw {@link UnsatisfiedLinkError} and {@link
 * ShellManager#terminalWidth()} is empty.
 *
 * <p>Instances are safe for use by several threads.
 */
public final class NativeShell implements AutoCloseable {
    /** The size of the stream's buffer, that of the stream {@link Process} hands out. */
    static final int BUFFER_SIZE = 8192;

    /** How many looks a wait takes itself before it leaves the child's end to the watcher. */
    private static final int SETTLE_LOOKS = 20;

    private final long pid;
    private final ChildExit exit;
    /** The input pipe of a piped child, null for a program without one. */
    private final InputPipe sink;
    /** The stream over {@link #sink}; it holds this object, so a stream in use keeps it alive. */
    private final OutputStream input;
    /** The pseudo-terminal of a program started on one, else null. */
    private final PseudoTerminal terminal;
    /** Its streams, which hold this object as {@link #input} does. */
    private final InputStream terminalOutput;
    private final OutputStream terminalKeys;

    /** A child that shares this process's standard streams; the library's raw exec builds it. */
    NativeShell(long pid) {
        this(pid, new KernelExit(pid), null);
    }

    /** A child whose standard input is a pipe, write end {@code fd}; the raw popen builds it. */
    NativeShell(long pid, long fd) {
        this(pid, new KernelExit(pid), InputPipe.ofDescriptor(pid, fd));
    }

    /*
     * Also the second face of a forgotten program, handed to its onExit() futures: nobody holds
     * the first any more, so nobody can tell the two apart.
     */
    NativeShell(long pid, ChildExit exit, InputPipe sink) {
        this(pid, exit, sink, null);
    }

    NativeShell(long pid, ChildExit exit, InputPipe sink, PseudoTerminal terminal) {
        this.pid = pid;
        this.exit = exit;
        this.sink = sink;
        this.input = sink == null ? null : new Input();
        this.terminal = terminal;
        this.terminalOutput = terminal == null ? null : new TerminalOutput();
        this.terminalKeys = terminal == null ? null : new TerminalKeys();
    }

    /**
     * Tells whether programs are started by the native library, or else through {@link
     * ProcessBuilder} (see the class description for the differences).
     *
     * @return true when the native library is loaded
     */
    public static boolean isNative() {
        return Launcher.CHOSEN.isNative();
    }

    /**
     * Starts the program that {@code launch} describes. The description is read now: later
     * changes to it reach only later starts.
     *
     * <p>A program that takes over the terminal ({@link Launch#foreground(boolean)}) keeps SIGINT
     * and SIGQUIT from this JVM until it is collected, or until {@link #close()} returns or throws,
     * as {@link #popenInForeground} describes.
     *
     * @param launch the program and its settings
     * @return the running program
     * @throws NullPointerException when {@code launch}, an element of its command, or a name or
     *     value of its environment is null; nothing is started
     * @throws IllegalArgumentException when the command is empty, its program path is the empty
     *     string, a string holds the NUL character, or an environment variable's name is empty or
     *     holds {@code '='}; nothing is started
     * @throws NativeShellException when the program cannot be executed or the directory cannot be
     *     entered (the message names both, with the system's text), when the pipe or the child
     *     could not be created, or when the signals' handling could not be changed, with the
     *     system's error text; nothing is left behind then
     */
    public static NativeShell start(Launch launch) throws NativeShellException {
        return Launcher.CHOSEN.start(launch.plan());
    }

    /**
     * Starts the program that {@code launch} describes, waits for it and returns its exit code,
     * in the manner of {@code system(3)} when the description puts it in the foreground. A piped
     * program's input ends at once: it reads end of file.
     *
     * @param launch the program and its settings
     * @return the exit code, as {@link #waitFor()} gives it: 130 for a program ended by Ctrl-C
     * @throws NullPointerException as {@link #start} throws it
     * @throws IllegalArgumentException as {@link #start} throws it
     * @throws NativeShellException as {@link #start} throws it
     * @throws InterruptedException when the thread is interrupted while waiting: the program is
     *     then asked to end (SIGTERM), the JVM's handling of the signals comes back at once, and
     *     the child is collected as soon as it ends
     * @throws IOException as {@link #waitFor()} throws it
     */
    public static int run(Launch launch) throws IOException, InterruptedException {
        NativeShell program = start(launch);
        boolean ended = false;
        try {
            if (program.input != null) {
                program.input.close();
            }
            int code = program.waitFor();
            ended = true;
            return code;
        } finally {
            if (!ended) {
                // Asked to end; it is collected when it ends, as every child of the launchers is.
                program.destroy();
                program.exit.giveBackSignals();
            }
        }
    }

    /**
     * Starts a program that shares this process's standard input, output and error: {@code
     * start(new Launch(command))}.
     *
     * @param command the program's path, then its arguments; the program receives all of them,
     *     the path included, as its argument list
     * @return the running program
     * @throws NullPointerException when {@code command} or one of its elements is null; nothing is
     *     started
     * @throws IllegalArgumentException when {@code command} is empty or its program path is the
     *     empty string; nothing is started
     * @throws NativeShellException as {@link #start} throws it
     */
    public static NativeShell exec(String... command) throws NativeShellException {
        return Launcher.CHOSEN.start(Launch.Plan.ofCommand(command, false, false));
    }

    /**
     * Starts a program whose standard input is a new pipe, fed through {@link #getOutputStream()};
     * its standard output and error are this process's: {@code start(new
     * Launch(command).piped(true))}.
     *
     * @param command the program's path, then its arguments, as for {@link #exec}
     * @return the running program
     * @throws NullPointerException when {@code command} or one of its elements is null; nothing is
     *     started
     * @throws IllegalArgumentException when {@code command} is empty or its program path is the
     *     empty string; nothing is started
     * @throws NativeShellException as {@link #start} throws it; no descriptor stays open then
     */
    public static NativeShell popen(String... command) throws NativeShellException {
        return Launcher.CHOSEN.start(Launch.Plan.ofCommand(command, true, false));
    }

    /**
     * Starts a program that reads from a new pipe, as {@link #popen} does, and takes over the
     * terminal while this process feeds it (a pager): {@code start(new
     * Launch(command).piped(true).foreground(true))}. Until the program is collected, or until
     * {@link #close()} returns or throws, SIGINT and SIGQUIT (Ctrl-C and Ctrl-\ at the terminal)
     * reach the program and do not end or dump this JVM, through the handler that {@link
     * #runInForeground} uses and shares with it. The JVM's own handling comes back once: at the
     * collection, which follows the program's end at once whether or not anything waits for it,
     * or at the end of {@link #close()} even when its wait was interrupted. A {@link #waitFor()}
     * that is interrupted keeps the signals held: the program still runs and has the terminal.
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
     * @throws NativeShellException as {@link #start} throws it; the JVM's handling is back by then
     */
    public static NativeShell popenInForeground(String... command) throws NativeShellException {
        return Launcher.CHOSEN.start(Launch.Plan.ofCommand(command, true, true));
    }

    /**
     * Runs a program that takes over the terminal (an editor, a pager, a shell), waits for it and
     * returns its exit code, in the manner of {@code system(3)}: {@code run(new
     * Launch(command).foreground(true))}. It shares this process's standard streams, and while it
     * runs, SIGINT and SIGQUIT (Ctrl-C and Ctrl-\ at the terminal) reach the program and do not
     * end or dump this JVM: a handler that does nothing takes them here, where an ignored signal
     * would be inherited by any program started meanwhile; a signal that this JVM ignores stays
     * ignored, for the program too. The JVM's own handling of both comes back when the call
     * returns or throws; calls on several threads at once share the handler, and the last to
     * return puts the JVM's back.
     *
     * @param command the program's path, then its arguments, as for {@link #exec}
     * @return the exit code, as {@link #waitFor()} gives it: 130 for a program ended by Ctrl-C
     * @throws NullPointerException when {@code command} or one of its elements is null; nothing is
     *     started
     * @throws IllegalArgumentException when {@code command} is empty or its program path is the
     *     empty string; nothing is started
     * @throws NativeShellException as {@link #start} throws it
     * @throws InterruptedException when the thread is interrupted while waiting: the program is
     *     then asked to end (SIGTERM), the JVM's handling of the signals comes back at once, and
     *     the child is collected as soon as it ends
     * @throws IOException as {@link #waitFor()} throws it
     */
    public static int runInForeground(String... command) throws IOException, InterruptedException {
        return run(new Launch(command).foreground(true));
    }

    /** One cleaner thread for all forgotten pipes, started with the first of them. */
    private static final class Forgotten {
        static final Cleaner CLEANER = Cleaner.create();
    }

    /*
     * A program of the launchers', which leaves nothing behind once it is forgotten. Its child
     * needs no clean-up: the launchers collect every child when it ends (the watchers here, the
     * JDK's reaper there), whoever holds the object. What is left is the pipe, which a program
     * may read until end of file, so that a forgotten one would otherwise run for ever; as a
     * forgotten Process's, it is closed once the object is unreachable.
     */
    static NativeShell cleanedWhenForgotten(NativeShell shell) {
        if (shell.sink != null) {
            Forgotten.CLEANER.register(shell, shell.sink::abandon);
        }
        if (shell.terminal != null) {
            // A forgotten terminal is hung up, as a terminal emulator's window closed: its
            // program gets SIGHUP, and the master does not outlive the object.
            PseudoTerminal terminal = shell.terminal;
            Forgotten.CLEANER.register(shell, () -> hangUpQuietly(terminal));
        }
        return shell;
    }

    private static void hangUpQuietly(PseudoTerminal terminal) {
        try {
            terminal.hangUp();
        } catch (IOException e) {
            // Nobody is left to tell.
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
     *     or a first call after the child was collected (for a child started here, once it has
     *     ended), when the id may name another process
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
     * <p>For a program on a pseudo-terminal ({@link Launch#pseudoTerminal}) it is what the program
     * reads from its terminal, sent at once without a buffer: keys as typed, control characters
     * included (in the default mode Ctrl-C, byte 3, is SIGINT to the terminal's foreground group,
     * Ctrl-D, byte 4, end of file to a reader of lines). Closing it writes the terminal's
     * end-of-file character and leaves the terminal as it is; a write after that, or after {@link
     * #close()}, throws {@link IOException}.
     *
     * @return the stream into the program's input pipe, or into its pseudo-terminal
     * @throws IllegalStateException when the program was started by {@link #exec}, without a pipe
     *     or a pseudo-terminal
     */
    public OutputStream getOutputStream() {
        if (terminalKeys != null) {
            return terminalKeys;
        }
        if (input == null) {
            throw new IllegalStateException(
                    "process " + pid + " was started without an input pipe");
        }
        return input;
    }

    /**
     * Returns what a program started on a pseudo-terminal ({@link Launch#pseudoTerminal}) writes
     * there, the same stream on every call: its standard output and error as it prints them, and
     * the echo of what it is typed, with the terminal's line endings ({@code "\r\n"} in the
     * default mode).
     *
     * <p>Nothing the program writes before it ends is lost: once it and every program it started
     * on the terminal have ended, the stream gives every byte they wrote, however late it is read,
     * and then end of file; a read blocks until there is some or that end. After {@link #close()}
     * it gives end of file at once, a read in progress included. Reads from several threads are
     * not ordered with one another. Closing the stream does nothing: {@link #close()} hangs the
     * terminal up.
     *
     * @return the stream of the program's output
     * @throws IllegalStateException when the program was not started on a pseudo-terminal
     */
    public InputStream getInputStream() {
        if (terminalOutput == null) {
            throw new IllegalStateException(
                    "process " + pid + " was started without a pseudo-terminal");
        }
        return terminalOutput;
    }

    /**
     * Sets the size of the program's pseudo-terminal, as a terminal emulator does when its window
     * changes: the kernel then sends SIGWINCH to the terminal's foreground process group.
     *
     * @param columns the new width, 1 to 65535
     * @param rows the new height, 1 to 65535
     * @throws IllegalArgumentException when a side is not in 1 to 65535
     * @throws IllegalStateException when the program was not started on a pseudo-terminal
     * @throws NativeShellException when the terminal was hung up ({@link #close()}), or with the
     *     system's text when it refuses the size
     */
    public void resize(int columns, int rows) throws NativeShellException {
        if (terminal == null) {
            throw new IllegalStateException(
                    "process " + pid + " was started without a pseudo-terminal");
        }
        terminal.resize(columns, rows);
    }

    /**
     * Waits until the program has ended and returns its exit code.
     *
     * <p>The child is collected once: a child started here as soon as it ends, an object of the
     * raw {@link ShellManager#exec} or {@link ShellManager#popen} by the first of this method,
     * {@link #waitFor(long, TimeUnit)}, {@link #onExit()}, {@link #exitValue()} and {@link
     * #close()} to see it ended. All of them, from any thread, then give the same code. A piped
     * program that reads until end of file ends only after its input is closed.
     *
     * @return the exit code, 0 to 255 (1 for a program of the raw {@link ShellManager#exec} or
     *     {@link ShellManager#popen} that could not be started), or 128 + n when it was ended by
     *     signal n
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
            long pid, ChildExit exit, InputPipe sink, WeakReference<NativeShell> self) {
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
     * Sends the program a signal by the name {@code kill -l} gives it: "TERM", "HUP", "USR1",
     * "WINCH", "STOP", "CONT", "RTMIN+1" and the like, in either case, with or without the SIG
     * prefix. The number is this platform's (USR1 is 10 on Linux and 30 on macOS). Where the
     * kernel has pidfds the signal goes through the program's, so it can reach no other process;
     * elsewhere to its id, which no other process can have before the program is collected. Does
     * nothing once the program has been collected. A stopped program still runs: {@link
     * #isAlive()} stays true, and "CONT" lets it go on.
     *
     * <p>Without the native library only "TERM" and "KILL" can be sent, as {@link #destroy()} and
     * {@link #destroyForcibly()} send them; any other name throws {@link NativeShellException}.
     *
     * @param name the signal's name
     * @throws NullPointerException when {@code name} is null
     * @throws IllegalArgumentException when this platform has no signal of that name
     * @throws NativeShellException when the system refuses to send it (a program that became
     *     another user's), with the system's text, or without the native library as above
     */
    public void signal(String name) throws NativeShellException {
        exit.send(kernelName(name), false);
    }

    /**
     * Sends a signal, named as for {@link #signal}, to the program's process group: the program
     * and every program it started that stayed in its group (a shell's jobs, a build's
     * compilers), the descendants that left it excepted. The program leads a group of its own
     * when it was started with {@link Launch#processGroup(boolean)}, {@link
     * Launch#session(boolean)} or on a {@link Launch#pseudoTerminal pseudo-terminal}. Does nothing
     * once the program has been collected: the group's id may name another group then.
     *
     * @param name the signal's name
     * @throws NullPointerException when {@code name} is null
     * @throws IllegalStateException when the program does not lead a process group of its own:
     *     its group is this JVM's
     * @throws IllegalArgumentException when this platform has no signal of that name
     * @throws NativeShellException when the system refuses to send it, with the system's text
     */
    public void signalGroup(String name) throws NativeShellException {
        String kernelName = kernelName(name);
        if (!exit.leadsGroup()) {
            throw new IllegalStateException(
                    "process " + pid + " does not lead a process group of its own: its group is"
                            + " this JVM's");
        }
        exit.send(kernelName, true);
    }

    /* The name as kill -l gives it: upper case, without the SIG prefix. */
    private static String kernelName(String name) {
        String upper = name.toUpperCase(Locale.ROOT);
        return upper.startsWith("SIG") && upper.length() > 3 ? upper.substring(3) : upper;
    }

    /**
     * Closes the input stream if it is open (sending what it buffers), then waits for the program
     * to end and collects it. Once that has succeeded, calling it again does nothing more. A
     * program on a pseudo-terminal has its terminal hung up first, as when a terminal window
     * closes: its session gets SIGHUP, and {@link #getInputStream()} gives end of file from then
     * on; one that ignores SIGHUP keeps this waiting until it ends ({@link #destroy()} ends it).
     * When it returns, the terminal's descriptors are closed, a read in progress on another thread
     * having ended.
     *
     * <p>The program is waited for even when sending or closing fails, so that no finished child
     * is left uncollected; that failure is thrown afterwards. A write in progress on another
     * thread finishes before the pipe is closed.
     *
     * <p>An interrupt ends the wait, as it ends {@link #waitFor()}, but {@code close()} reports it
     * as an {@link InterruptedIOException} (so that try-with-resources needs no handler for {@link
     * InterruptedException}) and sets the thread's interrupt status again. The pipe is closed by
     * then; the child is collected when it ends all the same, its code kept for a later {@link
     * #waitFor()} or {@code close()} (that of an object of the raw {@code exec} or {@code popen}
     * is left to them).
     *
     * @throws IOException when the buffered bytes could not be sent or the system refuses to close
     *     the pipe, with its error text
     * @throws NativeShellException when collecting the child fails, as for {@link #waitFor()}
     * @throws InterruptedIOException when the thread is interrupted while waiting
     */
    @Override
    public void close() throws IOException {
        IOException closeFailure = null;
        if (terminal != null) {
            try {
                terminal.hangUp();
            } catch (IOException e) {
                closeFailure = e;
            }
        }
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
        if (terminal != null && waitFailure == null) {
            // A read on another thread, woken by the hang-up, may still be on its way out: the
            // terminal's descriptors are closed when close() returns.
            terminal.awaitReleased();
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
        if (terminal != null) {
            return "NativeShell[pid=" + pid + ", on a pseudo-terminal]";
        }
        if (sink == null) {
            return "NativeShell[pid=" + pid + ", no input pipe]";
        }
        String state = sink.isOpen() ? "open" : "closed";
        return "NativeShell[pid=" + pid + ", input " + state + "]";
    }

    /* The terminal's streams, which keep this object reachable as Input does. */
    private final class TerminalOutput extends InputStream {
        @Override
        public int read() throws IOException {
            try {
                return terminal.output().read();
            } finally {
                Reference.reachabilityFence(NativeShell.this);
            }
        }

        @Override
        public int read(byte[] b, int off, int len) throws IOException {
            try {
                return terminal.output().read(b, off, len);
            } finally {
                Reference.reachabilityFence(NativeShell.this);
            }
        }
    }

    private final class TerminalKeys extends OutputStream {
        @Override
        public void write(int b) throws IOException {
            try {
                terminal.keys().write(b);
            } finally {
                Reference.reachabilityFence(NativeShell.this);
            }
        }

        @Override
        public void write(byte[] b, int off, int len) throws IOException {
            try {
                terminal.keys().write(b, off, len);
            } finally {
                Reference.reachabilityFence(NativeShell.this);
            }
        }

        @Override
        public void close() throws IOException {
            try {
                terminal.keys().close();
            } finally {
                Reference.reachabilityFence(NativeShell.this);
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
