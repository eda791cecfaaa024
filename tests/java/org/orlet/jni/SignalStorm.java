// SPDX-License-Identifier: Apache-2.0
package org.orlet.jni;

/**
 * The test-only native helper (signal_storm.c, named by the system property
 * tavin.signal.storm.lib): a SIGUSR1 handler installed without SA_RESTART, and SIGUSR1 aimed at
 * one thread.
 */
final class SignalStorm {
    /** Why the helper is not loaded (a JVM of another architecture, none named); null if it is. */
    static final String MISSING = load();

    private SignalStorm() {}

    private static String load() {
        String path = System.getProperty("tavin.signal.storm.lib");
        if (path == null) {
            return "no helper named by tavin.signal.storm.lib";
        }
        try {
            System.load(path);
            return null;
        } catch (UnsatisfiedLinkError e) {
            return "the helper does not load into this JVM: " + e.getMessage();
        }
    }

    /** Installs the counting handler for SIGUSR1, without SA_RESTART; tells whether it is. */
    static native boolean install();

    /** The calling thread's id in the kernel, for {@link #hit}. */
    static native long threadId();

    /** Sends SIGUSR1 to the thread; tells whether it was sent. */
    static native boolean hit(long threadId);

    /** How many SIGUSR1 the handler has taken. */
    static native long delivered();
}
