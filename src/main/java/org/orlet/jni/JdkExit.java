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

    @Override
    ProcessHandle handle() {
        return process.toHandle();
    }
}

