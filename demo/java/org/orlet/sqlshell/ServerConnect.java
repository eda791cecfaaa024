// SPDX-License-Identifier: Apache-2.0
package org.orlet.sqlshell;

import java.net.ConnectException;
import java.net.InetAddress;
import java.net.UnknownHostException;
import java.sql.Connection;
import java.sql.Driver;
import java.sql.ResultSet;
import java.sql.SQLException;
import java.sql.Statement;
import java.util.List;
import org.postgresql.util.ServerErrorMessage;

/**
 * The connection to a PostgreSQL server: opened with the password found or, on a terminal,
 * typed without echo when the server asks for one; a failure said as psql says it; {@code
 * \c}, {@code \conninfo} and {@code \password}. No password is ever part of a message.
 */
final class ServerConnect {
    private ServerConnect() {}

    /**
     * Opens the server's connection.
     *
     * @return the connection, or null after the reason was printed
     */
    static Connection open(ServerLogin login, boolean onTerminal) {
        return open(login, onTerminal, true);
    }

    /** As {@link #open}, saying why it failed only when {@code say}. */
    static Connection open(ServerLogin login, boolean onTerminal, boolean say) {
        try {
            return connect(login, onTerminal);
        } catch (SQLException e) {
            if (say) {
                System.err.println("tavin: error: " + failure(login, e));
            }
            return null;
        }
    }

    private static Connection connect(ServerLogin login, boolean onTerminal)
            throws SQLException {
        try {
            return driver().connect(login.url(), login.properties());
        } catch (SQLException e) {
            java.io.Console console = System.console();
            // 08004: the server asked for a password that was not given.
            if (!"08004".equals(e.getSQLState()) || login.hasPassword() || !onTerminal
                    || console == null) {
                throw e;
            }
            char[] typed = console.readPassword("Password for user %s: ", login.user);
            if (typed == null) {
                throw e;
            }
            login.password(typed);
            return driver().connect(login.url(), login.properties());
        }
    }

    /** The driver, reached directly rather than through DriverManager's search of jars. */
    private static Driver driver() throws SQLException {
        try {
            return (Driver) Class.forName("org.postgresql.Driver").getDeclaredConstructor()
                    .newInstance();
        } catch (ReflectiveOperationException e) {
            throw new SQLException("the PostgreSQL driver is not on the class path: " + e, e);
        }
    }

    /** psql's words for a connection that failed. */
    static String failure(ServerLogin login, SQLException e) {
        String where = "connection to server at \"" + login.host + "\"";
        try {
            String address = InetAddress.getByName(login.host).getHostAddress();
            if (!address.equals(login.host)) {
                where += " (" + address + ")";
            }
        } catch (UnknownHostException unknown) {
            return "could not translate host name \"" + login.host
                    + "\" to address: Name or service not known";
        }
        where += ", port " + login.port + " failed: ";
        ServerErrorMessage m = ServerRun.serverMessage(e);
        if (m != null) {
            return where + m.getSeverity() + ":  " + m.getMessage();
        }
        for (Throwable cause = e; cause != null; cause = cause.getCause()) {
            if (cause instanceof ConnectException) {
                return where + "Connection refused\n\tIs the server running on that host and"
                        + " accepting TCP/IP connections?";
            }
        }
        return where + (e.getMessage() == null ? "unknown error" : e.getMessage());
    }

    /** A session on the server: its output as psql's, and the variables psql sets. */
    static void settle(Session session) {
        session.layout.server = true;
        try {
            String[] who = who(session.db);
            session.variables.set("DBNAME", who[0]);
            session.variables.set("USER", who[1]);
            session.variables.set("HOST", session.login.host);
            session.variables.set("PORT", session.login.port);
        } catch (SQLException e) {
            // The names are a convenience; the connection is what counts.
        }
    }

    /** The database and the user of the connection, as the server has them. */
    private static String[] who(Connection db) throws SQLException {
        try (Statement s = db.createStatement();
                ResultSet r = s.executeQuery("SELECT current_database(), current_user")) {
            r.next();
            return new String[] {r.getString(1), r.getString(2)};
        }
    }

    /** {@code \conninfo}. */
    static String info(Session session) throws SQLException {
        String[] who = who(session.db);
        String host = session.login.host;
        String address = address(session.db);
        StringBuilder line = new StringBuilder("You are connected to database \"" + who[0]
                + "\" as user \"" + who[1] + "\" on host \"" + host + "\"");
        if (address != null && !address.equals(host)) {
            line.append(" (address \"").append(address).append("\")");
        }
        return line.append(" at port \"").append(session.login.port).append("\".\n")
                .toString();
    }

    /** The address the server sees itself reached at, or null. */
    private static String address(Connection db) {
        try (Statement s = db.createStatement();
                ResultSet r = s.executeQuery("SELECT host(inet_server_addr())")) {
            return r.next() ? r.getString(1) : null;
        } catch (SQLException e) {
            return null;
        }
    }

    /**
     * {@code \c [DBNAME [USER [HOST [PORT]]]]}, {@code -} or nothing keeping what is; a URL
     * as the first word replaces all. The old connection stays when the new one fails.
     *
     * @return false after saying why it failed
     */
    static boolean reconnect(Session session, List<String> words) throws SQLException {
        String[] given = new String[4];
        for (int i = 0; i < Math.min(4, words.size()); i++) {
            String word = words.get(i);
            given[i] = word.equals("-") || word.isEmpty() ? null : word;
        }
        ServerLogin next;
        try {
            next = given[0] != null && ServerLogin.isUrl(given[0])
                    ? ServerLogin.of(given[0], null, null, null, null, System.getenv())
                    : session.login.with(given[0], given[1], given[2], given[3],
                            System.getenv());
        } catch (ServerLogin.Refused e) {
            session.error(e.getMessage());
            return false;
        }
        Connection opened;
        try {
            opened = connect(next, session.onTerminal);
        } catch (SQLException e) {
            session.reportError("tavin: error: " + failure(next, e) + "\nPrevious connection"
                    + " kept\n");
            return false;
        }
        boolean moved = !next.host.equals(session.login.host)
                || !next.port.equals(session.login.port);
        Connection old = session.db;
        session.db = opened;
        session.login = next;
        try {
            old.close();
        } catch (SQLException e) {
            // It is left behind either way.
        }
        settle(session);
        String[] who = who(opened);
        String said = "You are now connected to database \"" + who[0] + "\" as user \""
                + who[1] + "\"";
        if (moved) {
            said += " on host \"" + next.host + "\"";
            String address = address(opened);
            if (address != null && !address.equals(next.host)) {
                said += " (address \"" + address + "\")";
            }
            said += " at port \"" + next.port + "\"";
        }
        session.print(said + ".\n");
        return true;
    }

    /**
     * {@code \password [USER]}: the new password typed twice without echo, sent to the server
     * already hashed (the server's own SCRAM form), so that no log or statement shows it.
     */
    static boolean password(Session session, String user) throws SQLException {
        String role = user != null ? user : who(session.db)[1];
        if (!session.onTerminal) {
            session.error("\\password needs a terminal");
            return false;
        }
        char[] first = session.loop.secret("Enter new password for user \"" + role + "\": ");
        char[] second = first == null ? null : session.loop.secret("Enter it again: ");
        if (first == null || second == null || !java.util.Arrays.equals(first, second)) {
            session.reportError("Passwords didn't match.\n");
            return false;
        }
        String hashed = ScramVerifier.of(first);
        java.util.Arrays.fill(first, '\0');
        java.util.Arrays.fill(second, '\0');
        try (Statement s = session.db.createStatement()) {
            s.execute("ALTER USER " + quoteName(role) + " PASSWORD '" + hashed + "'");
        }
        return true;
    }

    static String quoteName(String name) {
        return "\"" + name.replace("\"", "\"\"") + "\"";
    }
}
