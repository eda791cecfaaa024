// SPDX-License-Identifier: Apache-2.0
package org.orlet.sqlshell;

import java.io.IOException;
import java.io.InterruptedIOException;
import java.lang.reflect.InvocationHandler;
import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.lang.reflect.Proxy;
import java.util.OptionalInt;
import org.jline.terminal.Attributes;
import org.jline.terminal.Size;
import org.jline.terminal.spi.Pty;
import org.orlet.jni.ShellManager;

/**
 * The terminal as the line editor sees it: the real one, but its keyboard read through the
 * gate and its modes switched as seldom as possible, and never given up on because of a Ctrl-C.
 *
 * <p>The line editor reads and sets the terminal's modes by running {@code stty}, in the
 * terminal's foreground process group: a Ctrl-C at that moment kills the {@code stty}, or
 * interrupts the thread that waits for it, and the line editor then fails. Two things hold
 * against a burst of them. The shell keeps the terminal in the line editor's own mode for the
 * whole session, not only while a line is read, and the mode last set is remembered: the line
 * editor's switches into and out of it around every line change nothing and run nothing. And a
 * switch that does run is tried again when a signal ended it.
 */
final class TerminalModes implements InvocationHandler {
    /** Attempts at a mode switch: a burst of Ctrl-C may end several in a row. */
    private static final int ATTEMPTS = 50;

    private final Pty real;
    private final KeyboardGate keyboard;
    /** The mode last read or set; null when another program may have changed it. */
    private Attributes current;
    private Size size;

    private TerminalModes(Pty real, KeyboardGate keyboard) {
        this.real = real;
        this.keyboard = keyboard;
    }

    /** The line editor's terminal over {@code real}, and this guard that it goes through. */
    static TerminalModes over(Pty real, KeyboardGate keyboard) {
        return new TerminalModes(real, keyboard);
    }

    Pty pty() {
        return (Pty) Proxy.newProxyInstance(
                Pty.class.getClassLoader(), new Class<?>[] {Pty.class}, this);
    }

    /** Another program had the terminal: its mode and size are read again. */
    synchronized void forget() {
        current = null;
        size = null;
    }

    /** The size changed: read it again when next asked. */
    synchronized void forgetSize() {
        size = null;
    }

    @Override
    public synchronized Object invoke(Object proxy, Method method, Object[] args)
            throws Throwable {
        switch (method.getName()) {
            case "getSlaveInput":
                return keyboard;
            case "getAttr":
                if (current == null) {
                    current = retried(real::getAttr);
                }
                return new Attributes(current);
            case "setAttr":
                Attributes wanted = (Attributes) args[0];
                if (current == null || !same(current, wanted)) {
                    retried(() -> {
                        real.setAttr(wanted);
                        return null;
                    });
                    current = new Attributes(wanted);
                }
                return null;
            case "getSize":
                // The line editor asks on every resize, while its own handler has replaced the
                // shell's: a width that the kernel now reports otherwise means a new size.
                // Unknown without the native part: then only the resize signal tells.
                OptionalInt columns = ShellManager.terminalWidth();
                if (size == null
                        || columns.isPresent() && size.getColumns() != columns.getAsInt()) {
                    size = retried(real::getSize);
                }
                return new Size(size.getColumns(), size.getRows());
            default:
                try {
                    return method.invoke(real, args);
                } catch (InvocationTargetException e) {
                    throw e.getCause();
                }
        }
    }

    private interface Call<T> {
        T run() throws IOException;
    }

    /**
     * Runs a call that starts {@code stty} until it succeeds. An interrupt that came before or
     * during it is kept for the caller, but the wait for {@code stty} itself must not see it.
     */
    private static <T> T retried(Call<T> call) throws IOException {
        boolean interrupted = Thread.interrupted();
        try {
            for (int attempt = 1; ; attempt++) {
                try {
                    return call.run();
                } catch (IOException e) {
                    interrupted |= e instanceof InterruptedIOException | Thread.interrupted();
                    if (attempt == ATTEMPTS) {
                        throw e;
                    }
                }
            }
        } finally {
            if (interrupted) {
                Thread.currentThread().interrupt();
            }
        }
    }

    static boolean same(Attributes a, Attributes b) {
        return a.getInputFlags().equals(b.getInputFlags())
                && a.getOutputFlags().equals(b.getOutputFlags())
                && a.getControlFlags().equals(b.getControlFlags())
                && a.getLocalFlags().equals(b.getLocalFlags())
                && a.getControlChars().equals(b.getControlChars());
    }
}
