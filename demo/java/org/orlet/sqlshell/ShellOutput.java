// SPDX-License-Identifier: Apache-2.0
package org.orlet.sqlshell;

import java.io.BufferedWriter;
import java.io.FileDescriptor;
import java.io.FileOutputStream;
import java.io.IOException;
import java.io.OutputStreamWriter;
import java.io.Writer;
import java.nio.charset.StandardCharsets;
import org.orlet.jni.NativeShell;

/**
 * Where results go: standard output, or what {@code \o} names, a file or a command fed through
 * a pipe. Every write is checked: a failure other than a pipe's reader going away is reported
 * in psql's words ({@code could not print result table: No space left on device}) and counted,
 * so that a script ends with status 1 rather than lose output silently.
 */
final class ShellOutput {
    /** Standard output; write errors show up, unlike System.out's. */
    private final Writer standard = new BufferedWriter(new OutputStreamWriter(
            new FileOutputStream(FileDescriptor.out), StandardCharsets.UTF_8), 1 << 16);
    /** What \o opened, or null for standard output. */
    private Writer target;
    private String targetName;
    /** The command that \o |command feeds, or null. */
    private NativeShell command;
    /** The reader of standard output went away: nothing more is written to it. */
    private boolean standardGone;
    /** The reader of the \o pipe went away: its output ends quietly. */
    private boolean targetGone;
    /** A write failed and was reported. */
    private boolean failed;
    /** Where a \\o command starts and a relative \\o file is: the shell's \\cd and \\setenv. */
    private final Programs programs;

    ShellOutput(Programs programs) {
        this.programs = programs;
    }

    /** The writer that results go to now. */
    Writer writer() {
        return target != null ? target : standard;
    }

    /** Standard output itself, which the shell's own messages and a pager's fallback use. */
    Writer standard() {
        return standard;
    }

    /** Whether results go to standard output (so: to the terminal when there is one). */
    boolean toStandard() {
        return target == null;
    }

    /** Whether the reader of standard output went away: the shell ends, as psql does. */
    boolean standardGone() {
        return standardGone;
    }

    /** Whether a write failed since the last {@link #clearFailed}. */
    boolean failed() {
        return failed;
    }

    void clearFailed() {
        failed = false;
    }

    /** Writes and flushes text that belongs to the results (a count, an echo); checked. */
    void print(String text) {
        write(writer(), text);
    }

    /** Writes text that goes to standard output whatever \o says ({@code \echo}); checked. */
    void printStandard(String text) {
        write(standard, text);
    }

    private void write(Writer to, String text) {
        if (to == standard ? standardGone : targetGone) {
            return;
        }
        try {
            to.write(text);
            to.flush();
        } catch (IOException e) {
            failure(to, e, "could not write output");
        }
    }

    /** Flushes standard output before a message on standard error; failures are reported. */
    void flushStandard() {
        if (!standardGone) {
            try {
                standard.flush();
            } catch (IOException e) {
                failure(standard, e, "could not write output");
            }
        }
    }

    /**
     * Takes a write failure of a result: a reader that went away ends the output quietly;
     * anything else is reported as psql reports it.
     *
     * @param to the writer that failed
     * @param what psql's words for what failed, such as {@code could not print result table}
     */
    void failure(Writer to, IOException e, String what) {
        if (readerGone(e)) {
            if (to == standard) {
                standardGone = true;
            } else {
                targetGone = true;
            }
            return;
        }
        failed = true;
        System.err.println(what + ": " + reason(e));
        System.err.flush();
    }

    /** EPIPE: the reading end of a pipe was closed, a normal end for a pager or head. */
    static boolean readerGone(IOException e) {
        String message = e.getMessage();
        return message != null && (message.contains("Broken pipe") || message.contains("EPIPE"));
    }

    private static String reason(IOException e) {
        String message = e.getMessage();
        return message == null ? e.getClass().getSimpleName() : message;
    }

    /**
     * {@code \o}: results to a file (created or truncated), to a command through /bin/sh -c
     * ({@code |command}), or back to standard output (no argument).
     *
     * @return an error message, or null
     */
    String redirect(String argument) {
        String problem = close();
        if (argument.isEmpty()) {
            return problem;
        }
        try {
            if (argument.startsWith("|")) {
                String line = argument.substring(1).strip();
                command = programs.popen(line);
                target = new BufferedWriter(new OutputStreamWriter(command.getOutputStream(),
                        StandardCharsets.UTF_8), 1 << 16);
            } else {
                target = new BufferedWriter(new OutputStreamWriter(
                        new FileOutputStream(programs.resolve(argument).toFile()),
                        StandardCharsets.UTF_8),
                        1 << 16);
            }
            targetName = argument;
            targetGone = false;
            return problem;
        } catch (IOException e) {
            command = null;
            target = null;
            return argument + ": " + reason(e);
        }
    }

    /** What {@code \o} had opened, put aside while {@code \g FILE} writes elsewhere. */
    static final class Saved {
        private final Writer target;
        private final String targetName;
        private final NativeShell command;

        private Saved(Writer target, String targetName, NativeShell command) {
            this.target = target;
            this.targetName = targetName;
            this.command = command;
        }
    }

    /**
     * {@code \g FILE} and {@code \g |COMMAND}: the next result there, whatever {@code \o} says;
     * {@link #restore} ends it and brings back what was before.
     *
     * @return what was before, to give {@link #restore}
     */
    Saved divert(String argument, StringBuilder problem) {
        Saved saved = new Saved(target, targetName, command);
        target = null;
        targetName = null;
        command = null;
        String failure = redirect(argument);
        if (failure != null) {
            problem.append(failure);
        }
        return saved;
    }

    /** @return an error message from closing the diverted output, or null */
    String restore(Saved saved) {
        String problem = close();
        target = saved.target;
        targetName = saved.targetName;
        command = saved.command;
        return problem;
    }

    /**
     * Ends what {@code \o} opened: flushes and closes the file, or closes the command's pipe and
     * waits for the command, so that its output is complete before the shell goes on.
     *
     * @return an error message, or null
     */
    String close() {
        if (target == null) {
            return null;
        }
        String problem = null;
        try {
            if (!targetGone) {
                target.flush();
            }
        } catch (IOException e) {
            if (!readerGone(e)) {
                failed = true;
                problem = "could not write output to " + targetName + ": " + reason(e);
            }
        }
        try {
            target.close();
        } catch (IOException e) {
            if (problem == null && !readerGone(e)) {
                failed = true;
                problem = "could not close " + targetName + ": " + reason(e);
            }
        }
        if (command != null) {
            int status = Programs.finish(command);
            if (status != 0 && problem == null && !targetGone) {
                problem = "the command '" + targetName.substring(1).strip()
                        + "' exited with status " + status;
            }
            command = null;
        }
        target = null;
        targetName = null;
        targetGone = false;
        return problem;
    }
}
