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
        long[] ids = {-1, -1, -1, ShellManager.FAILED_IN_HOST};
        if (plan.foreground) {
            ShellManager.foreground(true);
        }
        boolean started = false;
        try {
            ShellManager.launch(
                    command, plan.command.length, directory, environment, envCount, flags, ids);
            long pid = ids[0];
            KernelExit exit = new KernelExit(pid, ids[1], plan.foreground);
            InputPipe pipe = plan.piped ? InputPipe.ofDescriptor(pid, ids[2]) : null;
            started = true;
            NativeShell shell = NativeShell.cleanedWhenForgotten(new NativeShell(pid, exit, pipe));
            exit.followToItsEnd();
            return shell;
        } catch (NativeShellException e) {
            // A failure of this process's own (no pipe, no process, no descriptor: EAGAIN,
            // EMFILE, EPERM) names the program as a failure of the child does, and as the JDK's
            // launch names it.
            throw Launcher.cannotRun(
                    plan, ids[3] == ShellManager.FAILED_DIRECTORY, e.getMessage(), null);
        } finally {
            if (!started && plan.foreground) {
                ShellManager.foreground(false);
            }
        }
    }

    @Override
    public OptionalInt terminalWidth() {
        return ShellManager.widthOf(ShellManager.getScreenWidth());
    }
}
