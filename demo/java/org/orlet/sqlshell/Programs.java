// SPDX-License-Identifier: Apache-2.0
package org.orlet.sqlshell;

import java.io.File;
import java.io.IOException;
import org.orlet.jni.NativeShell;

/**
 * The programs that the shell hands the terminal to, all started through libtavin and
 * {@code /bin/sh -c}, so that a command string may carry arguments, as in psql.
 */
final class Programs {
    private Programs() {}

    /**
     * Runs a command line on the shell's terminal and returns its exit code; Ctrl-C and Ctrl-\
     * reach the command alone while it runs.
     */
    static int run(String commandLine) throws IOException, InterruptedException {
        return NativeShell.runInForeground("/bin/sh", "-c", commandLine);
    }

    /** Runs an editor command on one file; the file's path reaches it as one argument. */
    static int edit(String editor, String path) throws IOException, InterruptedException {
        return NativeShell.runInForeground(
                "/bin/sh", "-c", editor + " \"$1\"", "tavin-edit", path);
    }

    /** Starts a pager command that reads from a pipe. */
    static NativeShell pager(String commandLine) throws IOException, InterruptedException {
        return NativeShell.popen("/bin/sh", "-c", commandLine);
    }

    /** Waits for a program: every wait of the shell goes through here. */
    static int exitCode(NativeShell program) throws IOException, InterruptedException {
        return program.waitFor();
    }

    /**
     * The pager command: {@code $TAVIN_PAGER} (empty: none), else {@code $PAGER}, else {@code less
     * -FRX} when {@code less} is on the path, else none.
     *
     * @return the command line, or null for no pager
     */
    static String pagerCommand() {
        String own = System.getenv("TAVIN_PAGER");
        if (own != null) {
            return own.isBlank() ? null : own;
        }
        String pager = System.getenv("PAGER");
        if (pager != null && !pager.isBlank()) {
            return pager;
        }
        return onPath("less") ? "less -FRX" : null;
    }

    /** The editor command: {@code $VISUAL}, else {@code $EDITOR}, else {@code vi}. */
    static String editorCommand() {
        for (String name : new String[] {"VISUAL", "EDITOR"}) {
            String editor = System.getenv(name);
            if (editor != null && !editor.isBlank()) {
                return editor;
            }
        }
        return "vi";
    }

    private static boolean onPath(String program) {
        String path = System.getenv("PATH");
        if (path == null) {
            return false;
        }
        for (String dir : path.split(File.pathSeparator)) {
            File file = new File(dir.isEmpty() ? "." : dir, program);
            if (file.isFile() && file.canExecute()) {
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
