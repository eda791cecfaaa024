package org.orlet.jni;

/** A child program started by {@link ShellManager#exec} or {@link ShellManager#popen}. */
public final class NativeShell {
    private final long pid;
    private final long fd;

    /** A child that shares this process's standard streams. */
    NativeShell(long pid) {
        this(pid, -1);
    }

    /** A child whose standard input is a pipe; {@code fd} is its write end. */
    NativeShell(long pid, long fd) {
        this.pid = pid;
        this.fd = fd;
    }

    /** The child's process id. */
    public long pid() {
        return pid;
    }

    /** The descriptor of the input pipe's write end, or -1 for a child without one. */
    public long fd() {
        return fd;
    }
}
