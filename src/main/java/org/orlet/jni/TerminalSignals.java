// SPDX-License-Identifier: Apache-2.0
package org.orlet.jni;

import java.util.ArrayList;
import java.util.EnumMap;
import java.util.List;
import java.util.Map;
import java.util.concurrent.CopyOnWriteArrayList;
import java.util.concurrent.TimeUnit;

/*
 * The terminal's signals, delivered to Java without sun.misc.Signal: the library's handler writes
 * each signal's number into a pipe (once until it is taken, so that a burst is one number), and
 * one daemon thread, started with the first action, reads them and runs the actions. The pipe and
 * the thread last as long as the JVM once started, since a handler may be writing at any moment;
 * the handlers are installed while a signal has actions, and removed with the last of them.
 */
final class TerminalSignals {
    private TerminalSignals() {}

    private static final Map<NativeTerminal.Signal, List<Runnable>> ACTIONS =
            new EnumMap<>(NativeTerminal.Signal.class);
    private static final Map<Integer, NativeTerminal.Signal> BY_NUMBER = new java.util.HashMap<>();
    private static final System.Logger LOGGER = System.getLogger("org.orlet.jni");
    private static long pipe = -1;

    /** Adds the action, catching the signal if it is the first; the action runs on the thread. */
    static synchronized void add(NativeTerminal.Signal signal, Runnable action)
            throws NativeShellException {
        if (pipe < 0) {
            long fd = ShellManager.signalPipe();
            Thread reader = new Thread(() -> deliver(fd), "tavin-terminal-signals");
            reader.setDaemon(true);
            reader.start();
            pipe = fd;
            endAtExit(reader);
        }
        List<Runnable> actions = ACTIONS.computeIfAbsent(signal, s -> new CopyOnWriteArrayList<>());
        if (actions.isEmpty()) {
            int number = number(signal);
            ShellManager.signalCatch(number, true);
            BY_NUMBER.put(number, signal);
        }
        actions.add(action);
    }

    /** Takes the action away (once, however often it is asked), and the handler with the last. */
    static synchronized void remove(NativeTerminal.Signal signal, Runnable action) {
        List<Runnable> actions = ACTIONS.get(signal);
        if (actions == null || !actions.remove(action) || !actions.isEmpty()) {
            return;
        }
        try {
            ShellManager.signalCatch(number(signal), false);
        } catch (NativeShellException nobodyToTell) {
            // The handler stays; with no action, its signals come to nothing but the stops.
        }
    }

    private static int number(NativeTerminal.Signal signal) {
        return ShellManager.signalNumber(signal.name());
    }

    private static synchronized List<Runnable> actionsOf(int number) {
        NativeTerminal.Signal signal = BY_NUMBER.get(number);
        List<Runnable> actions = signal == null ? null : ACTIONS.get(signal);
        return actions == null ? List.of() : new ArrayList<>(actions);
    }

    /*
     * Waiting for the next signal, the reader is a thread in native code, and the JVM gives each
     * such thread up to 300 ms to come back before it exits: a program with an action would end
     * that much later. At the exit it is told to end, with the number of no signal.
     */
    private static void endAtExit(Thread reader) {
        Thread end =
                new Thread(
                        () -> {
                            try {
                                ShellManager.signalWake();
                                reader.join(TimeUnit.SECONDS.toMillis(1));
                            } catch (NativeShellException | InterruptedException e) {
                                // The exit goes on, and waits for the reader as it would have.
                            }
                        },
                        "tavin-terminal-signals-end");
        try {
            Runtime.getRuntime().addShutdownHook(end);
        } catch (IllegalStateException exiting) {
            // Asked for by a shutdown hook: the exit is under way already.
        }
    }

    private static void deliver(long fd) {
        while (true) {
            int number;
            try {
                number = ShellManager.signalNext(fd);
            } catch (NativeShellException e) {
                LOGGER.log(System.Logger.Level.ERROR, "the terminal's signals stopped coming", e);
                return;
            }
            if (number == 0) {
                return;
            }
            for (Runnable action : actionsOf(number)) {
                try {
                    action.run();
                } catch (RuntimeException | Error e) {
                    LOGGER.log(System.Logger.Level.WARNING, "a terminal signal's action failed", e);
                }
            }
            NativeTerminal.Signal signal = signalOf(number);
            if (signal != null && signal.stops()) {
                try {
                    // Stops this JVM as the signal would have, once its actions have run.
                    ShellManager.signalStop(number);
                } catch (NativeShellException e) {
                    LOGGER.log(System.Logger.Level.WARNING, "the stop did not happen", e);
                }
            }
        }
    }

    private static synchronized NativeTerminal.Signal signalOf(int number) {
        return BY_NUMBER.get(number);
    }
}
