// SPDX-License-Identifier: Apache-2.0
package org.orlet.jni;

import java.io.IOException;
import java.nio.file.Files;
import java.util.OptionalInt;
import java.util.regex.Matcher;
import java.util.regex.Pattern;

/*
 * The JDK's ProcessBuilder, for a JVM without the native library: the program's streams are
 * inheritIO, or a pipe on its input. The program receives the descriptors, and the launch costs
 * the time, that the JDK gives it; a foreground launch holds no signals.
 */
final class JdkLauncher implements Launcher {
    /*
     * The system's text that ends the JDK's message: "...: error=2, No such file or directory",
     * or from the JDK's spawn helper "...: Exec failed, error: 13 (Permission denied) ".
     */
    private static final Pattern SYSTEM_TEXT =
            Pattern.compile("error(?:=\\d+, (.*)|: \\d+ \\((.*)\\))\\s*$");

    @Override
    public boolean isNative() {
        return false;
    }

    @Override
    public NativeShell start(Launch.Plan plan) throws NativeShellException {
        Process process;
        try {
            process = plan.processBuilder().start();
        } catch (IOException e) {
            throw failure(plan, e);
        }
        long pid = process.pid();
        InputPipe pipe = plan.piped ? InputPipe.ofJdk(pid, process.getOutputStream()) : null;
        return NativeShell.cleanedWhenForgotten(new NativeShell(pid, new JdkExit(process), pipe));
    }

    /*
     * The JDK reports a directory that cannot be entered as it reports a program that cannot be
     * executed; the directory, looked at once the child has failed, tells the two apart.
     */
    private static NativeShellException failure(Launch.Plan plan, IOException e) {
        String message = e.getMessage() == null ? "" : e.getMessage();
        Matcher text = SYSTEM_TEXT.matcher(message);
        if (!text.find()) {
            NativeShellException failure = new NativeShellException(message);
            failure.initCause(e);
            return failure;
        }
        boolean directoryFailed =
                plan.directory != null
                        && !(Files.isDirectory(plan.directory)
                                && Files.isExecutable(plan.directory));
        String systemText = text.group(1) != null ? text.group(1) : text.group(2);
        return Launcher.cannotRun(plan, directoryFailed, systemText, e);
    }

    @Override
    public OptionalInt terminalWidth() {
        return OptionalInt.empty();
    }
}
