package org.orlet.sqlshell;

import java.io.BufferedReader;
import java.io.BufferedWriter;
import java.io.FileDescriptor;
import java.io.FileOutputStream;
import java.io.IOError;
import java.io.IOException;
import java.io.InputStreamReader;
import java.io.OutputStreamWriter;
import java.io.Writer;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;
import java.sql.Connection;
import java.sql.DriverManager;
import java.sql.ResultSet;
import java.sql.SQLException;
import java.sql.Statement;
import org.jline.reader.EndOfFileException;
import org.jline.reader.LineReader;
import org.jline.reader.LineReaderBuilder;
import org.jline.reader.UserInterruptException;
import org.jline.terminal.Attributes;
import org.jline.terminal.Terminal;
import org.jline.terminal.impl.ExecPty;
import org.jline.terminal.impl.PosixSysTerminal;
import org.jline.utils.Signals;
import org.orlet.jni.NativeShell;
import org.orlet.jni.ShellManager;

/**
 * A small SQL shell over an embedded H2 database, in the manner of psql: line editing and
 * history, results as aligned tables fitted to the terminal and paged, {@code \e} to edit the
 * statement in an editor, {@code \!} to run a command. Pager, editor and commands share the
 * terminal through libtavin.
 */
public final class SqlShell {
    private static final String PROMPT = "tavin> ";
    private static final String CONTINUATION = "tavin-> ";
    private static final int DEFAULT_WIDTH = 80;
    /** How often a switch of the terminal's mode is tried before the terminal counts as gone. */
    private static final int MODE_ATTEMPTS = 3;
    private static final String USAGE = "usage: tavin-demo [--db PATH] [-c SQL]\n"
            + "  --db PATH  open (or create) the database in the file PATH.mv.db instead of memory\n"
            + "  -c SQL     run the statements SQL and exit: 0, or 1 after an SQL error\n";
    private static final String HELP = "  \\e          edit the statement being typed, or the last one, in $VISUAL/$EDITOR\n"
            + "  \\! [CMD]    run CMD through /bin/sh -c, or a shell\n"
            + "  \\pager [on|off]  page results (toggles without an argument)\n"
            + "  \\q          quit (so does Ctrl-D)\n"
            + "  A statement ends with ';'; Ctrl-C clears what is being typed.\n";

    private final Connection db;
    /** Standard input and output are both terminals: paging, editing and the line editor. */
    private final boolean onTerminal;
    /** Results go here unless a pager takes them; write errors show up, unlike System.out's. */
    private final Writer out = new BufferedWriter(new OutputStreamWriter(
            new FileOutputStream(FileDescriptor.out), StandardCharsets.UTF_8), 1 << 16);
    /** Closed while another program owns the terminal; null without a line editor. */
    private KeyboardGate keyboard;
    private LineReader lineReader;
    /** The terminal's mode when the shell started, which programs get the terminal in. */
    private Attributes normalMode;
    private boolean paging = true;
    private String lastStatement = "";
    /** The statement that Ctrl-C cancels, while one runs and no other program has the terminal. */
    private volatile Statement running;

    private SqlShell(Connection db, boolean onTerminal) {
        this.db = db;
        this.onTerminal = onTerminal;
    }

    /**
     * Opens the database, creates the sample tables and reads statements from {@code -c}, the
     * terminal or standard input.
     *
     * @param args {@code --db PATH} and {@code -c SQL}
     */
    public static void main(String[] args) throws Exception {
        String dbPath = null;
        String command = null;
        for (int i = 0; i < args.length; i++) {
            String arg = args[i];
            if ((arg.equals("--db") || arg.equals("-c")) && i + 1 < args.length) {
                if (arg.equals("--db")) {
                    dbPath = args[++i];
                } else {
                    // Each -c ends a statement; the line break first ends a trailing comment.
                    command = command == null ? args[++i] : command + "\n;" + args[++i];
                }
            } else if (arg.equals("-h") || arg.equals("--help")) {
                System.out.print(USAGE);
                return;
            } else {
                System.err.print("tavin: unknown argument '" + arg + "'\n" + USAGE);
                System.exit(2);
            }
        }
        String url = dbPath == null
                ? "jdbc:h2:mem:tavin"
                : "jdbc:h2:" + Path.of(dbPath).toAbsolutePath();
        // Lazy execution hands rows over as they are computed: a long result starts at once,
        // and a pager quit early leaves the rest uncomputed.
        url += ";LAZY_QUERY_EXECUTION=TRUE";
        int status;
        try (Connection db = DriverManager.getConnection(url, "sa", "")) {
            SampleData.createIfMissing(db);
            boolean onTerminal = System.console() != null && ShellManager.getScreenWidth() >= 0;
            SqlShell shell = new SqlShell(db, onTerminal);
            if (command != null) {
                status = shell.runCommand(command);
            } else if (onTerminal) {
                status = shell.interactive();
            } else {
                status = shell.readStandardInput();
            }
        } catch (SQLException e) {
            System.err.println("tavin: cannot open the database: " + oneLine(e.getMessage()));
            status = 2;
        }
        System.exit(status);
    }

    /** Runs the statements of {@code -c}; stops at the first error. */
    private int runCommand(String text) throws IOException {
        if (onTerminal) {
            // A handler, not SIG_IGN: an ignored SIGINT would be ignored by the pager too.
            Signals.register("INT", this::cancelRunning);
        }
        StatementSplitter.Split split = StatementSplitter.split(text);
        for (String statement : split.statements) {
            if (!execute(statement)) {
                return 1;
            }
        }
        if (!StatementSplitter.isBlank(split.rest) && !execute(split.rest.strip())) {
            return 1;
        }
        return 0;
    }

    /** Statements from a pipe or a file: no prompt, no pager, errors reported and passed. */
    private int readStandardInput() throws IOException {
        BufferedReader in =
                new BufferedReader(new InputStreamReader(System.in, StandardCharsets.UTF_8));
        StringBuilder pending = new StringBuilder();
        for (String line; (line = in.readLine()) != null; ) {
            if (!handleLine(line, pending)) {
                return 0;
            }
        }
        if (!StatementSplitter.isBlank(pending.toString())) {
            execute(pending.toString().strip());
        }
        return 0;
    }

    private int interactive() throws IOException {
        keyboard = new KeyboardGate();
        String type = System.getenv("TERM");
        // Built by hand rather than by TerminalBuilder so that the keyboard passes the gate.
        Terminal terminal = new PosixSysTerminal("tavin", type == null ? "dumb" : type,
                keyboard.wrap(ExecPty.current()), "UTF-8", true, Terminal.SignalHandler.SIG_DFL);
        // Installs a JVM handler for SIGINT for the whole session: the line editor turns Ctrl-C
        // into an interrupt while it reads, and puts this handler back after each line, which
        // cancels a running statement. Without it, SIGINT would fall back to its default between
        // lines and a Ctrl-C meant for the pager or the editor would end the shell. A handler,
        // not SIG_IGN, which every program started would inherit.
        terminal.handle(Terminal.Signal.INT, signal -> cancelRunning());
        normalMode = terminal.getAttributes();
        lineReader = LineReaderBuilder.builder().terminal(terminal).appName("tavin").build();
        // Backslashes and '!' are the shell's commands and SQL's text, not the editor's escapes.
        lineReader.setOpt(LineReader.Option.DISABLE_EVENT_EXPANSION);
        StringBuilder pending = new StringBuilder();
        int modeFailures = 0;
        try {
            while (true) {
                String line;
                try {
                    line = lineReader.readLine(pending.length() == 0 ? PROMPT : CONTINUATION);
                } catch (UserInterruptException e) {
                    pending.setLength(0);
                    continue;
                } catch (EndOfFileException e) {
                    return 0;
                } catch (IOError e) {
                    // The line editor switches the terminal's mode by running stty, which a
                    // Ctrl-C at that moment ends (it is in the foreground too), or interrupts the
                    // wait for it. That Ctrl-C was meant to clear the line, so that is done, in
                    // the normal mode; only failures one after another mean the terminal is gone.
                    if (++modeFailures > MODE_ATTEMPTS) {
                        throw e;
                    }
                    setNormalMode(terminal);
                    pending.setLength(0);
                    continue;
                } finally {
                    // The line editor's Ctrl-C interrupts this thread; a late one must not reach
                    // the database or a wait.
                    Thread.interrupted();
                }
                modeFailures = 0;
                if (!handleLine(line, pending)) {
                    return 0;
                }
            }
        } finally {
            terminal.close();
        }
    }

    /**
     * Adds a line to the statement being typed and runs what it completes, or runs a backslash
     * command.
     *
     * @return false when the shell should end
     */
    private boolean handleLine(String line, StringBuilder pending) throws IOException {
        String trimmed = line.strip();
        if (trimmed.startsWith("\\") && !StatementSplitter.split(pending.toString()).open) {
            return backslashCommand(trimmed, pending);
        }
        pending.append(line).append('\n');
        StatementSplitter.Split split = StatementSplitter.split(pending.toString());
        pending.setLength(0);
        if (split.open || !StatementSplitter.isBlank(split.rest)) {
            pending.append(split.rest);
        }
        for (String statement : split.statements) {
            execute(statement);
        }
        return true;
    }

    private boolean backslashCommand(String command, StringBuilder pending) throws IOException {
        int space = command.indexOf(' ');
        String name = space < 0 ? command : command.substring(0, space);
        String argument = space < 0 ? "" : command.substring(space + 1).strip();
        switch (name) {
            case "\\q":
                return false;
            case "\\e":
                edit(pending);
                break;
            case "\\!":
                shellCommand(argument);
                break;
            case "\\pager":
                if (argument.equals("on") || argument.equals("off") || argument.isEmpty()) {
                    paging = argument.isEmpty() ? !paging : argument.equals("on");
                    print(paging ? "Pager is used.\n" : "Pager usage is off.\n");
                } else {
                    error("\\pager: expected on or off, not '" + argument + "'");
                }
                break;
            case "\\?":
                print(HELP);
                break;
            default:
                error("invalid command " + name + "; try \\? for help");
        }
        return true;
    }

    /** {@code \e}: the statement being typed, or else the last one run, through an editor. */
    private void edit(StringBuilder pending) throws IOException {
        if (!onTerminal) {
            error("\\e needs a terminal");
            return;
        }
        String text = StatementSplitter.isBlank(pending.toString())
                ? (lastStatement.isEmpty() ? "" : lastStatement + ";\n")
                : pending.toString();
        Path file = Files.createTempFile("tavin-", ".sql",
                PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString("rw-------")));
        try {
            Files.writeString(file, text);
            String editor = Programs.editorCommand();
            int status = onTerminal(() -> Programs.edit(editor, file.toString()), "editor");
            if (status != 0) {
                if (status > 0) {
                    error("the editor exited with status " + status + "; nothing was run");
                }
                return;
            }
            String edited = Files.readString(file);
            print(edited.endsWith("\n") || edited.isEmpty() ? edited : edited + "\n");
            if (lineReader != null && !edited.isBlank()) {
                lineReader.getHistory().add(edited.strip());
            }
            pending.setLength(0);
            StatementSplitter.Split split = StatementSplitter.split(edited);
            for (String statement : split.statements) {
                execute(statement);
            }
            if (!StatementSplitter.isBlank(split.rest)) {
                execute(split.rest.strip());
            }
        } finally {
            Files.deleteIfExists(file);
        }
    }

    /** {@code \!}: a command, or with none the user's shell. */
    private void shellCommand(String command) throws IOException {
        String shell = System.getenv("SHELL");
        String line = command.isEmpty() ? (shell == null ? "/bin/sh" : shell) : command;
        onTerminal(() -> Programs.run(line), "command");
    }

    /**
     * Runs one statement and shows its result.
     *
     * @return false after an SQL error, which is reported on one line
     */
    private boolean execute(String sql) throws IOException {
        lastStatement = sql;
        try (Statement statement = db.createStatement()) {
            boolean hasRows;
            running = statement;
            try {
                hasRows = statement.execute(sql);
            } finally {
                running = null;
            }
            if (hasRows) {
                try (ResultSet rows = statement.getResultSet()) {
                    show(statement, rows);
                }
            } else {
                int count = statement.getUpdateCount();
                print(count == 1 ? "(1 row affected)\n" : "(" + count + " rows affected)\n");
            }
            return true;
        } catch (SQLException e) {
            error(oneLine(e.getMessage()));
            return false;
        }
    }

    private void show(Statement statement, ResultSet rows) throws SQLException, IOException {
        int width = ShellManager.terminalWidth().orElse(DEFAULT_WIDTH);
        String pager = onTerminal && paging ? Programs.pagerCommand() : null;
        if (pager == null) {
            running = statement;
            try {
                TableWriter.write(rows, width, out);
                out.flush();
            } catch (IOException closed) {
                // Standard output was closed early (piped into head, say): nothing to add.
            } finally {
                running = null;
            }
            return;
        }
        SQLException[] failed = new SQLException[1];
        onTerminal(() -> {
            NativeShell program = Programs.pager(pager);
            Writer toPager = new BufferedWriter(
                    new OutputStreamWriter(program.getOutputStream(), StandardCharsets.UTF_8),
                    1 << 13);
            try {
                TableWriter.write(rows, width, toPager);
                toPager.flush();
            } catch (IOException quitEarly) {
                // The pager was quit before the end: a normal end, the rest is not formatted.
            } catch (SQLException e) {
                failed[0] = e;
            } finally {
                Programs.closeQuietly(toPager);
                Programs.closeQuietly(program.getOutputStream());
            }
            return Programs.exitCode(program);
        }, "pager");
        if (failed[0] != null) {
            throw failed[0];
        }
    }

    /** Work that hands the terminal to another program. */
    private interface TerminalWork {
        int run() throws IOException, InterruptedException;
    }

    /**
     * Hands the terminal to a program: output flushed, the keyboard gate closed so that the line
     * editor reads none of the program's keys, and opened again when the program has ended.
     *
     * @return the program's exit code, or -1 when it could not be started (reported)
     */
    private int onTerminal(TerminalWork work, String what) throws IOException {
        out.flush();
        Terminal terminal = lineReader == null ? null : lineReader.getTerminal();
        // The line editor leaves the normal mode between lines, but a program that was killed
        // in raw mode leaves that behind; the next program and the next line start from the
        // normal mode all the same.
        if (terminal != null) {
            terminal.flush();
            setNormalMode(terminal);
            keyboard.closeGate();
        }
        try {
            return work.run();
        } catch (IOException | InterruptedException e) {
            error("cannot run the " + what + ": " + e.getMessage());
            return -1;
        } finally {
            if (terminal != null) {
                setNormalMode(terminal);
                keyboard.openGate();
            }
        }
    }

    /**
     * Puts the terminal in the mode it had when the shell started. A Ctrl-C can end the stty that
     * does it, so it is tried again; a terminal that refuses every time is left as it is.
     */
    private void setNormalMode(Terminal terminal) {
        for (int attempt = 1; ; attempt++) {
            try {
                terminal.setAttributes(normalMode);
                return;
            } catch (IOError e) {
                if (attempt == MODE_ATTEMPTS) {
                    System.err.println("tavin: cannot set the terminal's mode: " + e.getMessage());
                    return;
                }
            } finally {
                Thread.interrupted();
            }
        }
    }

    private void cancelRunning() {
        Statement statement = running;
        if (statement != null) {
            try {
                statement.cancel();
            } catch (SQLException e) {
                // Already finished: nothing left to cancel.
            }
        }
    }

    private void print(String text) throws IOException {
        out.write(text);
        out.flush();
    }

    private void error(String message) throws IOException {
        out.flush();
        System.err.println("ERROR: " + message);
        System.err.flush();
    }

    /** A database message on one line: H2 appends the statement after a line break. */
    static String oneLine(String message) {
        return message == null ? "unknown error" : message.strip().replaceAll("\\s*\\R\\s*", " ");
    }
}
