// SPDX-License-Identifier: Apache-2.0
package org.orlet.jni;

import java.util.OptionalInt;

/**
 * What starts NativeShell's programs: the native library's launch when it is loaded, the JDK's
 * {@link ProcessBuilder} otherwise. The choice is made once, here; nothing else asks which.
 */
interface Launcher {
    /** The launcher of this JVM, chosen with the first launch. */
    Launcher CHOSEN = ShellManager.loaded() ? new NativeLauncher() : new JdkLauncher();

    /** Whether the programs come from the native library. */
    boolean isNative();

    /**
     * Starts the planned program.
     *
     * @throws NativeShellException when it cannot be started: nothing is left behind, no child,
     *     no descriptor
     */
    NativeShell start(Launch.Plan plan) throws NativeShellException;

    /** The column count of the terminal on standard output, where it can be known. */
    OptionalInt terminalWidth();

    /** How a program that could not be executed, or a directory not entered, is told. */
    static NativeShellException cannotRun(
            Launch.Plan plan, boolean directoryFailed, String systemText, Throwable cause) {
        StringBuilder text = new StringBuilder("Cannot run program \"").append(plan.program());
        text.append('"');
        if (plan.directory != null) {
            text.append(" (in directory \"").append(plan.directory).append("\")");
        }
        text.append(directoryFailed ? ": cannot enter the directory: " : ": ").append(systemText);
        NativeShellException failure = new NativeShellException(text.toString());
        if (cause != null) {
            failure.initCause(cause);
        }
        return failure;
    }
}
