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

    private final Connection db;
    private final Variables variables;
    /** A statement failed in the open transaction, which only its end may follow now. */
    private boolean aborted;

    Transaction(Connection db, Variables variables) {
        this.db = db;
        this.variables = variables;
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
        if (!db.getAutoCommit()) {
            db.rollback();
        }
    }
}
