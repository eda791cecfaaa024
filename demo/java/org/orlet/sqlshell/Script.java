// SPDX-License-Identifier: Apache-2.0
package org.orlet.sqlshell;

/**
 * Where the lines being run come from: the terminal, standard input, a {@code -c} command or a
 * file of {@code -f} or {@code \i}. Errors from a file name it and the line, as psql's do.
 */
final class Script {
    /** The file's name as given, or null for the terminal, standard input and {@code -c}. */
    final String name;
    /** Typed at the prompt: {@code ON_ERROR_STOP} does not end the session. */
    final boolean interactive;
    /** A {@code -c} command: its first error ends it, as the database ends a string of them. */
    final boolean stopsAtError;
    /** The number of the line being run, from 1. */
    int line;
    /** Where its lines come from; \\copy from stdin reads on from there. */
    LineSource source;
    /** Something in it failed. */
    boolean failed;

    Script(String name, boolean interactive, boolean stopsAtError) {
        this.name = name;
        this.interactive = interactive;
        this.stopsAtError = stopsAtError;
    }

    /** {@code tavin:FILE:LINE: } before an error from a file, as psql writes {@code psql:}. */
    String prefix() {
        return name == null ? "" : "tavin:" + name + ":" + line + ": ";
    }

    /**
     * Ends the script that failed: a {@code -c} command at its first error, or every script
     * under {@code ON_ERROR_STOP}.
     */
    static final class Stop extends RuntimeException {
        private static final long serialVersionUID = 1L;
        /** Under ON_ERROR_STOP: every script ends, not only a -c command. */
        final boolean all;

        Stop(boolean all) {
            super(null, null, false, false);
            this.all = all;
        }
    }
}
