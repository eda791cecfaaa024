// SPDX-License-Identifier: Apache-2.0
package org.orlet.jni;

import java.io.IOException;
import java.io.OutputStream;
import java.util.Objects;

/*
 * The write end of a program's input pipe and the stream's buffer, apart from the NativeShell so
 * that the clean-up of a forgotten one can close it. A descriptor number is reused by the next
 * open anywhere in the process once it is closed, so the number is forgotten before the close,
 * and sends and the close hold this object's lock: nothing can reach a number that this pipe has
 * given up. The write end itself is the native launch's descriptor or the JDK's stream.
 */
abstract class InputPipe extends OutputStream {
    private final long pid;
    /** -1 once given up; written under the lock, read without it by descriptor() and isOpen(). */
    volatile long fd;

    /*
     * Made with the first bytes to keep: a program fed in large writes, or not at all,
     * needs none.
     */
    private byte[] buffer;
    private int count;

    private InputPipe(long pid, long fd) {
        this.pid = pid;
        this.fd = fd;
    }

    /** The write end of the native launch's pipe, its descriptor {@code fd}. */
    static InputPipe ofDescriptor(long pid, long fd) {
        return new Descriptor(pid, fd);
    }

    /** The JDK's stream into the input pipe of a program it started. */
    static InputPipe ofJdk(long pid, OutputStream jdk) {
        return new Jdk(pid, jdk);
    }

    /** The descriptor for code that works with the raw methods: -1 once closed, and the JDK's. */
    abstract long descriptor();

    /** Whether the write end is still open. */
    boolean isOpen() {
        return fd >= 0;
    }

    /** Sends all {@code len} bytes, however many system calls it takes. */
    abstract void writeOut(long to, byte[] b, int off, int len) throws IOException;

    abstract void closeOut(long open) throws IOException;

    /*
     * A signal handler installed without SA_RESTART (a native library's, in an embedding JVM) must
     * not cost bytes: writeAll retries the interrupted writes, as the JDK's stream does.
     */
    private static final class Descriptor extends InputPipe {
        Descriptor(long pid, long fd) {
            super(pid, fd);
        }

        @Override
        long descriptor() {
            return fd;
        }

        @Override
        void writeOut(long to, byte[] b, int off, int len) throws IOException {
            ShellManager.writeAll(to, b, off, len);
        }

        @Override
        void closeOut(long open) throws IOException {
            ShellManager.close(open);
        }
    }

    /*
     * Every send flushes the JDK's stream, so that its own buffer is empty whenever this one's
     * lock is free: closing it then never blocks on a full pipe.
     */
    private static final class Jdk extends InputPipe {
        /** What fd holds while the JDK's stream is open: that descriptor is the JDK's to know. */
        private static final long JDK_OWNED = Long.MAX_VALUE;

        private final OutputStream jdk;

        Jdk(long pid, OutputStream jdk) {
            super(pid, JDK_OWNED);
            this.jdk = jdk;
        }

        @Override
        long descriptor() {
            return -1;
        }

        @Override
        void writeOut(long to, byte[] b, int off, int len) throws IOException {
            jdk.write(b, off, len);
            jdk.flush();
        }

        @Override
        void closeOut(long open) throws IOException {
            jdk.close();
        }
    }

    private long open() throws IOException {
        long open = fd;
        if (open < 0) {
            throw new IOException("the input pipe of process " + pid + " is closed");
        }
        return open;
    }

    @Override
    public synchronized void write(int b) throws IOException {
        open();
        if (buffer == null) {
            buffer = new byte[NativeShell.BUFFER_SIZE];
        } else if (count == buffer.length) {
            send();
        }
        buffer[count++] = (byte) b;
    }

    @Override
    public synchronized void write(byte[] b, int off, int len) throws IOException {
        Objects.checkFromIndexSize(off, len, b.length);
        long open = open();
        if (len >= NativeShell.BUFFER_SIZE) {
            // Copying would only split it: it goes out whole, after what is buffered.
            send();
            writeOut(open, b, off, len);
            return;
        }
        if (buffer == null) {
            buffer = new byte[NativeShell.BUFFER_SIZE];
        } else if (len > buffer.length - count) {
            send();
        }
        System.arraycopy(b, off, buffer, count, len);
        count += len;
    }

    @Override
    public synchronized void flush() throws IOException {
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
            writeOut(fd, buffer, 0, n);
        }
    }

    @Override
    public synchronized void close() throws IOException {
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
            closeOut(open);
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
            closeOut(open);
        } catch (IOException nobodyToTell) {
            // The descriptor is gone either way.
        }
    }
}
