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
    /** The \\if blocks open in it, innermost first: each file has its own, as in psql. */
    final java.util.ArrayDeque<Branch> branches = new java.util.ArrayDeque<>();
        /** Something in it failed. */
    boolean failed;

    Script(String name, boolean interactive, boolean stopsAtError) {
        this.name = name;
        this.interactive = interactive;
        this.stopsAtError = stopsAtError;
    }

    /** Where a script stands in an \\if block, as psql's conditional stack has it. */
    enum Branch {
        /** In the branch that was chosen: lines run. */
        TRUE,
        /** In a branch not chosen, and none chosen yet: an \\elif may still be. */
        FALSE,
        /** Inside a block that does not run, or after the branch that did: nothing runs. */
        IGNORED,
        /** In the \\else of a block whose earlier branches did not run: lines run. */
        ELSE_TRUE,
        /** In the \\else of a block that ran a branch, or one that does not run. */
        ELSE_FALSE
    }

    /** Whether its lines run now: outside any \\if, or in a branch that was chosen. */
    boolean active() {
        Branch top = branches.peek();
        return top == null || top == Branch.TRUE || top == Branch.ELSE_TRUE;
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
