// SPDX-License-Identifier: Apache-2.0
package org.orlet.jni;

import java.util.concurrent.CompletableFuture;

/**
 * Following a child to its end: the end itself, the collection and the signals, for the children
 * of the native launch ({@link KernelExit}) and of the JDK's ({@link JdkExit}). Every exit code
 * that leaves here is NativeShell's: 0 to 255 for a program that exited, 128 + n for one ended by
 * signal n. A child of either launcher is collected when it ends, whether or not anything still
 * asks for its code, which is kept here for whoever asks later.
 */
abstract class ChildExit {
    /** Completes, normally, once the child has ended, before or after it is collected. */
    abstract CompletableFuture<?> ended();

    /** Looks, now, whether the child still runs. */
    abstract boolean running();

    /**
     * Gives a child that ends at once the chance to be seen without the watcher's help; tells
     * whether another look could still see it so.
     */
    boolean settle() {
        return false;
    }

    /** The exit code; collects the child first, once. Call only once it has ended. */
    abstract int collect() throws NativeShellException;

    abstract void signal(boolean forcibly);

    /** Whether the child leads a process group of its own, which {@link #send} can signal. */
    boolean leadsGroup() {
        return false;
    }

    /**
     * Sends the signal named as {@code kill -l} names it, upper case and without the SIG prefix,
     * to the child or to its group; nothing once the child has been collected.
     *
     * @throws IllegalArgumentException when the platform has no signal of that name
     * @throws NativeShellException when the system refuses, or the launcher cannot send it
     */
    abstract void send(String name, boolean group) throws NativeShellException;

    abstract ProcessHandle handle();

    /** Ends the hold on SIGINT and SIGQUIT that the launch took, if it took one and still has. */
    void giveBackSignals() {}
}
