// SPDX-License-Identifier: Apache-2.0
package org.orlet.sqlshell;

import java.io.IOException;
import java.io.OutputStreamWriter;
import java.io.Writer;
import java.nio.charset.StandardCharsets;
import java.sql.Connection;
import java.sql.ResultSet;
import java.sql.SQLException;
import java.sql.Statement;
import java.util.List;
import java.util.Locale;
import org.orlet.jni.NativeShell;
import org.orlet.jni.ShellManager;

/**
 * One session of the shell, as psql's common code has it: the connection, the settings and the
 * state that every part reads (variables, where output goes, the script being run), and the
 * running of one statement with its result shown. The parts are reached from here: the main
 * loop that reads lines, the backslash commands, the catalogue's descriptions and the terminal.
 */
final class Session {
    final ShellTerminal tty;
    final MainLoop loop;
    final Commands commands;
    final Describe describe;

    /** The connection: H2's, or a server's, which {@code \\c} replaces. */
    Connection db;

    /** The server logged in to, or null on H2. */
    ServerLogin login;

    /** The pager, the editor and the commands, with the directory and environment they get. */
    final Programs programs = new Programs();

    /** Standard input and output are both terminals: paging, editing and the line editor. */
    final boolean onTerminal;

    /** Results go here unless a pager takes them: standard output or what \\o names. */
    final ShellOutput output = new ShellOutput(programs);

    final Variables variables;

    /** AUTOCOMMIT and ON_ERROR_ROLLBACK. */
    final Transaction transaction;

    /** The lines being run now. */
    Script script = new Script(null, true, false);

    /** How results are laid out: \x and \pset. */
    final TableWriter.Options layout = new TableWriter.Options();

    boolean paging = true;

    boolean timing;

    String lastStatement = "";

    /** The statement that Ctrl-C cancels, while one runs and no other program has the terminal. */
    volatile Statement running;

    /** Set by a Ctrl-C while \\watch runs: it ends at its next pause. */
    volatile boolean watchStopped;

    /** The last error of a statement, which \\errverbose shows again in full. */
    SQLException lastError;

    /** While \\gset runs its statement: the prefix of the variables its row goes into. */
    String gsetPrefix;

    /** The title above each result of \\watch. */
    String watchTitle;

    Session(Connection db, boolean onTerminal, Variables variables) {
        this.db = db;
        this.onTerminal = onTerminal;
        this.variables = variables;
        transaction = new Transaction(this);
        tty = new ShellTerminal(this);
        loop = new MainLoop(this);
        commands = new Commands(this);
        describe = new Describe(this);
    }

    /**
     * Something failed: the script notes it; {@code ON_ERROR_STOP} ends every script, and a
     * {@code -c} command ends at its first error.
     */
    void failed() {
        script.failed = true;
        if (!script.interactive && variables.isOn("ON_ERROR_STOP")) {
            throw new Script.Stop(true);
        }
        if (script.stopsAtError) {
            throw new Script.Stop(false);
        }
    }

    /**
     * Runs one statement and shows its result. A statement too deep for the parser ends in one
     * error, as psql's server reports a stack depth limit: the thread's stack is large, and
     * what overflows it is caught here.
     *
     * @return false after an SQL error, which is reported
     */
    boolean execute(String typed) throws IOException {
        lastStatement = typed;
        String sql = variables.interpolateStatement(typed);
        long started = System.nanoTime();
        boolean ok = true;
        boolean stored = true;
        String invalid = LineSource.invalidBytes(sql);
        if (invalid != null) {
            // As PostgreSQL refuses it: the statement fails, the script goes on.
            reportError("ERROR:  invalid byte sequence for encoding \"UTF8\": " + invalid + "\n");
            failed();
            return false;
        }
        if (login != null) {
            return executeOnServer(sql, started);
        }
        try (Statement statement = db.createStatement()) {
            boolean hasRows;
            String run = transaction.before(sql);
            if (run == null) {
                reportError(Transaction.ABORTED);
                failed();
                return false;
            }
            running = statement;
            try {
                hasRows = statement.execute(run);
                if (hasRows) {
                    try (ResultSet rows = statement.getResultSet()) {
                        if (gsetPrefix != null) {
                            stored = storeRow(rows, gsetPrefix);
                        } else {
                            show(rows, watchTitle, layout.expanded);
                        }
                    }
                } else {
                    int count = statement.getUpdateCount();
                    info(count == 1 ? "(1 row affected)\n" : "(" + count + " rows affected)\n");
                }
            } finally {
                running = null;
            }
        } catch (SQLException e) {
            lastError = e;
            reportError(ErrorReport.of(e, "verbose".equalsIgnoreCase(variables.get("VERBOSITY"))));
            ok = false;
        } catch (StackOverflowError e) {
            reportError("ERROR:  stack depth limit exceeded\n"
                    + "HINT:  The statement is nested too deeply for the parser.\n");
            ok = false;
        }
        if (timing) {
            print(String.format(Locale.ROOT, "Time: %.3f ms%n",
                    (System.nanoTime() - started) / 1e6));
        }
        if (!stored) {
            // The statement ran; its row could not go into variables.
            failed();
            return false;
        }
        if (!ok) {
            transaction.failed(script.interactive);
            failed();
        }
        return ok;
    }

    /**
     * A statement on the server, as psql runs one: sent whole with its {@code ;}, each result
     * shown as it comes (rows, or the command tag that {@code -q} leaves out), the notices on
     * standard error, then the error in psql's words; a transaction begun first when {@code
     * AUTOCOMMIT} is off, and a savepoint around it for {@code ON_ERROR_ROLLBACK}.
     */
    private boolean executeOnServer(String sql, long started) throws IOException {
        String sent = sql + ";";
        boolean ok = true;
        boolean stored = true;
        if (closed() && !reset()) {
            failed();
            return false;
        }
        try (Statement statement = db.createStatement()) {
            boolean savepoint = transaction.beforeOnServer(sent, script.interactive);
            running = statement;
            List<ServerRun.Result> results;
            try {
                results = ServerRun.run(db, statement, sent, this::reportError, verbosity());
            } catch (SQLException e) {
                lastError = e;
                reportError(ServerRun.report(e, verbosity(), true, sent));
                ok = false;
                results = List.of();
            } finally {
                running = null;
            }
            if (closed()) {
                lost();
                failed();
                return false;
            }
            transaction.afterOnServer(savepoint, ok);
            try {
                for (ServerRun.Result result : results) {
                    if (result.rows == null) {
                        info(result.tag + "\n");
                    } else if (gsetPrefix != null) {
                        stored = storeRow(result.rows, gsetPrefix);
                    } else {
                        show(result.rows, watchTitle, layout.expanded);
                        // As psql: the tag too after the rows of INSERT, UPDATE, DELETE or
                        // MERGE ... RETURNING.
                        if (result.tag != null && result.tag.matches(
                                "(INSERT|UPDATE|DELETE|MERGE) .*")) {
                            info(result.tag + "\n");
                        }
                    }
                }
            } finally {
                ServerRun.closeAll(results);
            }
        } catch (SQLException e) {
            lastError = e;
            reportError(ServerRun.report(e, verbosity(), true, null));
            ok = false;
        }
        if (timing) {
            print(String.format(Locale.ROOT, "Time: %.3f ms%n",
                    (System.nanoTime() - started) / 1e6));
        }
        if (!stored || !ok) {
            failed();
            return false;
        }
        return true;
    }

    /** The server's connection was lost: a script ends with status 2, as psql's does. */
    static final class ConnectionLost extends RuntimeException {
        private static final long serialVersionUID = 1L;

        ConnectionLost() {
            super(null, null, false, false);
        }
    }

    private boolean closed() {
        try {
            return db.isClosed();
        } catch (SQLException e) {
            return true;
        }
    }

    /**
     * As psql when the server goes away under a statement: said, and then at the prompt the
     * connection is made again at once; a script ends.
     */
    private void lost() {
        reportError("server closed the connection unexpectedly\n"
                + "\tThis probably means the server terminated abnormally\n"
                + "\tbefore or while processing the request.\n");
        if (!script.interactive) {
            error("connection to server was lost");
            throw new ConnectionLost();
        }
        reset();
    }

    /** One new connection, with the same login, as psql's reset. */
    private boolean reset() {
        output.flushStandard();
        System.err.print("The connection to the server was lost. Attempting reset: ");
        Connection again = ServerConnect.open(login, false, false);
        System.err.print(again == null ? "Failed.\n" : "Succeeded.\n");
        System.err.flush();
        if (again == null) {
            return false;
        }
        db = again;
        return true;
    }

    ServerRun.Verbosity verbosity() {
        String value = variables.get("VERBOSITY");
        return "verbose".equalsIgnoreCase(value) ? ServerRun.Verbosity.VERBOSE
                : "terse".equalsIgnoreCase(value) ? ServerRun.Verbosity.TERSE
                : ServerRun.Verbosity.DEFAULT;
    }

    /**
     * {@code \\gset}: the one row of a result into variables named by the prefix and each
     * column's name; a NULL unsets its variable.
     *
     * @return false after saying that the result had no row or more than one
     */
    private boolean storeRow(ResultSet rows, String prefix) throws SQLException {
        if (!rows.next()) {
            error("no rows returned for \\gset");
            return false;
        }
        java.sql.ResultSetMetaData meta = rows.getMetaData();
        int n = meta.getColumnCount();
        String[] values = new String[n];
        for (int i = 0; i < n; i++) {
            values[i] = rows.getString(i + 1);
        }
        if (rows.next()) {
            error("more than one row returned for \\gset");
            return false;
        }
        for (int i = 0; i < n; i++) {
            String name = prefix + meta.getColumnLabel(i + 1);
            if (values[i] == null) {
                variables.unset(name);
                continue;
            }
            String refused = variables.set(name, values[i]);
            if (refused != null) {
                error(refused);
                return false;
            }
        }
        return true;
    }

    /** Writes a result to the terminal, a pager, standard output or the \\o target. */
    void show(ResultSet rows, String title, TableWriter.Expanded expanded)
            throws SQLException, IOException {
        show(rows, title, expanded, null);
    }

    /** As {@link #show}, with lines under the table in place of its count, as \\d has. */
    void show(ResultSet rows, String title, TableWriter.Expanded expanded,
            List<String> footers) throws SQLException, IOException {
        TableWriter.Options options = layout.copy();
        options.footers = footers;
        options.expanded = expanded;
        options.title = title;
        boolean toTerminal = onTerminal && output.toStandard();
        // Without the native part the line editor's terminal tells the width.
        options.width = toTerminal
                ? ShellManager.terminalWidth().orElseGet(() -> Math.max(tty.terminal.getWidth(), 0))
                : 0;
        if (!toTerminal) {
            // Nobody waits for a first page: the whole result is aligned by its widest value.
            options.sizingRows = Integer.MAX_VALUE;
        }
        String command = toTerminal && paging && !tty.dumb() ? programs.pagerCommand() : null;
        PagerOutput pager = new PagerOutput(command, options.width);
        try {
            TableWriter.write(rows, options, pager);
        } catch (IOException e) {
            if (!pager.paging() || !ShellOutput.readerGone(e)) {
                // A pager quit early is a normal end; anything else is the output's failure.
                output.failure(output.writer(), e, "could not print result table");
            }
        } finally {
            pager.end();
        }
    }

    /**
     * The pager, started only for output that does not fit the terminal, as psql does; when it
     * cannot start or fails at once, the result is written directly after a line saying so.
     */
    private final class PagerOutput implements TableWriter.Output {
        private final String command;
        private final int width;
        private NativeShell pager;
        private Writer toPager;

        PagerOutput(String command, int width) {
            this.command = command;
            this.width = width;
        }

        @Override
        public Writer start(int lines, int widest, boolean more) throws IOException {
            if (command == null || !more && lines < tty.terminalRows() && widest <= width) {
                return output.writer();
            }
            tty.takeOver();
            try {
                pager = programs.pager(command);
            } catch (IOException e) {
                tty.giveBack();
                error("cannot run the pager '" + command + "': " + e.getMessage()
                        + "; the result follows");
                return output.writer();
            }
            toPager = new OutputStreamWriter(pager.getOutputStream(), StandardCharsets.UTF_8);
            return toPager;
        }

        @Override
        public Writer check(IOException failure, boolean more) throws IOException {
            if (pager == null && failure != null) {
                throw failure;
            }
            if (pager == null || failure == null && more) {
                return null;
            }
            int status = close();
            if (status == 0) {
                if (failure != null) {
                    // Quit before the end: the rest is not wanted.
                    throw failure;
                }
                return null;
            }
            error("the pager '" + command + "' failed (status " + status
                    + "); the result follows");
            return output.writer();
        }

        /** Closes the pager's input, waits for it and gives the terminal back to the shell. */
        private int close() throws IOException {
            Programs.closeQuietly(toPager);
            int status = Programs.finish(pager);
            pager = null;
            tty.giveBack();
            return status;
        }

        /** Whether the result is going to a pager. */
        boolean paging() {
            return pager != null;
        }

        void end() throws IOException {
            if (pager != null) {
                close();
            }
        }
    }

    /** A message that -q and \\set QUIET leave out, as psql's informational ones. */
    void info(String text) {
        if (!variables.isOn("QUIET")) {
            print(text);
        }
    }

    void print(String text) {
        output.print(text);
    }

    /** One of the shell's own errors, after what was written before it. */
    void error(String message) {
        if (login != null) {
            // psql's words: the message alone, after "error: " in a file.
            reportError((script.prefix().isEmpty() ? "" : "error: ") + message + "\n");
            return;
        }
        reportError("ERROR: " + message + "\n");
    }

    /** An error's lines, after {@code tavin:FILE:LINE: } when a file is being run. */
    void reportError(String lines) {
        output.flushStandard();
        System.err.print(script.prefix() + lines);
        System.err.flush();
    }

    /**
     * A database message as H2 means it to read: it writes the line breaks of the statement it
     * quotes as {@code \000a}, which become line breaks again.
     */
    static String message(SQLException e) {
        String message = e.getMessage();
        return message == null ? "unknown error" : message.strip().replace("\\000a", "\n");
    }
}
