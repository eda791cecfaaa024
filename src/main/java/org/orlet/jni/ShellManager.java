// SPDX-License-Identifier: Apache-2.0
package org.orlet.jni;

import java.io.IOException;
import java.util.Optional;
import java.util.OptionalInt;

/**
 * The native methods of libtavin and the log methods that its native code calls.
 *
 * <p>Loading this class loads the {@code tavin} native library, checks that it is of this jar's
 * version and initialises it. Where the library comes from is described once, in the module's
 * description (<a href="../../../module-summary.html#loading">how the native library is
 * found</a>). When no copy loads (or the system property {@code org.orlet.jni.native} is {@code
 * false}) the class initialises all the same: its native methods then throw {@link
 * UnsatisfiedLinkError}, {@link #loadFailure()} gives the loader's error, which names the platform
 * and every place tried, and {@link NativeShell} runs programs through {@link ProcessBuilder}. That
 * failure is logged once, at debug level, to the {@code System.Logger} named {@code org.orlet.jni};
 * a load that succeeds logs nothing, and {@link #nativeLibrary()} tells which copy it loaded.
 *
 * <p>The native methods are the library's raw interface: they trust their arguments as documented
 * on each method, and a broken precondition that native code cannot refuse ends the process with a
 * located assertion message. {@link NativeShell} offers the checked API built on them.
 */
public final class ShellManager {
    /**
     * The logger, got at its first record: {@code System.getLogger} starts the logging system
     * (java.util.logging, unless another is installed), which would cost a program that only
     * starts a few children more than the rest of its first launch.
     */
    private static final class Log {
        static final System.Logger LOGGER = System.getLogger("org.orlet.jni");
    }

    /** Set to {@code false}, this system property keeps the native library from being loaded. */
    static final String NATIVE_PROPERTY = "org.orlet.jni.native";

    /** Why the library is not loaded; null when it is. */
    private static final UnsatisfiedLinkError LOAD_FAILURE;

    /** The copy loaded; null when none is. */
    private static final NativeLibrary LIBRARY;

    /*
     * A JVM without the library still has NativeShell, which then runs programs through
     * ProcessBuilder: the class must initialise either way, and the reason stays at hand for
     * whoever asks, since the JVM's own error for a native method names only the method.
     */
    static {
        UnsatisfiedLinkError failure = null;
        NativeLibrary library = null;
        if ("false".equals(System.getProperty(NATIVE_PROPERTY))) {
            failure = new UnsatisfiedLinkError(
                    "libtavin is not loaded: the system property " + NATIVE_PROPERTY + " is false");
        } else {
            try {
                library = LibraryLoader.load();
                init();
            } catch (UnsatisfiedLinkError e) {
                failure = e;
                library = null;
            } catch (RuntimeException | LinkageError | InternalError e) {
                // Whatever else the loader meets (the JDK's own classes failing to initialise in
                // a full descriptor table, say) is a load that did not happen, never a class that
                // cannot initialise: that would take the ProcessBuilder fallback with it, for
                // the JVM's life.
                failure =
                        new UnsatisfiedLinkError(
                                "libtavin "
                                        + BuildVersion.VERSION
                                        + " could not be loaded: the loader failed with "
                                        + e);
                failure.initCause(e);
                library = null;
            }
        }
        LOAD_FAILURE = failure;
        LIBRARY = library;
        if (failure != null && descriptorToSpare()) {
            // Once, and quietly: a program without the native part works all the same. The
            // message names every place tried; loadFailure() has the causes.
            Log.LOGGER.log(
                    System.Logger.Level.DEBUG,
                    "NativeShell runs programs through ProcessBuilder: " + failure.getMessage());
        }
    }

    /*
     * The JDK's logging reads its configuration and the security properties at its first use. In
     * a full descriptor table that set-up fails, and java.security.Security stays broken for the
     * JVM's life (every later use of it, ProcessBuilder's among them, is NoClassDefFoundError):
     * with no descriptor to spare the record is better left out. loadFailure() still tells.
     */
    private static boolean descriptorToSpare() {
        try {
            new java.io.RandomAccessFile("/dev/null", "r").close();
            return true;
        } catch (IOException e) {
            return false;
        }
    }

    private ShellManager() {}

    /** Stores the JVM handle that native logging needs. Safe to call again. */
    public static native void init();

    /**
     * The version of the loaded native library, which the loader compares with its own before any
     * other call.
     */
    static native String version();

    /**
     * Starts {@code cmdArgs[0]} (a path; {@code PATH} is not searched) with {@code cmdArgs} as its
     * arguments, sharing this process's standard streams.
     *
     * @param cmdArgs at least one element, none of them null: an empty array or a null element is
     *     a fault of the caller's, which aborts the JVM with a located assertion (the check and
     *     its place in the message) before anything starts; {@link NativeShell}'s factories
     *     refuse both with an exception instead
     * @return the started child
     * @throws NativeShellException when no child could be created, with the system's error text
     * @throws NullPointerException when {@code cmdArgs} is null
     */
    public static native NativeShell exec(String[] cmdArgs) throws NativeShellException;

    /**
     * As {@link #exec}, but the child's standard input is a new pipe whose write end the returned
     * {@link NativeShell} holds.
     *
     * @param cmdArgs at least one element, none of them null: an empty array or a null element is
     *     a fault of the caller's, which aborts the JVM with a located assertion (the check and
     *     its place in the message) before anything starts; {@link NativeShell}'s factories
     *     refuse both with an exception instead
     * @return the started child, with the pipe's write end
     * @throws NativeShellException when no pipe or child could be created, with the system's error
     *     text
     * @throws NullPointerException when {@code cmdArgs} is null
     */
    public static native NativeShell popen(String[] cmdArgs) throws NativeShellException;

    /**
     * Closes a descriptor.
     *
     * @param jfd the descriptor, as {@link NativeShell#fd()} gives it; its low 32 bits are
     *     taken, as the system's descriptors are ints
     * @throws IOException when the close is refused, with the system's error text
     */
    public static native void close(long jfd) throws IOException;

    /**
     * Waits for a child and returns its exit code. It is for the children of {@link #exec} and
     * {@link #popen}, which are their caller's to collect: a child of {@link NativeShell}'s own
     * launches is collected by the library as soon as it ends.
     *
     * @param pid the child's process id, as {@link NativeShell#pid()} gives it; its low 32 bits
     *     are taken, as the system's process ids are ints
     * @return the exit code, 0 to 255, or 1 when the child did not exit normally
     * @throws NativeShellException when waiting fails, for instance for a process that is not a
     *     child or was already collected
     */
    public static native int waitPid(long pid) throws NativeShellException;

    /**
     * Writes one byte to the descriptor.
     *
     * @param jfd the descriptor, as {@link NativeShell#fd()} gives it; its low 32 bits are
     *     taken, as the system's descriptors are ints
     * @param b the byte, in its low eight bits
     * @throws IOException when the write fails, with the system's error text
     */
    public static native void writeByte(long jfd, int b) throws IOException;

    /**
     * Writes {@code len} bytes of {@code bytes} from {@code offset} on, all of them and in order.
     * Nothing is written when {@code len} is 0 or negative.
     *
     * @param jfd the descriptor, as {@link NativeShell#fd()} gives it; its low 32 bits are
     *     taken, as the system's descriptors are ints
     * @param bytes the bytes to write from
     * @param offset the index of the first byte to write
     * @param len how many bytes to write
     * @throws NullPointerException when {@code bytes} is null
     * @throws ArrayIndexOutOfBoundsException when {@code len} is positive and the slice leaves the
     *     array; nothing is written then
     * @throws IOException when a write fails; the bytes written before it stay written
     */
    public static native void writeBytes(long jfd, byte[] bytes, int offset, int len)
            throws IOException;

    /**
     * Returns the column count of the terminal on standard output.
     *
     * @return the columns, 0 for a terminal whose size was never set, or -1 when standard output
     *     is not a terminal
     */
    public static native int getScreenWidth();

    /**
     * Returns the column count of the terminal on standard output, when there is one that knows
     * its width.
     *
     * @return the columns; empty when standard output is not a terminal or the terminal reports 0
     *     columns (a pseudo-terminal whose size was never set), so that the caller picks its own
     *     default
     */
    public static OptionalInt terminalWidth() {
        return Launcher.CHOSEN.terminalWidth();
    }

    /**
     * Tells why the native library is not loaded, for a JVM whose {@link NativeShell} runs
     * programs through {@link ProcessBuilder}. The native methods of this class then throw the
     * JVM's own {@link UnsatisfiedLinkError}, which names only the method; this is the loader's,
     * which names every place tried, or the system property that turned the library off.
     *
     * @return the loader's error; empty when the library is loaded
     */
    public static Optional<UnsatisfiedLinkError> loadFailure() {
        return Optional.ofNullable(LOAD_FAILURE);
    }

    /**
     * Tells which copy of the native library this class loader's classes use: its version, where
     * it came from (the jar, the system property {@code org.orlet.jni.library}, or an installed
     * copy on {@code java.library.path}) and the file the JVM loaded.
     *
     * @return the loaded library; empty when none is loaded ({@link #loadFailure()} tells why)
     */
    public static Optional<NativeLibrary> nativeLibrary() {
        return Optional.ofNullable(LIBRARY);
    }

    /** Whether the native library is loaded and initialised. */
    static boolean loaded() {
        return LOAD_FAILURE == null;
    }

    /** Standard input is a new pipe whose write end comes back in ids[2]. */
    static final int LAUNCH_PIPED = 1;

    /**
     * A child that cannot change to the directory or execute the program makes {@link #launch}
     * throw NativeShellException with the system's text (the child is already collected, nothing
     * is left open), and every EINTR in the launch is retried. Without it the child writes the
     * "Failed to launch" message and exits with 1, as the raw exec and popen do.
     */
    static final int LAUNCH_REPORT = 2;

    /**
     * The program leads a session of its own on the terminal {@link #launch} is given (a
     * pseudo-terminal's slave end), as its controlling terminal and as descriptors 0, 1 and 2.
     * Not with {@link #LAUNCH_PIPED}.
     */
    static final int LAUNCH_TERMINAL = 4;

    /** The program leads a new process group of its own. */
    static final int LAUNCH_GROUP = 8;

    /** The program leads a new session of its own, without a controlling terminal. */
    static final int LAUNCH_SESSION = 16;

    /**
     * With {@link #LAUNCH_GROUP}: the program's group becomes the foreground group of the
     * terminal {@link #launch} is given, this JVM's controlling one, before the program runs.
     */
    static final int LAUNCH_FOREGROUND = 32;

    /** What ids[3] names when {@link #launch} throws: a step in this process failed. */
    static final int FAILED_IN_HOST = 0;
    /** What ids[3] names when {@link #launch} throws: the child could not enter the directory. */
    static final int FAILED_DIRECTORY = 1;
    /** What ids[3] names when {@link #launch} throws: the child could not execute the program. */
    static final int FAILED_PROGRAM = 2;

    /**
     * Starts a program for NativeShell. {@code command} holds {@code argCount} strings, the path
     * first, each ended by a zero byte; {@code directory} null (this JVM's working directory) or
     * one such string; {@code environment} null (this JVM's environment at the launch) or {@code
     * envCount} "NAME=value" strings (0 for an empty environment): all encoded as the JDK encodes
     * a program's arguments; {@code terminal} the slave end the program starts on with {@link
     * #LAUNCH_TERMINAL}, else not read. Fills {@code ids} (length 4) with the child's id, its
     * close-on-exec
     * pidfd (-1 when none can be had: the child is then followed by its id) and the write end of
     * its input pipe (-1 without one); when it throws, ids[3] tells which step failed ({@link
     * #FAILED_IN_HOST}, {@link #FAILED_DIRECTORY}, {@link #FAILED_PROGRAM}).
     */
    static native void launch(
            byte[] command,
            int argCount,
            byte[] directory,
            byte[] environment,
            int envCount,
            int flags,
            long terminal,
            long[] ids)
            throws NativeShellException;

    /**
     * As {@link #writeBytes}, but a write interrupted by a signal is retried until every byte is
     * written.
     */
    static native void writeAll(long jfd, byte[] bytes, int offset, int len) throws IOException;

    /*
     * The primitives NativeShell follows its children with, which retry a call that a signal
     * interrupts. A child is named by its id and, where the kernel has them, by its pidfd (-1 for
     * none), which names that process alone even after its id has gone to another.
     */

    /** Whether the child has ended, without collecting it; {@code block} waits for the end. */
    static native boolean hasExited(long pid, long pidfd, boolean block)
            throws NativeShellException;

    /** Collects the child: its exit code, 0 to 255, or 256 plus the killing signal's number. */
    static native int collect(long pid, long pidfd) throws NativeShellException;

    /** Sends {@code signal} to the child, through its pidfd when it has one. */
    static native void signal(long pid, long pidfd, int signal) throws NativeShellException;

    /**
     * The platform's number of the signal that {@code kill -l} names {@code name} ("TERM",
     * "USR1", "RTMIN+3"), without the SIG prefix; -1 for a name it does not have.
     */
    static native int signalNumber(String name);

    /** Sends {@code signal} to every process of the process group {@code pgid}. */
    static native void signalGroup(long pgid, int signal) throws NativeShellException;

    /**
     * Makes {@code pgid} (0 for this JVM's group) the foreground group of the terminal {@code
     * fd}, this JVM's controlling one, from a background group too.
     */
    static native void terminalForeground(long fd, long pgid) throws NativeShellException;

    /** Whether this JVM's group is the foreground group of the terminal {@code fd}. */
    static native boolean isForeground(long fd) throws NativeShellException;

    /*
     * The terminal's signals, for NativeTerminal.handle: a pipe their numbers come through,
     * catching one, taking the next, and stopping as the signal would have.
     */

    /** The read end of the pipe the caught signals' numbers come through, the same every time. */
    static native long signalPipe() throws NativeShellException;

    /** Starts or stops catching one of WINCH, CONT, TSTP, TTIN and TTOU. */
    static native void signalCatch(int signal, boolean catching) throws NativeShellException;

    /** Blocks until a caught signal comes, and returns its number. */
    static native int signalNext(long fd) throws NativeShellException;

    /** Makes the reader's {@link #signalNext} return 0, the number of no signal. */
    static native void signalWake() throws NativeShellException;

    /** Stops this JVM as TSTP, TTIN or TTOU would have without the handler; returns at CONT. */
    static native void signalStop(int signal) throws NativeShellException;

    /** A new descriptor that watches pidfds for their processes' ends. */
    static native long watcherOpen() throws NativeShellException;

    /** Has {@code watcher} report {@code token} once, when the pidfd's process ends. */
    static native void watch(long watcher, long pidfd, long token) throws NativeShellException;

    /** Waits at most {@code millis} for the pidfd's process to end; tells whether it has. */
    static native boolean endedWithin(long pidfd, int millis) throws NativeShellException;

    /** Blocks until watched processes end; stores their tokens and returns their number. */
    static native int ready(long watcher, long[] tokens) throws NativeShellException;

    /**
     * Makes the wait of {@link #ready} on {@code watcher}, or the next one, return the token 0;
     * returns the descriptor that does it, to be closed with {@link #close} once that has returned.
     */
    static native long wake(long watcher) throws NativeShellException;

    /**
     * Entering or leaving a run in the foreground: while one or more run, SIGINT and SIGQUIT reach
     * a handler that does nothing instead of this JVM's; the last leave puts its handling back.
     */
    static native void foreground(boolean entering) throws NativeShellException;

    /*
     * The terminal primitives NativeTerminal is built on. A mode travels as four flag words
     * (input, output, control, local), the platform's NCCS control characters and the input and
     * output speeds; every call is retried after EINTR.
     */

    /** Standard input when it is a terminal (0), else a new close-on-exec /dev/tty descriptor. */
    static native long terminalOpen() throws NativeShellException;

    /** Whether the descriptor is a terminal. */
    static native boolean isTerminal(long fd);

    /** Reads the terminal's mode into arrays of 4 flag words, NCCS characters and 2 speeds. */
    static native void getMode(long fd, long[] flags, byte[] chars, int[] speeds)
            throws NativeShellException;

    /** Sets the terminal's mode: {@code when} 0 at once, 1 once output drained, 2 also flushed. */
    static native void setMode(long fd, int when, long[] flags, byte[] chars, int[] speeds)
            throws NativeShellException;

    /** Stores the terminal's rows and columns, in that order. */
    static native void getSize(long fd, int[] rowsColumns) throws NativeShellException;

    /*
     * The pseudo-terminals a program starts on. A read that blocks for as long as the program is
     * silent is ended from another thread through a pipe made with the pair, whose write end
     * that thread closes.
     */

    /**
     * Opens a pseudo-terminal of that size (each 1 to 65535) and the pipe that ends its reads:
     * {@code fds} (length 5) gets the master, the slave, the pipe's read end and its write end,
     * all close-on-exec, then 1 where the slave is to be kept until the program has ended (the
     * system would drop what the master holds at the last slave's close), else 0; nothing stays
     * open when it throws.
     */
    static native void terminalCreate(int columns, int rows, long[] fds)
            throws NativeShellException;

    /** Sets a terminal's size, each 1 to 65535; its foreground group gets SIGWINCH. */
    static native void terminalResize(long fd, int columns, int rows) throws NativeShellException;

    /**
     * Reads what the program wrote from the master end {@code fd}, blocking until there is some
     * when {@code wait}: the number of bytes; -1 at the end (every slave closed and everything
     * before read) and as soon as {@code wake} hangs up; {@link #TERMINAL_LOOK_AGAIN} when
     * {@code wake} had a byte, which the call took, or without {@code wait} when nothing was
     * there.
     */
    static native int terminalRead(
            long fd, long wake, byte[] bytes, int offset, int len, boolean wait)
            throws IOException;

    /** What {@link #terminalRead} gives when there is nothing to read yet, or a sign to see. */
    static final int TERMINAL_LOOK_AGAIN = -2;

    /**
     * The platform's termios values in the order of NativeTerminal's Flag and ControlChar, -1
     * for a name it lacks, then NCCS; stored when {@code values} has exactly their number, which
     * it returns.
     */
    static native int termiosConstants(long[] values);

    /** Maps a {@link #getScreenWidth()} result to {@link #terminalWidth()}'s. */
    static OptionalInt widthOf(int columns) {
        return columns > 0 ? OptionalInt.of(columns) : OptionalInt.empty();
    }

    /**
     * Native log entry at debug level, to the {@code System.Logger} named {@code org.orlet.jni}.
     *
     * @param message the formatted message
     */
    public static void debug(String message) {
        Log.LOGGER.log(System.Logger.Level.DEBUG, message);
    }

    /**
     * Native log entry at info level, to the {@code System.Logger} named {@code org.orlet.jni}.
     *
     * @param message the formatted message
     */
    public static void info(String message) {
        Log.LOGGER.log(System.Logger.Level.INFO, message);
    }

    /**
     * Native log entry at warning level, to the {@code System.Logger} named {@code org.orlet.jni}.
     *
     * @param message the formatted message
     */
    public static void warn(String message) {
        Log.LOGGER.log(System.Logger.Level.WARNING, message);
    }

    /**
     * Native log entry at error level, to the {@code System.Logger} named {@code org.orlet.jni}.
     *
     * @param message the formatted message
     */
    public static void error(String message) {
        Log.LOGGER.log(System.Logger.Level.ERROR, message);
    }

    /**
     * Native log entry for a fatal message, logged at error level; native code aborts after it.
     *
     * @param message the formatted message
     */
    public static void fatal(String message) {
        Log.LOGGER.log(System.Logger.Level.ERROR, message);
    }
}
