// SPDX-License-Identifier: Apache-2.0
package org.orlet.jni;

import java.io.BufferedReader;
import java.io.InputStreamReader;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.concurrent.TimeUnit;

/**
 * Run by {@link JobControlTest} on a pseudo-terminal that is its controlling terminal: runs a
 * program in the foreground in a group of its own, waits until the terminal's Ctrl-Z has stopped
 * it while this JVM goes on, ends it, and reads a line from the terminal, which it can only once
 * its group is the terminal's foreground group again.
 */
final class JobControlProbe {
    private JobControlProbe() {}

    public static void main(String[] args) throws Exception {
        Launch launch = new Launch("/bin/sleep", "60").foreground(true).processGroup(true);
        try (NativeShell program = NativeShell.start(launch)) {
            System.out.println("program " + program.pid());
            awaitStopped(program.pid());
            System.out.println("stopped, the JVM goes on: " + program.isAlive());
            program.signal("KILL");
            System.out.println("code " + program.waitFor());
        }
        // A read from the terminal in a background group would stop this JVM (SIGTTIN).
        System.out.println("ended; a line?");
        String line = new BufferedReader(new InputStreamReader(System.in)).readLine();
        System.out.println("read " + line);
    }

    /** A process's fields after its name: state, parent, group, session, tty, tpgid... */
    static String[] stat(long pid) throws Exception {
        String line = Files.readString(Path.of("/proc/" + pid + "/stat"));
        return line.substring(line.lastIndexOf(')') + 2).split(" ");
    }

    private static void awaitStopped(long pid) throws Exception {
        long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(Transcript.PATIENCE_SECONDS);
        while (!stat(pid)[0].equals("T")) {
            if (System.nanoTime() > deadline) {
                throw new AssertionError("process " + pid + " never stopped");
            }
            Thread.sleep(5);
        }
    }
}
