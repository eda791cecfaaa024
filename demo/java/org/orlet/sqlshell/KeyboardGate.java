// SPDX-License-Identifier: Apache-2.0
package org.orlet.sqlshell;

import java.io.FileDescriptor;
import java.io.FileInputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.InterruptedIOException;

/**
 * The line editor's view of the keyboard, which the shell closes while a pager, an editor or a
 * command owns the terminal.
 *
 * <p>The line editor waits for a key with a timeout in a background thread (after Esc Esc, say,
 * which may begin a longer key sequence), and when the time is up that thread stays blocked in a
 * read of standard input until the next key. A read blocked in the kernel cannot be called back:
 * had the terminal been handed over meanwhile, it would take the first key meant for {@code less}
 * or {@code vi}. So no read here ever blocks in the kernel: it waits until the terminal reports
 * bytes waiting and the gate is open, and only then reads what is there. The price is a check of
 * the terminal every few milliseconds while the shell waits for a key.
 */
final class KeyboardGate extends InputStream {
    private static final long POLL_MILLIS = 20;

    private final FileInputStream keyboard = new FileInputStream(FileDescriptor.in);
    private boolean open = true;

    /** Stops all reading until {@link #openGate()}; a read in progress finishes first. */
    synchronized void closeGate() {
        open = false;
    }

    /** Lets the line editor read the keyboard again. */
    synchronized void openGate() {
        open = true;
        notifyAll();
    }

    @Override
    public int read() throws IOException {
        byte[] one = new byte[1];
        int n = read(one, 0, 1);
        return n < 0 ? -1 : one[0] & 0xff;
    }

    @Override
    public synchronized int read(byte[] b, int off, int len) throws IOException {
        if (len == 0) {
            return 0;
        }
        int waiting;
        while (!open || (waiting = keyboard.available()) <= 0) {
            try {
                wait(POLL_MILLIS);
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
                throw new InterruptedIOException("keyboard read interrupted");
            }
        }
        return keyboard.read(b, off, Math.min(len, waiting));
    }

    @Override
    public synchronized int available() throws IOException {
        return open ? keyboard.available() : 0;
    }
}
