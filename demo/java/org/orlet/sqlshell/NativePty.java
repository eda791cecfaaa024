// SPDX-License-Identifier: Apache-2.0
package org.orlet.sqlshell;

import java.io.FileDescriptor;
import java.io.FileOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.util.EnumMap;
import java.util.EnumSet;
import java.util.Map;
import org.jline.terminal.Attributes;
import org.jline.terminal.Size;
import org.jline.terminal.spi.Pty;
import org.orlet.jni.NativeTerminal;
import org.orlet.jni.ShellManager;

/**
 * The terminal as the line editor sees it: its modes and size read and set through libtavin's
 * termios calls, its keyboard read through the gate.
 *
 * <p>The line editor's own way to the terminal runs {@code stty} for every mode switch and every
 * size, each a process start, in the terminal's foreground process group where a Ctrl-C at that
 * moment killed it. Here a switch is one system call, which the library completes whatever
 * signal comes, so nothing is cached and nothing retried: the mode read is always the kernel's,
 * also after another program (or the job control of the shell that started this one) changed it.
 */
final class NativePty implements Pty {
    private final NativeTerminal terminal;
    private final InputStream keyboard;
    private final OutputStream screen = new FileOutputStream(FileDescriptor.out);

    private NativePty(NativeTerminal terminal, InputStream keyboard) {
        this.terminal = terminal;
        this.keyboard = keyboard;
    }

    /** The library's terminal behind this one, whose signals the shell takes. */
    NativeTerminal nativeTerminal() {
        return terminal;
    }

    /**
     * The process's terminal, standard input or else {@code /dev/tty}, read through {@code
     * keyboard}.
     *
     * @throws IOException when there is no terminal, or no library to reach it with
     */
    static NativePty open(InputStream keyboard) throws IOException {
        NativeTerminal terminal = NativeTerminal.open().orElseThrow(() -> new IOException(
                "the line editor reaches the terminal through libtavin, which is not loaded: "
                        + ShellManager.loadFailure().map(Throwable::getMessage).orElse("")));
        return new NativePty(terminal, keyboard);
    }

    @Override
    public InputStream getMasterInput() throws IOException {
        throw new IOException("a system terminal has no master side here");
    }

    @Override
    public OutputStream getMasterOutput() throws IOException {
        throw new IOException("a system terminal has no master side here");
    }

    @Override
    public InputStream getSlaveInput() {
        return keyboard;
    }

    @Override
    public OutputStream getSlaveOutput() {
        return screen;
    }

    @Override
    public Attributes getAttr() throws IOException {
        return attributes(terminal.mode());
    }

    /** After the output written so far has gone, as stty does: nothing shows in the new mode. */
    @Override
    public void setAttr(Attributes attr) throws IOException {
        terminal.setMode(mode(attr, terminal.mode()), NativeTerminal.When.DRAIN);
    }

    @Override
    public Size getSize() throws IOException {
        NativeTerminal.Size size = terminal.size();
        return new Size(size.columns(), size.rows());
    }

    @Override
    public void setSize(Size size) throws IOException {
        throw new IOException("the shell does not resize its terminal");
    }

    @Override
    public void close() throws IOException {
        terminal.close();
    }

    /** The line editor's names for a mode: each flag and character by its termios name. */
    static Attributes attributes(NativeTerminal.Mode mode) {
        Attributes attr = new Attributes();
        attr.setInputFlags(flagsOf(mode, Attributes.InputFlag.class));
        attr.setOutputFlags(flagsOf(mode, Attributes.OutputFlag.class));
        attr.setControlFlags(flagsOf(mode, Attributes.ControlFlag.class));
        attr.setLocalFlags(flagsOf(mode, Attributes.LocalFlag.class));
        EnumMap<Attributes.ControlChar, Integer> chars =
                new EnumMap<>(Attributes.ControlChar.class);
        for (Attributes.ControlChar c : Attributes.ControlChar.values()) {
            NativeTerminal.ControlChar own = NativeTerminal.ControlChar.valueOf(c.name());
            if (own.supported()) {
                chars.put(c, mode.controlChar(own));
            }
        }
        attr.setControlChars(chars);
        return attr;
    }

    /**
     * {@code attr} over {@code base}: each flag the line editor names changed where it differs,
     * and every bit it does not name (the delay values, Linux's own flags) kept as read.
     */
    static NativeTerminal.Mode mode(Attributes attr, NativeTerminal.Mode base) {
        NativeTerminal.Mode mode = base;
        mode = withFlags(mode, attr.getInputFlags(), Attributes.InputFlag.class);
        mode = withFlags(mode, attr.getOutputFlags(), Attributes.OutputFlag.class);
        mode = withFlags(mode, attr.getControlFlags(), Attributes.ControlFlag.class);
        mode = withFlags(mode, attr.getLocalFlags(), Attributes.LocalFlag.class);
        for (Map.Entry<Attributes.ControlChar, Integer> c : attr.getControlChars().entrySet()) {
            NativeTerminal.ControlChar own = NativeTerminal.ControlChar.valueOf(c.getKey().name());
            int value = c.getValue();
            if (own.supported() && value >= 0 && value <= 255 && mode.controlChar(own) != value) {
                mode = mode.withControlChar(own, value);
            }
        }
        return mode;
    }

    private static <E extends Enum<E>> EnumSet<E> flagsOf(
            NativeTerminal.Mode mode, Class<E> names) {
        EnumSet<E> set = EnumSet.noneOf(names);
        for (E name : names.getEnumConstants()) {
            if (mode.has(NativeTerminal.Flag.valueOf(name.name()))) {
                set.add(name);
            }
        }
        return set;
    }

    private static <E extends Enum<E>> NativeTerminal.Mode withFlags(
            NativeTerminal.Mode mode, EnumSet<E> wanted, Class<E> names) {
        for (E name : names.getEnumConstants()) {
            NativeTerminal.Flag own = NativeTerminal.Flag.valueOf(name.name());
            boolean on = wanted.contains(name);
            if (own.supported() && mode.has(own) != on) {
                mode = mode.with(own, on);
            }
        }
        return mode;
    }
}
