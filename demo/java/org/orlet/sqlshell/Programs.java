// SPDX-License-Identifier: Apache-2.0
package org.orlet.sqlshell;

import java.io.File;
import java.io.IOException;
import java.io.InterruptedIOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Map;
import java.util.TreeMap;
import org.orlet.jni.Launch;
import org.orlet.jni.NativeShell;
import org.orlet.jni.NativeShellException;

/**
 * The programs that the shell hands the terminal to, all started through libtavin and
 * {@code /bin/sh -c}, so that a command string may carry arguments, as in psql. They start in the
 * shell's directory ({@code \cd}) with the shell's environment ({@code \setenv}), which is also
 * where the pager and the editor are looked up.
 */
final class Programs {
    /** Where programs start, and what a relative file name names; null for the JVM's own. */
    private Path directory;
    /** The programs' environment once {@code \setenv} has changed it; null for the JVM's own. */
    private Map<String, String> environment;

    /** A program in the shell's directory, with the shell's environment. */
    private Launch launch(String... command) {
        Launch launch = new Launch(command).directory(directory);
        if (environment != null) {
            launch.environment().clear();
            launch.environment().putAll(environment);
        }
        return launch;
    }

    /** A variable of the shell's environment, or null. */
    String getenv(String name) {
        return environment == null ? System.getenv(name) : environment.get(name);
    }

    /** {@code \setenv}: sets a variable of the programs' environment, or removes it (null). */
    void setenv(String name, String value) {
        if (environment == null) {
            environment = new TreeMap<>(System.getenv());
        }
        if (value == null) {
            environment.remove(name);
        } else {
            environment.put(name, value);
        }
    }

    /**
     * A file name as the shell's programs would read it: relative ones to the shell's
     * directory.
     */
    Path resolve(String name) {
        Path path = Path.of(name);
        return directory == null ? path : directory.resolve(path);
    }

    /**
     * {@code \cd}: the directory programs start in from now on.
     *
     * @return null, or why the directory cannot be entered
     */
    String changeDirectory(Path to) {
        Path target = resolve(to.toString()).toAbsolutePath().normalize();
        if (!Files.exists(target)) {
            return "No such file or directory";
        }
        if (!Files.isDirectory(target)) {
            return "Not a directory";
        }
        if (!Files.isExecutable(target)) {
            return "Permission denied";
        }
        directory = target;
        return null;
    }

    /**
     * Runs a command line on the shell's terminal and returns its exit code; Ctrl-C and Ctrl-\
     * reach the command alone while it runs.
     */
    int run(String commandLine) throws IOException, InterruptedException {
        return NativeShell.run(launch("/bin/sh", "-c", commandLine).foreground(true));
    }

    /** Runs an editor command on one file; the file's path reaches it as one argument. */
    int edit(String editor, String path) throws IOException, InterruptedException {
        return NativeShell.run(
                launch("/bin/sh", "-c", editor + " \"$1\"", "tavin-edit", path).foreground(true));
    }

    /** Starts a command that reads the shell's output from a pipe ({@code \\o |command}). */
    NativeShell popen(String commandLine) throws IOException {
        return NativeShell.start(launch("/bin/sh", "-c", commandLine).piped(true));
    }

    /**
     * Starts a pager command that reads from a pipe; Ctrl-C and Ctrl-\ reach the pager alone
     * until {@link #finish} has collected it.
     */
    NativeShell pager(String commandLine) throws IOException {
        return NativeShell.start(launch("/bin/sh", "-c", commandLine).piped(true).foreground(true));
    }

    /**
     * Closes a pager's input and waits for it; the terminal's signals are the shell's again
     * afterwards, even when the wait is interrupted.
     *
     * @return the pager's exit code, or -1 when the wait was interrupted or the pager could not
     *     be collected
     */
    static int finish(NativeShell pager) {
        try {
            pager.close();
        } catch (InterruptedIOException | NativeShellException e) {
            return -1;
        } catch (IOException brokenPipe) {
            // After an early quit the close may report the broken pipe; the child is collected.
        }
        return pager.exitValue();
    }

    /**
     * The pager command: {@code $TAVIN_PAGER} (empty: none), else {@code $PAGER}, else {@code less
     * -FRX} when {@code less} is on the path, else none.
     *
     * @return the command line, or null for no pager
     */
    String pagerCommand() {
        String own = getenv("TAVIN_PAGER");
        if (own != null) {
            return own.isBlank() ? null : own;
        }
        String pager = getenv("PAGER");
        if (pager != null && !pager.isBlank()) {
            return pager;
        }
        return onPath("less") ? "less -FRX" : null;
    }

    /** The editor command: {@code $VISUAL}, else {@code $EDITOR}, else {@code vi}. */
    String editorCommand() {
        for (String name : new String[] {"VISUAL", "EDITOR"}) {
            String editor = getenv(name);
            if (editor != null && !editor.isBlank()) {
                return editor;
            }
        }
        return "vi";
    }

    private boolean onPath(String program) {
        String path = getenv("PATH");
        if (path == null) {
            return false;
        }
        for (String dir : path.split(File.pathSeparator)) {
            Path file = resolve(dir.isEmpty() ? "." : dir).resolve(program);
            if (Files.isRegularFile(file) && Files.isExecutable(file)) {
                return true;
            }
        }
        return false;
    }

    /** Closes a pager's input; after an early quit the close may report the broken pipe too. */
    static void closeQuietly(java.io.Closeable input) {
        try {
            input.close();
        } catch (IOException expected) {
            // The pager has gone; there is nobody left to tell.
        }
    }
}
