// SPDX-License-Identifier: Apache-2.0
package org.orlet.jni;

import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.util.Objects;

/*
 * The master end of a program's pseudo-terminal, with the streams NativeShell hands out over it.
 *
 * Hanging up is closing the master: the kernel then hangs the terminal up, and the program's
 * session gets SIGHUP. A read blocks in the kernel for as long as the program is silent, and a
 * descriptor must not be closed under a call that uses it (the number could name another file by
 * the time the call gets to it), so the calls in progress are counted and the last one to leave
 * after the hang-up closes the master; a read in progress is woken at once by closing the write
 * end of a pipe that every read also waits on. A write the program does not take (its input full)
 * holds the hang-up back until the program reads or ends.
 *
 * Where the system drops what the master holds when the last slave closes (macOS), this object
 * keeps a slave of its own until the program has ended: then a byte through the wake pipe tells
 * the reader, which takes what the master holds without waiting, closes that slave and reads on
 * to the end, which the kernel then tells as it does where nothing is dropped.
 */
final class PseudoTerminal {
    private final long master;
    private final long wakeRead;
    private final long wakeWrite;
    private final InputStream output = new Output();
    private final OutputStream keys = new Keys();

    private int users;
    private boolean hungUp;
    private boolean keysClosed;
    private final Object writing = new Object();
    /** The slave this object keeps until the program has ended, or -1. */
    private long slave;
    /** Set once the program has ended, while the slave is kept. */
    private boolean ended;
    /** Set once the descriptors are closed. */
    private boolean released;

    PseudoTerminal(long master, long wakeRead, long wakeWrite, long keptSlave) {
        this.master = master;
        this.wakeRead = wakeRead;
        this.wakeWrite = wakeWrite;
        this.slave = keptSlave;
    }

    /** Told once the program has ended: a kept slave may go once the master has been drained. */
    void programEnded() {
        synchronized (this) {
            if (hungUp || slave < 0 || ended) {
                return;
            }
            ended = true;
            try {
                // One byte into an empty pipe, under the lock that hangUp closes it under.
                ShellManager.writeAll(wakeWrite, new byte[] {1}, 0, 1);
            } catch (IOException e) {
                // Then no reader learns of the end, and a read waits for the hang-up instead.
            }
        }
    }

    /** What the program writes to its terminal. */
    InputStream output() {
        return output;
    }

    /** What the program reads from its terminal: the keys typed into it. */
    OutputStream keys() {
        return keys;
    }

    void resize(int columns, int rows) throws NativeShellException {
        Launch.checkTerminalSize(columns, rows);
        if (!enter()) {
            throw new NativeShellException("the terminal was hung up");
        }
        try {
            ShellManager.terminalResize(master, columns, rows);
        } finally {
            leave();
        }
    }

    /** The terminal's size, rows and then columns. */
    NativeTerminal.Size size() throws NativeShellException {
        if (!enter()) {
            throw new NativeShellException("the terminal was hung up");
        }
        try {
            int[] size = new int[2];
            ShellManager.getSize(master, size);
            return new NativeTerminal.Size(size[0], size[1]);
        } finally {
            leave();
        }
    }

    /**
     * Hangs the terminal up: the master is closed as soon as no call uses it, a read in progress
     * ends at once with end of file. Does nothing the second time.
     */
    void hangUp() throws IOException {
        boolean release;
        synchronized (this) {
            if (hungUp) {
                return;
            }
            hungUp = true;
            release = users == 0;
            try {
                ShellManager.close(wakeWrite);
            } finally {
                if (release) {
                    release();
                }
            }
        }
    }

    private synchronized boolean enter() {
        if (hungUp) {
            return false;
        }
        users++;
        return true;
    }

    private void leave() {
        boolean release;
        synchronized (this) {
            users--;
            release = hungUp && users == 0;
        }
        if (release) {
            release();
        }
    }

    /* Once: after the hang-up, by the last call to leave or by hangUp itself when none was in. */
    private synchronized void release() {
        letSlaveGo();
        closeQuietly(master);
        closeQuietly(wakeRead);
        released = true;
        notifyAll();
    }

    /**
     * After {@link #hangUp()}: waits until the calls in progress have left and the descriptors are
     * closed. A read leaves at once, woken by the hang-up; a write the program does not take leaves
     * once the program has ended, which is why this comes after the program's end.
     */
    synchronized void awaitReleased() {
        boolean interrupted = false;
        while (!released) {
            try {
                wait();
            } catch (InterruptedException e) {
                interrupted = true;
            }
        }
        if (interrupted) {
            Thread.currentThread().interrupt();
        }
    }

    private synchronized void letSlaveGo() {
        if (slave >= 0) {
            closeQuietly(slave);
            slave = -1;
        }
    }

    /*
     * Closing a terminal's descriptors, its own from the start, fails for no reason a caller
     * could act on.
     */
    static void closeQuietly(long fd) {
        try {
            ShellManager.close(fd);
        } catch (IOException e) {
            // The descriptor is gone either way.
        }
    }

    /*
     * One read: waiting, unless the program has ended with the slave kept, when what the master
     * holds is taken without waiting and, once there is none, the slave goes.
     */
    private int readSome(byte[] b, int off, int len) throws IOException {
        while (true) {
            boolean draining;
            synchronized (this) {
                if (hungUp) {
                    return -1;
                }
                draining = ended && slave >= 0;
            }
            int n = ShellManager.terminalRead(master, wakeRead, b, off, len, !draining);
            if (n != ShellManager.TERMINAL_LOOK_AGAIN) {
                return n;
            }
            if (draining) {
                letSlaveGo();
            }
        }
    }

    private final class Output extends InputStream {
        @Override
        public int read() throws IOException {
            byte[] one = new byte[1];
            int n = read(one, 0, 1);
            return n < 0 ? -1 : one[0] & 0xff;
        }

        @Override
        public int read(byte[] b, int off, int len) throws IOException {
            Objects.checkFromIndexSize(off, len, b.length);
            if (len == 0) {
                return 0;
            }
            if (!enter()) {
                return -1;
            }
            try {
                return readSome(b, off, len);
            } finally {
                leave();
            }
        }

        /* Closing what the program writes hangs up nothing: NativeShell.close() does that. */
        @Override
        public void close() {}
    }

    private final class Keys extends OutputStream {
        @Override
        public void write(int b) throws IOException {
            write(new byte[] {(byte) b}, 0, 1);
        }

        @Override
        public void write(byte[] b, int off, int len) throws IOException {
            Objects.checkFromIndexSize(off, len, b.length);
            synchronized (writing) {
                if (keysClosed) {
                    throw new IOException("the stream into the terminal is closed");
                }
                send(b, off, len);
            }
        }

        /*
         * The program reads end of file where it reads lines (cooked mode): the terminal's own
         * end-of-file character, as typed at a keyboard; the terminal stays, for the program's
         * output and for resizes.
         */
        @Override
        public void close() throws IOException {
            synchronized (writing) {
                if (keysClosed) {
                    return;
                }
                keysClosed = true;
                if (!enter()) {
                    return;
                }
                try {
                    long[] flags = new long[NativeTerminal.Field.values().length];
                    byte[] chars = new byte[NativeTerminal.Platform.charCount()];
                    int[] speeds = new int[2];
                    ShellManager.getMode(master, flags, chars, speeds);
                    int eof = new NativeTerminal.Mode(flags, chars, speeds)
                            .controlChar(NativeTerminal.ControlChar.VEOF);
                    ShellManager.writeAll(master, new byte[] {(byte) eof}, 0, 1);
                } finally {
                    leave();
                }
            }
        }

        private void send(byte[] b, int off, int len) throws IOException {
            if (!enter()) {
                throw new IOException("the terminal was hung up");
            }
            try {
                ShellManager.writeAll(master, b, off, len);
            } finally {
                leave();
            }
        }
    }
}
