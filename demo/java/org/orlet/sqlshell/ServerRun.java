// SPDX-License-Identifier: Apache-2.0
package org.orlet.sqlshell;

import java.lang.reflect.Constructor;
import java.sql.Connection;
import java.sql.ResultSet;
import java.sql.SQLException;
import java.sql.SQLWarning;
import java.sql.Statement;
import java.util.ArrayList;
import java.util.List;
import org.postgresql.core.BaseConnection;
import org.postgresql.core.BaseStatement;
import org.postgresql.core.Field;
import org.postgresql.core.NativeQuery;
import org.postgresql.core.Query;
import org.postgresql.core.QueryExecutor;
import org.postgresql.core.ResultCursor;
import org.postgresql.core.ResultHandlerBase;
import org.postgresql.core.SqlCommand;
import org.postgresql.core.TransactionState;
import org.postgresql.core.Tuple;
import org.postgresql.core.v3.TypeTransferModeRegistry;
import org.postgresql.util.PSQLException;
import org.postgresql.util.PSQLWarning;
import org.postgresql.util.ServerErrorMessage;

/**
 * One statement on a PostgreSQL server, sent whole by the simple query protocol as psql sends
 * it, with what JDBC's statements keep to themselves: the command tag of each result ({@code
 * INSERT 0 3}), the notices as they come, and the error's fields for psql's report. The
 * driver's query executor is used directly for that; JDBC's autocommit stays on, so that the
 * driver begins no transaction of its own: the shell begins them, as psql does.
 */
final class ServerRun {
    private ServerRun() {}

    /** A result: rows (a result set the caller closes) or a command tag. */
    static final class Result {
        final ResultSet rows;
        String tag;

        Result(ResultSet rows, String tag) {
            this.rows = rows;
            this.tag = tag;
        }
    }

    /** psql's VERBOSITY. */
    enum Verbosity {
        TERSE, DEFAULT, VERBOSE
    }

    /** Where notices go while a statement runs: psql's lines, each ended. */
    interface Notices {
        void notice(String lines);
    }

    private static final int FLAGS = QueryExecutor.QUERY_EXECUTE_AS_SIMPLE
            | QueryExecutor.QUERY_SUPPRESS_BEGIN | QueryExecutor.QUERY_NO_BINARY_TRANSFER
            // The tag of a result with rows too: psql shows INSERT ... RETURNING's.
            | QueryExecutor.QUERY_BOTH_ROWS_AND_STATUS;

    /**
     * Runs {@code sql} on {@code db} through {@code statement} (a statement of the same
     * connection, which makes the result sets).
     *
     * @return the results in their order
     * @throws SQLException the server's error, after any results before it were closed
     */
    static List<Result> run(Connection db, Statement statement, String sql, Notices notices,
            Verbosity verbosity) throws SQLException {
        BaseConnection connection = db.unwrap(BaseConnection.class);
        BaseStatement maker = statement.unwrap(BaseStatement.class);
        QueryExecutor executor = connection.getQueryExecutor();
        List<Result> results = new ArrayList<>();
        Query query = wholeQuery(executor, sql);
        ResultHandlerBase handler = new ResultHandlerBase() {
            private boolean rowsWithoutTag;

            @Override
            public void handleResultRows(Query from, Field[] fields, List<Tuple> tuples,
                    ResultCursor cursor) {
                try {
                    results.add(new Result(maker.createResultSet(from, fields, tuples, cursor),
                            null));
                    rowsWithoutTag = true;
                } catch (SQLException e) {
                    handleError(e);
                }
            }

            @Override
            public void handleCommandStatus(String status, long updateCount, long insertOid) {
                if (rowsWithoutTag) {
                    results.get(results.size() - 1).tag = status;
                    rowsWithoutTag = false;
                } else {
                    results.add(new Result(null, status));
                }
            }

            @Override
            public void handleWarning(SQLWarning warning) {
                notices.notice(report(warning, verbosity, false, null));
            }
        };
        try {
            executor.execute(query, null, handler, 0, 0, FLAGS);
            handler.handleCompletion();
        } catch (SQLException e) {
            closeAll(results);
            throw e;
        } finally {
            query.close();
        }
        return results;
    }

    /**
     * A query of the statement exactly as typed. The executor's own parser would cut it at
     * each ';' and drop the ';', and the server would then read another statement than
     * psql's ({@code SELECT 1 +;} fails "at end of input", not "at or near ";"") and put its
     * caret elsewhere. The driver makes such a query only inside its own package, so its
     * constructor is reached by reflection; the shell's class path holds this one driver.
     */
    private static Query wholeQuery(QueryExecutor executor, String sql) {
        try {
            Constructor<?> make = Class.forName("org.postgresql.core.v3.SimpleQuery")
                    .getDeclaredConstructor(NativeQuery.class, TypeTransferModeRegistry.class,
                            boolean.class);
            make.setAccessible(true);
            return (Query) make.newInstance(new NativeQuery(sql, SqlCommand.BLANK), executor,
                    false);
        } catch (ReflectiveOperationException e) {
            throw new IllegalStateException("this PostgreSQL driver makes no whole query: " + e,
                    e);
        }
    }

    static void closeAll(List<Result> results) {
        for (Result result : results) {
            if (result.rows != null) {
                try {
                    result.rows.close();
                } catch (SQLException e) {
                    // Rows held in memory: nothing to give back.
                }
            }
        }
    }

    /** The transaction of the connection: IDLE, OPEN (in a block) or FAILED (aborted). */
    static TransactionState state(Connection db) throws SQLException {
        return db.unwrap(BaseConnection.class).getTransactionState();
    }

    /** Asks the server to cancel what the connection runs now (psql's Ctrl-C). */
    static void cancel(Connection db) throws SQLException {
        db.unwrap(BaseConnection.class).cancelQuery();
    }

    /** The server's message of an error or a notice, or null for the driver's own. */
    static ServerErrorMessage serverMessage(SQLException e) {
        if (e instanceof PSQLException) {
            return ((PSQLException) e).getServerErrorMessage();
        }
        if (e instanceof PSQLWarning) {
            return ((PSQLWarning) e).getServerErrorMessage();
        }
        return null;
    }

    /**
     * An error or notice as psql prints it: {@code SEVERITY:  message}, the statement's line
     * and a caret under the server's position, then {@code DETAIL}, {@code HINT}, {@code
     * QUERY} and (for errors) {@code CONTEXT}; verbose adds the SQLSTATE, the names of the
     * objects concerned and the server's {@code LOCATION}.
     *
     * @param sql the statement as sent, for the caret; null when none is to be shown
     */
    static String report(SQLException e, Verbosity verbosity, boolean isError, String sql) {
        ServerErrorMessage m = serverMessage(e);
        if (m == null) {
            String text = e.getMessage() == null ? "unknown error" : e.getMessage();
            return (isError ? "ERROR:  " : "WARNING:  ") + text + "\n";
        }
        boolean verbose = verbosity == Verbosity.VERBOSE;
        StringBuilder out = new StringBuilder();
        if (verbosity == Verbosity.TERSE) {
            out.append(m.getSeverity()).append(":  ").append(m.getMessage());
            if (m.getPosition() > 0) {
                out.append(" at character ").append(m.getPosition());
            }
            return out.append('\n').toString();
        }
        out.append(m.getSeverity()).append(":  ");
        if (verbose && m.getSQLState() != null) {
            out.append(m.getSQLState()).append(": ");
        }
        out.append(m.getMessage()).append('\n');
        if (m.getPosition() > 0 && sql != null) {
            out.append(caret(sql, m.getPosition()));
        } else if (m.getInternalPosition() > 0 && m.getInternalQuery() != null) {
            out.append(caret(m.getInternalQuery(), m.getInternalPosition()));
        }
        line(out, "DETAIL", m.getDetail());
        line(out, "HINT", m.getHint());
        line(out, "QUERY", m.getInternalQuery());
        if (isError) {
            line(out, "CONTEXT", m.getWhere());
        }
        if (verbose) {
            line(out, "SCHEMA NAME", m.getSchema());
            line(out, "TABLE NAME", m.getTable());
            line(out, "COLUMN NAME", m.getColumn());
            line(out, "DATATYPE NAME", m.getDatatype());
            line(out, "CONSTRAINT NAME", m.getConstraint());
            if (m.getFile() != null) {
                out.append("LOCATION:  ");
                if (m.getRoutine() != null) {
                    out.append(m.getRoutine()).append(", ");
                }
                out.append(m.getFile()).append(':').append(m.getLine()).append('\n');
            }
        }
        return out.toString();
    }

    private static void line(StringBuilder out, String label, String value) {
        if (value != null) {
            out.append(label).append(":  ").append(value).append('\n');
        }
    }

    /** The cells of the statement's line shown around the position, and the margin kept. */
    private static final int DISPLAY = 60;
    private static final int RIGHT_MARGIN = 10;

    /**
     * {@code LINE n: } and the line holding the character at {@code position} (1 for the
     * first), cut to about sixty cells around it with {@code ...} where cut, tabs as blanks,
     * then a caret under it: the server counts characters, the screen counts cells.
     */
    static String caret(String sql, int position) {
        int loc = position - 1;
        int[] cps = sql.codePoints().toArray();
        int n = cps.length;
        int[] cell = new int[n + 1];
        int lineNumber = 1;
        int begin = 0;
        int end = -1;
        int column = 0;
        int c = 0;
        for (; c < n; c++) {
            cell[c] = column;
            int ch = cps[c];
            if (ch == '\t') {
                cps[c] = ' ';
            } else if (ch == '\r' || ch == '\n') {
                if (c < loc) {
                    // \r\n is one line end; \r or \n alone is one each.
                    if (ch == '\r' || c == 0 || cps[c - 1] != '\r') {
                        lineNumber++;
                    }
                    begin = c + 1;
                } else {
                    end = c;
                    break;
                }
            }
            int w = DisplayWidth.of(ch);
            column += w <= 0 ? 1 : w;
        }
        if (end < 0) {
            end = c;
            cell[end] = column;
        }
        if (loc > c) {
            return "";
        }
        boolean cutBefore = false;
        boolean cutAfter = false;
        if (cell[end] - cell[begin] > DISPLAY) {
            if (cell[begin] + DISPLAY >= cell[loc] + RIGHT_MARGIN) {
                while (cell[end] - cell[begin] > DISPLAY) {
                    end--;
                }
                cutAfter = true;
            } else {
                while (cell[loc] + RIGHT_MARGIN < cell[end]) {
                    end--;
                    cutAfter = true;
                }
                while (cell[end] - cell[begin] > DISPLAY) {
                    begin++;
                    cutBefore = true;
                }
            }
        }
        String label = "LINE " + lineNumber + ": " + (cutBefore ? "..." : "");
        StringBuilder out = new StringBuilder(label);
        for (int i = begin; i < end; i++) {
            out.appendCodePoint(cps[i]);
        }
        out.append(cutAfter ? "...\n" : "\n");
        out.append(" ".repeat(label.length() + cell[loc] - cell[begin])).append("^\n");
        return out.toString();
    }
}
