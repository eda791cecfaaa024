// SPDX-License-Identifier: Apache-2.0
package org.orlet.sqlshell;

import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import org.jline.terminal.Attributes;
import org.jline.terminal.Size;
import org.jline.terminal.impl.ExecPty;
import org.jline.terminal.spi.Pty;

/**
 * The terminal for a shell that runs without libtavin: the line editor's own way, {@code stty}
 * for every mode switch and size, with the keyboard read through the gate as {@link NativePty}
 * reads it. A Ctrl-C at the moment of a switch can kill that {@code stty}; the shell then keeps
 * the mode it had, which is why the library's way is the one used whenever it is loaded.
 */
final class SttyPty implements Pty {
    private final Pty stty;
    private final InputStream keyboard;

    private SttyPty(Pty stty, InputStream keyboard) {
        this.stty = stty;
        this.keyboard = keyboard;
    }

    /** The terminal on standard input, read through {@code keyboard}. */
    static SttyPty open(InputStream keyboard) throws IOException {
        return new SttyPty(ExecPty.current(), keyboard);
    }

    @Override
    public InputStream getMasterInput() throws IOException {
        return stty.getMasterInput();
    }

    @Override
    public OutputStream getMasterOutput() throws IOException {
        return stty.getMasterOutput();
    }

    @Override
    public InputStream getSlaveInput() {
        return keyboard;
    }

    @Override
    public OutputStream getSlaveOutput() throws IOException {
        return stty.getSlaveOutput();
    }

    @Override
    public Attributes getAttr() throws IOException {
        return stty.getAttr();
    }

    @Override
    public void setAttr(Attributes attr) throws IOException {
        stty.setAttr(attr);
    }

    @Override
    public Size getSize() throws IOException {
        return stty.getSize();
    }

    @Override
    public void setSize(Size size) throws IOException {
        stty.setSize(size);
    }

    @Override
    public void close() throws IOException {
        stty.close();
    }
}
