// SPDX-License-Identifier: Apache-2.0
package org.orlet.jni;

import java.util.OptionalInt;

/*
 * The native library's launch. The pidfd comes with the child, before anything could collect it,
 * so it names this child and never a later process with its id; a child that cannot change to
 * the directory or execute the program has been collected by the time the launch throws. Every
 * child started here is the library's: it is followed from the launch on and collected when it
 * ends, whoever holds its NativeShell.
 */
final class NativeLauncher implements Launcher {
    @Override
    public boolean isNative() {
        return true;
    }

    @Override
    public NativeShell start(Launch.Plan plan) throws NativeShellException {
        byte[] command = ArgumentBlock.command(plan.command);
        byte[] directory = ArgumentBlock.directory(plan.directory);
        byte[] environment = ArgumentBlock.environment(plan.environment);
        int envCount = plan.environment == null ? 0 : plan.environment.size();
        int flags = ShellManager.LAUNCH_REPORT | (plan.piped ? ShellManager.LAUNCH_PIPED : 0);
        flags |= plan.processGroup ? ShellManager.LAUNCH_GROUP : 0;
        flags |= plan.session ? ShellManager.LAUNCH_SESSION : 0;
        long[] ids = {-1, -1, -1, ShellManager.FAILED_IN_HOST};
        long[] terminal = null;
        long controlling = -1;
        if (plan.foreground) {
            ShellManager.foreground(true);
        }
        boolean started = false;
        try {
            if (plan.onTerminal()) {
                terminal = openTerminal(plan);
                flags |= ShellManager.LAUNCH_TERMINAL;
            } else if (plan.foreground && plan.processGroup) {
                controlling = controllingTerminal();
                flags |= controlling >= 0 ? ShellManager.LAUNCH_FOREGROUND : 0;
            }
            ShellManager.launch(
                    command,
                    plan.command.length,
                    directory,
                    environment,
                    envCount,
                    flags,
                    terminal != null ? terminal[SLAVE] : controlling,
                    ids);
            long pid = ids[0];
            KernelExit exit =
                    new KernelExit(pid, ids[1], plan.foreground, plan.leadsGroup(), controlling);
            InputPipe pipe = plan.piped ? InputPipe.ofDescriptor(pid, ids[2]) : null;
            PseudoTerminal pty =
                    terminal != null
                            ? new PseudoTerminal(
                                    terminal[MASTER],
                                    terminal[WAKE_READ],
                                    terminal[WAKE_WRITE],
                                    keepsSlave(terminal) ? terminal[SLAVE] : -1)
                            : null;
            started = true;
            NativeShell shell =
                    NativeShell.cleanedWhenForgotten(new NativeShell(pid, exit, pipe, pty));
            if (pty != null && keepsSlave(terminal)) {
                exit.ended().thenRun(pty::programEnded);
            }
            exit.followToItsEnd();
            return shell;
        } catch (NativeShellException e) {
            // A failure of this process's own (no pipe, no process, no descriptor: EAGAIN,
            // EMFILE, EPERM) names the program as a failure of the child does, and as the JDK's
            // launch names it.
            throw Launcher.cannotRun(
                    plan, ids[3] == ShellManager.FAILED_DIRECTORY, e.getMessage(), null);
        } finally {
            if (terminal != null) {
                // The program has its own copies of the slave now: this one would keep the
                // master from ever reading end of file, unless the terminal keeps it until the
                // program has ended.
                if (!started || !keepsSlave(terminal)) {
                    PseudoTerminal.closeQuietly(terminal[SLAVE]);
                }
                if (!started) {
                    PseudoTerminal.closeQuietly(terminal[MASTER]);
                    PseudoTerminal.closeQuietly(terminal[WAKE_READ]);
                    PseudoTerminal.closeQuietly(terminal[WAKE_WRITE]);
                }
            }
            if (!started && controlling >= 0) {
                // A child that failed after it took the terminal has left it to a group that
                // is gone.
                KernelExit.giveBackTerminal(controlling);
            }
            if (!started && plan.foreground) {
                ShellManager.foreground(false);
            }
        }
    }

    /*
     * This JVM's controlling terminal, for a foreground program's group to take: standard input
     * when it is a terminal, else a new descriptor of /dev/tty; -1 without one, when the program
     * runs in its group of its own all the same, as under a shell without job control.
     */
    private static long controllingTerminal() {
        try {
            return ShellManager.terminalOpen();
        } catch (NativeShellException noTerminal) {
            return -1;
        }
    }

    private static final int MASTER = 0;
    private static final int SLAVE = 1;
    private static final int WAKE_READ = 2;
    private static final int WAKE_WRITE = 3;
    private static final int KEEPS_SLAVE = 4;

    private static boolean keepsSlave(long[] terminal) {
        return terminal[KEEPS_SLAVE] != 0;
    }

    /* The terminal, in the plan's mode: set on the slave, before the program can read it. */
    private static long[] openTerminal(Launch.Plan plan) throws NativeShellException {
        long[] fds = {-1, -1, -1, -1, 0};
        ShellManager.terminalCreate(plan.terminalColumns, plan.terminalRows, fds);
        if (plan.terminalMode != null) {
            try {
                NativeTerminal.Mode mode = plan.terminalMode;
                ShellManager.setMode(
                        fds[SLAVE],
                        NativeTerminal.When.NOW.ordinal(),
                        mode.flags,
                        mode.chars,
                        mode.speeds);
            } catch (NativeShellException e) {
                for (int i = MASTER; i <= WAKE_WRITE; i++) {
                    PseudoTerminal.closeQuietly(fds[i]);
                }
                throw e;
            }
        }
        return fds;
    }

    @Override
    public OptionalInt terminalWidth() {
        return ShellManager.widthOf(ShellManager.getScreenWidth());
    }
}
