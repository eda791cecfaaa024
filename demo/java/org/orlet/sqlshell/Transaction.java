// SPDX-License-Identifier: Apache-2.0
package org.orlet.sqlshell;

import java.sql.Connection;
import java.sql.SQLException;
import java.util.Locale;

/**
 * psql's {@code AUTOCOMMIT} and {@code ON_ERROR_ROLLBACK} over H2. With {@code AUTOCOMMIT} off
 * every statement runs in a transaction that {@code COMMIT} or {@code ROLLBACK} ends, and one
 * still open when the shell ends is rolled back, as the server does when psql goes.
 *
 * <p>H2 undoes a failed statement alone and keeps its transaction going, which is what psql's
 * {@code ON_ERROR_ROLLBACK} gives; without it PostgreSQL refuses the rest of the transaction
 * until it ends, and so does the shell here: a statement after the error fails with
 * PostgreSQL's message, and a {@code COMMIT} rolls back.
 */
final class Transaction {
    static final String ABORTED = "ERROR:  current transaction is aborted, commands ignored until"
            + " end of transaction block\n";

    private final Session session;
    private final Variables variables;
    /** A statement failed in the open transaction, which only its end may follow now. */
    private boolean aborted;

    Transaction(Session session) {
        this.session = session;
        this.variables = session.variables;
    }

    /** Whether AUTOCOMMIT is on: unset, or any of psql's true words. */
    boolean autoCommit() {
        String value = variables.get("AUTOCOMMIT");
        return value == null || !Boolean.FALSE.equals(Variables.parseBool(value));
    }

    /**
     * Readies the connection for a statement.
     *
     * @return the statement to run (a COMMIT of an aborted transaction becomes a ROLLBACK), or
     *     null when the aborted transaction refuses it
     */
    String before(String sql) throws SQLException {
        Connection db = session.db;
        boolean on = autoCommit();
        if (db.getAutoCommit() != on) {
            db.setAutoCommit(on);
            aborted = false;
        }
        if (!aborted) {
            return sql;
        }
        String[] words = sql.strip().split("\\s+", 3);
        String first = words[0].toUpperCase(Locale.ROOT);
        if (first.equals("COMMIT") || first.equals("END")) {
            aborted = false;
            return "ROLLBACK";
        }
        if (first.equals("ROLLBACK") || first.equals("ABORT")) {
            aborted = false;
            return sql;
        }
        return null;
    }

    /** After a statement that failed: the open transaction is aborted, unless ON_ERROR_ROLLBACK. */
    void failed(boolean interactive) {
        if (autoCommit()) {
            return;
        }
        String rollback = variables.get("ON_ERROR_ROLLBACK");
        boolean rollsBack = rollback != null && (rollback.equalsIgnoreCase("interactive")
                ? interactive
                : Boolean.TRUE.equals(Variables.parseBool(rollback)));
        if (!rollsBack) {
            aborted = true;
        }
    }

    /** The shell ends: what is still open is undone. */
    void end() throws SQLException {
        if (session.login == null && !session.db.getAutoCommit()) {
            session.db.rollback();
        }
    }

    /** The savepoint psql sets for {@code ON_ERROR_ROLLBACK}. */
    private static final String SAVEPOINT = "pg_psql_temporary_savepoint";

    /**
     * Readies the server for a statement as psql does: with {@code AUTOCOMMIT} off and no
     * transaction open, {@code BEGIN} first (not before the statements that end or cannot run
     * in one); in a transaction, a savepoint when {@code ON_ERROR_ROLLBACK} applies.
     *
     * @return whether a savepoint was set, which {@link #afterOnServer} then releases or
     *     rolls back to
     */
    boolean beforeOnServer(String sql, boolean interactive) throws SQLException {
        org.postgresql.core.TransactionState state = ServerRun.state(session.db);
        if (!autoCommit() && state == org.postgresql.core.TransactionState.IDLE
                && !beginsNone(sql)) {
            quietly("BEGIN");
            state = ServerRun.state(session.db);
        }
        if (state == org.postgresql.core.TransactionState.OPEN && rollsBack(interactive)
                && !touchesSavepoints(sql)) {
            quietly("SAVEPOINT " + SAVEPOINT);
            return true;
        }
        return false;
    }

    /** After the statement: the savepoint rolled back to after an error, else released. */
    void afterOnServer(boolean savepoint, boolean ok) throws SQLException {
        if (!savepoint) {
            return;
        }
        org.postgresql.core.TransactionState state = ServerRun.state(session.db);
        if (!ok && state == org.postgresql.core.TransactionState.FAILED) {
            quietly("ROLLBACK TO " + SAVEPOINT);
        } else if (ok && state == org.postgresql.core.TransactionState.OPEN) {
            quietly("RELEASE " + SAVEPOINT);
        }
    }

    private void quietly(String sql) throws SQLException {
        try (java.sql.Statement statement = session.db.createStatement()) {
            ServerRun.closeAll(ServerRun.run(session.db, statement, sql, session::reportError,
                    session.verbosity()));
        }
    }

    private boolean rollsBack(boolean interactive) {
        String rollback = variables.get("ON_ERROR_ROLLBACK");
        return rollback != null && (rollback.equalsIgnoreCase("interactive")
                ? interactive
                : Boolean.TRUE.equals(Variables.parseBool(rollback)));
    }

    /** Words of a statement, upper case, comments and blanks before it passed over. */
    private static String[] words(String sql, int count) {
        String text = sql.strip();
        while (text.startsWith("--") || text.startsWith("/*")) {
            int end = text.startsWith("--") ? text.indexOf('\n') : text.indexOf("*/");
            text = end < 0 ? "" : text.substring(end + (text.startsWith("--") ? 1 : 2)).strip();
        }
        return text.toUpperCase(Locale.ROOT).split("[\\s;(]+", count + 1);
    }

    /**
     * The statements before which psql begins no transaction: those that begin or end one,
     * and those that the server refuses inside one.
     */
    static boolean beginsNone(String sql) {
        String[] w = words(sql, 3);
        String first = w[0];
        String second = w.length > 1 ? w[1] : "";
        switch (first) {
            case "BEGIN": case "START": case "COMMIT": case "END": case "ROLLBACK":
            case "ABORT": case "SAVEPOINT": case "RELEASE": case "VACUUM": case "CLUSTER":
                return true;
            case "PREPARE":
                return second.equals("TRANSACTION");
            case "CREATE": case "DROP":
                return second.equals("DATABASE") || second.equals("TABLESPACE")
                        || second.equals("INDEX") && w.length > 2
                        && w[2].startsWith("CONCURRENTLY");
            case "REINDEX":
                return second.equals("DATABASE") || second.equals("SYSTEM");
            case "ALTER":
                return second.equals("SYSTEM");
            case "DISCARD":
                return second.equals("ALL");
            default:
                return false;
        }
    }

    /** Statements around which psql sets no savepoint of its own. */
    static boolean touchesSavepoints(String sql) {
        String[] w = words(sql, 2);
        switch (w[0]) {
            case "SAVEPOINT": case "RELEASE": case "ROLLBACK": case "COMMIT": case "END":
            case "ABORT": case "BEGIN": case "START": case "PREPARE":
                return true;
            default:
                return false;
        }
    }
}
