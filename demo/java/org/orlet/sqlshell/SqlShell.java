// SPDX-License-Identifier: Apache-2.0
package org.orlet.sqlshell;

import java.nio.file.Files;
import java.nio.file.Path;
import java.security.MessageDigest;
import java.security.NoSuchAlgorithmException;
import java.sql.Connection;
import java.sql.Driver;
import java.sql.SQLException;
import java.time.ZoneId;
import java.util.ArrayList;
import java.util.List;
import java.util.Properties;

/**
 * A small SQL shell over an embedded H2 database, in the manner of psql: line editing and a
 * history of statements, results as aligned tables (or records, when a table is wider than the
 * terminal) paged when they do not fit, {@code \e} to edit the statement in an editor, {@code
 * \!} to run a command. Pager, editor and commands share the terminal through libtavin.
 */
public final class SqlShell {
    private SqlShell() {}

    /** The stack of the thread that reads and runs statements: deep ones must not end it. */
    private static final long STACK = 16L << 20;

    /**
     * Opens the database, creates the sample tables when it has none, and runs what {@code
     * -c} and {@code -f} give, in their order, or else reads statements from the terminal or
     * standard input. The work runs on a thread with a large stack, so that a statement too
     * deep for the parser ends in one error rather than the shell.
     *
     * @param args {@code --db PATH}, {@code -c COMMAND}, {@code -f FILE}, {@code -v NAME=VALUE}
     */
    public static void main(String[] args) throws Exception {
        int[] status = {1};
        Thread worker = new Thread(null, () -> {
            try {
                status[0] = run(args);
            } catch (Throwable e) {
                System.err.println("tavin: " + e);
                status[0] = 1;
            }
        }, "tavin", STACK);
        worker.start();
        // While the worker opens the database, this thread readies two things H2 reaches on
        // the way, each a few tens of milliseconds of a start when the worker meets it first:
        // the security providers (the login's password hash) and the time zone.
        prepareForDatabase();
        worker.join();
        System.exit(status[0]);
    }

    private static void prepareForDatabase() {
        try {
            MessageDigest.getInstance("SHA-256").digest(new byte[1]);
        } catch (NoSuchAlgorithmException e) {
            // H2 will say so itself.
        }
        // Reads the system's zone through TimeZone.getDefault, which H2 asks too.
        ZoneId.systemDefault();
    }

    /**
     * Opens H2 through its driver directly: DriverManager would first look for drivers in every
     * jar of the class path, which a short -c run pays for in its start.
     */
    private static Connection connect(String url) throws SQLException {
        Driver h2;
        try {
            h2 = (Driver) Class.forName("org.h2.Driver").getDeclaredConstructor().newInstance();
        } catch (ReflectiveOperationException e) {
            throw new SQLException("H2 is not on the class path: " + e, e);
        }
        Properties login = new Properties();
        login.setProperty("user", "sa");
        login.setProperty("password", "");
        return h2.connect(url, login);
    }

    private static int run(String[] args) throws Exception {
        StartOptions start;
        try {
            start = StartOptions.read(args);
        } catch (StartOptions.Refused e) {
            System.err.print("tavin: " + e.getMessage() + "\n" + StartOptions.USAGE);
            return 2;
        }
        if (start.help) {
            System.out.print(StartOptions.USAGE);
            return 0;
        }
        ServerLogin login;
        try {
            login = ServerLogin.of(start.url, start.host, start.port, start.user, start.dbname,
                    System.getenv());
        } catch (ServerLogin.Refused e) {
            System.err.println("tavin: error: " + e.getMessage());
            return 2;
        }
        String dbPath = start.database;
        Variables variables = new Variables();
        if (start.quiet) {
            variables.set("QUIET", "on");
        }
        for (String[] setting : start.variables) {
            String refused = variables.set(setting[0], setting[1]);
            if (refused != null) {
                System.err.println("tavin: " + refused);
            }
        }
        String url = "jdbc:h2:mem:tavin";
        // The sample tables go into the database in memory and into a file made now, never into
        // a file that was there: it is somebody's own.
        boolean fresh = true;
        if (dbPath != null) {
            Path file = databaseFile(dbPath);
            if (file == null) {
                return 2;
            }
            fresh = !Files.exists(Path.of(file + ".mv.db"));
            url = "jdbc:h2:" + file;
        }
        // Lazy execution hands rows over as they are computed: a long result starts at once,
        // and a pager quit early leaves the rest uncomputed.
        url += ";LAZY_QUERY_EXECUTION=TRUE";
        // Closing does not spend its time compacting the file (H2 gives it 200 ms, many times
        // that on a loaded machine): a start and a statement cost what they need.
        url += ";MAX_COMPACT_TIME=0";
        int status;
        // As psql: -c and -f on a terminal page their results too.
        boolean onTerminal = onTerminal();
        Connection opened;
        if (login != null) {
            opened = ServerConnect.open(login, onTerminal);
            if (opened == null) {
                return 2;
            }
        } else {
            try {
                opened = connect(url);
            } catch (SQLException e) {
                System.err.println("tavin: cannot open the database: " + Session.message(e));
                return 2;
            }
        }
        try (Connection db = opened) {
            if (fresh && login == null) {
                SampleData.createIfMissing(db);
            }
            Session session = new Session(db, onTerminal, variables);
            session.login = login;
            if (login != null) {
                ServerConnect.settle(session);
            }
            if (onTerminal) {
                session.tty.openTerminal();
            }
            try {
                // Output options as \\pset sets them, quietly, before anything runs.
                for (String[] pset : start.psets) {
                    if (!session.commands.pset(List.of(pset), true)) {
                        return 2;
                    }
                }
                List<String[]> actions = start.actions;
                if (!start.noStartupFile) {
                    session.loop.startupFile();
                }
                if (!actions.isEmpty()) {
                    status = session.loop.runActions(actions);
                } else if (onTerminal) {
                    status = session.loop.interactive();
                } else {
                    status = session.loop.readStandardInput();
                }
                session.transaction.end();
            } catch (Session.ConnectionLost e) {
                status = 2;
            } finally {
                session.tty.closeTerminal();
            }
        } catch (SQLException e) {
            System.err.println("tavin: cannot open the database: " + Session.message(e));
            status = 2;
        }
        return status;
    }

    /*
     * Standard input and output are both terminals. Before JDK 22 the JDK gives a console only
     * then; from 22 on it gives one for redirected streams too, and tells a terminal by
     * isTerminal(). The JDK is asked rather than the native part, which may not be there.
     */
    private static boolean onTerminal() {
        java.io.Console console = System.console();
        if (console == null) {
            return false;
        }
        try {
            return (Boolean) java.io.Console.class.getMethod("isTerminal").invoke(console);
        } catch (ReflectiveOperationException beforeJdk22) {
            return true;
        }
    }

    /**
     * The database that {@code --db} names, as H2 wants it: without the {@code .mv.db} that H2
     * adds, in a directory that exists (H2 would create it, and a new empty database there).
     *
     * @return the path, or null after saying why it cannot be used
     */
    static Path databaseFile(String given) {
        String name = given.endsWith(".mv.db")
                ? given.substring(0, given.length() - ".mv.db".length())
                : given;
        Path file = Path.of(name).toAbsolutePath().normalize();
        Path dir = file.getParent();
        if (name.indexOf(';') >= 0) {
            // H2 would read what follows a ';' as settings of the connection.
            System.err.println("tavin: --db " + given + ": a file name with ';' cannot be opened");
            return null;
        }
        if (name.isEmpty() || name.endsWith("/") || dir == null) {
            System.err.println("tavin: --db " + given + ": not a file name");
            return null;
        }
        if (!Files.isDirectory(dir)) {
            System.err.println("tavin: --db " + given + ": the directory " + dir
                    + " does not exist");
            return null;
        }
        return file;
    }
}
