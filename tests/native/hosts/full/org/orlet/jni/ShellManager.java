// SPDX-License-Identifier: Apache-2.0
package org.orlet.jni;

import java.util.ArrayList;
import java.util.List;

/**
 * Test host: stands in for the shell's ShellManager and records every log call as
 * "level:message". A message starting with "throw:" makes the method throw after recording it.
 * With -Dtavin.host.echo=true each call is also echoed to standard output at once, so that a
 * child process that aborts afterwards still shows what reached Java.
 */
public final class ShellManager {
    private static final List<String> LOG = new ArrayList<>();
    private static final boolean ECHO = Boolean.getBoolean("tavin.host.echo");

    private ShellManager() {}

    private static void record(String level, String message) {
        synchronized (LOG) {
            LOG.add(level + ":" + message);
        }
        if (ECHO) {
            System.out.print("[host " + level + "] " + message);
            System.out.flush();
        }
        if (message.startsWith("throw:")) {
            throw new IllegalStateException(message);
        }
    }

    public static void debug(String message) { record("debug", message); }
    public static void info(String message) { record("info", message); }
    public static void warn(String message) { record("warn", message); }
    public static void error(String message) { record("error", message); }
    public static void fatal(String message) { record("fatal", message); }

    /** Catches the named signal in Java, as an application may once the JVM runs. */
    public static void catchSignal(String name) {
        sun.misc.Signal.handle(new sun.misc.Signal(name), signal -> {});
    }

    /** Returns what was recorded since the last call, and forgets it. */
    public static String[] take() {
        synchronized (LOG) {
            String[] calls = LOG.toArray(new String[0]);
            LOG.clear();
            return calls;
        }
    }
}
