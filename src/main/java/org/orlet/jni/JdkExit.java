// SPDX-License-Identifier: Apache-2.0
package org.orlet.jni;

import java.util.concurrent.CompletableFuture;


/** A child of the JDK's, when there is no native library. */
final class JdkExit extends ChildExit {
    private final Process process;
    private CompletableFuture<?> ended;

    JdkExit(Process process) {
        this.process = process;
    }

    @Override
    synchronized CompletableFuture<?> ended() {
        if (ended == null) {
            ended = process.onExit();
        }
        return ended;
    }

    @Override
    boolean running() {
        return process.isAlive();
    }

    @Override
    int collect() {
        return process.exitValue();
    }

    @Override
    void signal(boolean forcibly) {
        if (forcibly) {
            process.destroyForcibly();
        } else {
            process.destroy();
        }
    }

    /* ProcessHandle can ask a program to end and end it, and send nothing else. */
    @Override
    void send(String name, boolean group) throws NativeShellException {
        if ("TERM".equals(name) || "KILL".equals(name)) {
            signal("KILL".equals(name));
            return;
        }
        throw new NativeShellException(
                "SIG"
                        + name
                        + " needs the native library: without it only TERM and KILL can be sent");
    }

    @Override
    ProcessHandle handle() {
        return process.toHandle();
    }
}

