// SPDX-License-Identifier: Apache-2.0
package org.orlet.jni;

import java.io.IOException;
import java.io.InputStream;
import java.nio.file.Files;
import java.nio.file.InvalidPathException;
import java.nio.file.Path;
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
        if (plan.onTerminal()) {
            // ProcessBuilder gives a program pipes or this process's streams, never a terminal.
            throw new NativeShellException("a pseudo-terminal needs the native library");
        }
        // ProcessBuilder has no step between its fork and the exec that a caller can ask for.
        if (plan.session) {
            throw new NativeShellException("a new session needs the native library");
        }
        if (plan.processGroup) {
            throw new NativeShellException("a new process group needs the native library");
        }
        refuseWhatTheKernelWouldNotExecute(plan);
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
     * The JDK runs a file the kernel cannot execute (ENOEXEC) as a script of /bin/sh, as execvp
     * does; the library's launch never puts a shell between the caller and the program, and
     * fails with the system's "Exec format error". So a file the kernel would refuse fails here
     * the same way, before the JDK can hand it to a shell: one that neither starts with "#!" nor
     * is ELF nor matches a format registered with binfmt_misc (a foreign architecture's emulator,
     * a jar's runner). A file this JVM cannot read, or that is not a plain executable file, is
     * left to the start, which fails or runs it as the library's would.
     */
    private static void refuseWhatTheKernelWouldNotExecute(Launch.Plan plan)
            throws NativeShellException {
        if (plan.directory != null
                && !(Files.isDirectory(plan.directory) && Files.isExecutable(plan.directory))) {
            return;
        }
        Path base = plan.directory != null ? plan.directory : Path.of("");
        Path program;
        try {
            program = base.resolve(plan.program());
        } catch (InvalidPathException e) {
            return;
        }
        if (!Files.isRegularFile(program) || !Files.isExecutable(program)) {
            return;
        }
        byte[] head;
        try (InputStream in = Files.newInputStream(program)) {
            head = in.readNBytes(HEAD);
        } catch (IOException e) {
            return;
        }
        if (!ExecutableFormats.known(program, head, ExecutableFormats.BINFMT_MISC)) {
            throw Launcher.cannotRun(plan, false, "Exec format error", null);
        }
    }

    /** As much of a file as a binfmt_misc magic may reach (the kernel reads 256 bytes). */
    private static final int HEAD = 256;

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
        // An empty path is no directory for chdir, whatever Path makes of it.
        boolean directoryFailed =
                plan.directory != null
                        && (plan.directory.toString().isEmpty()
                                || !(Files.isDirectory(plan.directory)
                                        && Files.isExecutable(plan.directory)));
        String systemText = text.group(1) != null ? text.group(1) : text.group(2);
        return Launcher.cannotRun(plan, directoryFailed, systemText, e);
    }

    @Override
    public OptionalInt terminalWidth() {
        return OptionalInt.empty();
    }
}
