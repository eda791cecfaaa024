// SPDX-License-Identifier: Apache-2.0
package org.orlet.sqlshell;

import java.io.IOError;
import java.io.IOException;
import java.sql.SQLException;
import java.sql.Statement;
import java.util.EnumSet;
import org.jline.terminal.Attributes;
import org.jline.terminal.Terminal;
import org.jline.terminal.impl.PosixSysTerminal;
import org.jline.terminal.spi.Pty;
import org.jline.utils.Signals;
import org.orlet.jni.NativeTerminal;
import org.orlet.jni.ShellManager;

/**
 * The terminal the shell runs on: built by hand so that its keyboard passes the gate and its
 * modes go through libtavin, lent to the pager, the editor and commands and taken back, and the
 * Ctrl-C that cancels a running statement.
 */
final class ShellTerminal {
    private final Session session;

    ShellTerminal(Session session) {
        this.session = session;
    }

    /** Closed while another program owns the terminal; null off a terminal. */
    private KeyboardGate keyboard;

    private Pty pty;

    Terminal terminal;

    /** The terminal's mode when the shell started, which programs get the terminal in. */
    private Attributes normalMode;

    /** The line editor's mode, which the terminal stays in between lines. */
    Attributes shellMode;

    /** While a pager, an editor or a command has the terminal, its Ctrl-C is its own. */
    volatile boolean lent;

    /** A Ctrl-C reached the program that had the terminal (the terminal echoed it as ^C). */
    volatile boolean interruptedWhileLent;

    /**
     * The terminal, built by hand rather than by TerminalBuilder so that its keyboard passes the
     * gate and its modes are switched through libtavin, never by stty; without the library, by
     * the line editor's own stty, so that the shell still runs.
     */
    void openTerminal() throws IOException {
        keyboard = new KeyboardGate();
        String type = System.getenv("TERM");
        String name = type == null || type.isEmpty() ? "dumb" : type;
        if (ShellManager.nativeLibrary().isPresent()) {
            NativePty nativePty = NativePty.open(keyboard);
            pty = nativePty;
            terminal = new LibrarySignalsTerminal(name, nativePty);
            takeSignalsFromTheLibrary(nativePty.nativeTerminal());
        } else {
            pty = SttyPty.open(keyboard);
            terminal = new PosixSysTerminal("tavin", name, pty, "UTF-8", true,
                    Terminal.SignalHandler.SIG_DFL);
        }
        // A JVM handler for SIGINT for the whole session: the line editor turns Ctrl-C into an
        // interrupt while it reads and puts this handler back after each line, which cancels a
        // running statement. A handler, not SIG_IGN, which every program started would inherit.
        terminal.handle(Terminal.Signal.INT, signal -> cancelRunning());
        // After Ctrl-Z and fg the shell that ran this one has left the terminal in its own mode:
        // the line editor's goes back, unless a program the terminal is lent to has it. While a
        // line is read the line editor's own handler does this and redraws the line.
        terminal.handle(Terminal.Signal.CONT, signal -> resumed());
        // Ctrl-\ would have the JVM print its threads over the screen; the shell's own mode
        // turns the key off, and a SIGQUIT from elsewhere is taken and dropped where the JVM
        // lets it be (with -Xrs, as the launcher runs it).
        try {
            Signals.register("QUIT", () -> {});
        } catch (RuntimeException | Error inUse) {
            // The JVM keeps SIGQUIT for itself: the key stays off all the same.
        }
        normalMode = terminal.getAttributes();
        // The mode the shell found, back on every way out: exit, an uncaught error, SIGTERM.
        Attributes found = normalMode;
        Runtime.getRuntime().addShutdownHook(new Thread(() -> {
            try {
                pty.setAttr(found);
            } catch (IOException | RuntimeException gone) {
                // The terminal hung up: there is no mode to put back.
            }
        }, "tavin-terminal-mode"));
    }

    /** The terminal's signals that the library delivers, never JLine's sun.misc.Signal. */
    private static final EnumSet<Terminal.Signal> FROM_THE_LIBRARY =
            EnumSet.of(Terminal.Signal.WINCH, Terminal.Signal.CONT, Terminal.Signal.TSTP);

    /*
     * JLine's terminal, whose handlers for WINCH, CONT and TSTP are kept for the library's
     * actions to run: its own would register each through sun.misc.Signal (jdk.unsupported,
     * missing under native-image) over the library's. INT and QUIT stay with the JVM's handling.
     */
    private static final class LibrarySignalsTerminal extends PosixSysTerminal {
        LibrarySignalsTerminal(String type, Pty pty) throws IOException {
            super("tavin", type, pty, "UTF-8", true, Terminal.SignalHandler.SIG_DFL);
        }

        @Override
        public Terminal.SignalHandler handle(Terminal.Signal signal,
                Terminal.SignalHandler handler) {
            if (!FROM_THE_LIBRARY.contains(signal)) {
                return super.handle(signal, handler);
            }
            Terminal.SignalHandler before = handlers.put(signal, handler);
            return before != null ? before : Terminal.SignalHandler.SIG_DFL;
        }
    }

    /*
     * Each signal runs what JLine was given for it (the line editor's redraw after a resize or a
     * continue, the shell's own resumed()); after TSTP's, the library stops the JVM as the
     * signal would have. Kept for the JVM's life, as the terminal is.
     */
    private void takeSignalsFromTheLibrary(NativeTerminal library) throws IOException {
        for (Terminal.Signal signal : FROM_THE_LIBRARY) {
            library.handle(NativeTerminal.Signal.valueOf(signal.name()),
                    () -> terminal.raise(signal));
        }
    }

    private void resumed() {
        if (!lent && shellMode != null) {
            setMode(shellMode);
        }
    }

    void closeTerminal() throws IOException {
        session.output.flushStandard();
        if (session.loop.history != null) {
            session.loop.history.persist();
        }
        if (terminal != null) {
            if (shellMode != null) {
                terminal.setAttributes(normalMode);
            }
            terminal.close();
        }
    }

    /**
     * A terminal that cannot move its cursor: a pager there only nags ("terminal is not fully
     * functional") and waits for keys, so results are written directly.
     */
    boolean dumb() {
        return terminal == null || Terminal.TYPE_DUMB.equals(terminal.getType());
    }

    /** The terminal's height, for the pager's rule; a terminal that will not say has 24. */
    int terminalRows() {
        try {
            int rows = terminal.getSize().getRows();
            return rows > 0 ? rows : 24;
        } catch (IOError e) {
            return 24;
        }
    }

    /** Work that hands the terminal to another program. */
    interface TerminalWork {
        int run() throws IOException, InterruptedException;
    }

    /**
     * Hands the terminal to a program for the time it runs.
     *
     * @return the program's exit code, or -1 when it could not be started (reported)
     */
    int onTerminal(TerminalWork work, String what) throws IOException {
        takeOver();
        try {
            return work.run();
        } catch (IOException | InterruptedException e) {
            session.error("cannot run the " + what + ": " + e.getMessage());
            return -1;
        } finally {
            giveBack();
        }
    }

    /**
     * Output flushed, the terminal in the mode it had when the shell started, and the keyboard
     * gate closed so that the line editor reads none of the program's keys.
     */
    void takeOver() throws IOException {
        session.output.flushStandard();
        lent = true;
        interruptedWhileLent = false;
        if (terminal != null) {
            terminal.flush();
            setMode(normalMode);
            keyboard.closeGate();
        }
    }

    /** The terminal back in the shell's mode, whatever the program left. */
    void giveBack() {
        if (terminal != null) {
            setMode(shellMode != null ? shellMode : normalMode);
            keyboard.openGate();
        }
        lent = false;
    }

    private void setMode(Attributes mode) {
        try {
            terminal.setAttributes(mode);
        } catch (IOError e) {
            System.err.println("tavin: cannot set the terminal's mode: " + e.getMessage());
        }
    }

    void cancelRunning() {
        if (lent) {
            interruptedWhileLent = true;
            return;
        }
        // Not an interrupt: one that reached H2 while it reads a file would close the file.
        session.watchStopped = true;
        Statement statement = session.running;
        if (statement != null) {
            try {
                if (session.login != null) {
                    // The server's statement, by the cancel request psql sends. Said first:
                    // the driver returns only once the server has closed the request's
                    // connection, by when the statement's error may be out.
                    System.err.print("Cancel request sent\n");
                    System.err.flush();
                    try {
                        ServerRun.cancel(session.db);
                    } catch (SQLException e) {
                        System.err.print("Could not send cancel request: " + e.getMessage()
                                + "\n");
                        System.err.flush();
                    }
                } else {
                    statement.cancel();
                }
            } catch (SQLException e) {
                // Already finished: nothing left to cancel.
            }
        }
    }
}
