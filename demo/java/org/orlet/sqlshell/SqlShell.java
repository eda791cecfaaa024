// SPDX-License-Identifier: Apache-2.0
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
import java.security.MessageDigest;
import java.security.NoSuchAlgorithmException;
import java.sql.Connection;
import java.sql.Driver;
import java.sql.PreparedStatement;
import java.sql.ResultSet;
import java.sql.SQLException;
import java.sql.Statement;
import java.time.Instant;
import java.time.ZoneId;
import java.util.ArrayList;
import java.util.List;
import java.util.Locale;
import java.util.Properties;
import org.jline.reader.History;
import org.jline.reader.EndOfFileException;
import org.jline.reader.LineReader;
import org.jline.reader.LineReaderBuilder;
import org.jline.reader.UserInterruptException;
import org.jline.reader.impl.history.DefaultHistory;
import org.jline.terminal.Attributes;
import org.jline.terminal.Terminal;
import org.jline.terminal.impl.PosixSysTerminal;
import org.jline.terminal.spi.Pty;
import org.jline.utils.InfoCmp;
import org.jline.utils.Signals;
import org.orlet.jni.NativeShell;
import org.orlet.jni.ShellManager;

/**
 * A small SQL shell over an embedded H2 database, in the manner of psql: line editing and a
 * history of statements, results as aligned tables (or records, when a table is wider than the
 * terminal) paged when they do not fit, {@code \e} to edit the statement in an editor, {@code
 * \!} to run a command. Pager, editor and commands share the terminal through libtavin.
 */
public final class SqlShell {
    private static final String PROMPT = "tavin> ";
    /** The exit codes of a program that a Ctrl-C or a Ctrl-\ ended: 128 + SIGINT, + SIGQUIT. */
    private static final int INTERRUPTED = 130;
    private static final int QUIT = 131;
    private static final String CONTINUATION = "tavin-> ";
    private static final String USAGE = "usage: tavin-demo [--db PATH] [-v NAME=VALUE]... [-c COMMAND | -f FILE]...\n"
            + "  --db PATH      open (or create) the database in the file PATH.mv.db instead of memory\n"
            + "  -c COMMAND     run the statements and backslash commands of COMMAND\n"
            + "  -f FILE        run the statements and backslash commands of FILE (- for standard input)\n"
            + "  -v NAME=VALUE  set a variable, as \\set does (ON_ERROR_STOP=1: stop at the first error)\n"
            + "  -c and -f run in their order, then the shell exits: 0, 1 after an error in the last\n"
            + "  -c or when output failed, 3 when ON_ERROR_STOP stopped a file\n";
    private static final String[][] HELP = {
        {"\\copy TABLE to|from FILE", "rows between a table (or a query) and a CSV file"},
        {"\\d NAME", "describe the table NAME: its columns, their types and nullability"},
        {"\\dt", "list the tables"},
        {"\\e", "edit the statement being typed, or the last one, in $VISUAL/$EDITOR"},
        {"\\echo TEXT", "write TEXT to standard output (\\qecho: to the \\o output)"},
        {"\\g, \\gx", "run the statement being typed, or the last one again (\\gx: as records)"},
        {"\\i FILE, \\ir FILE", "run FILE's lines (\\ir: a name relative to the running file)"},
        {"\\o [FILE|\\|COMMAND]", "results to FILE, or through COMMAND, or back to standard output"},
        {"\\p, \\r", "show, or clear, the statement being typed"},
        {"\\pager [on|off]", "page results that do not fit the terminal (toggles without an argument)"},
        {"\\pset null TEXT", "show NULL as TEXT"},
        {"\\pset format aligned|wrapped", "values whole, or wrapped to fit the terminal"},
        {"\\s [FILE]", "show the history (kept in $TAVIN_HISTORY or ~/.tavin_history)"},
        {"\\set [NAME [VALUE]], \\unset NAME", "variables, used as :NAME, :'NAME', :\"NAME\""},
        {"\\timing [on|off]", "show how long each statement takes"},
        {"\\watch [SECONDS]", "run the statement again every SECONDS (2) until Ctrl-C"},
        {"\\x [on|off|auto]", "one record after the other; auto: when a table is too wide"},
        {"\\! [CMD]", "run CMD through /bin/sh -c, or a shell"},
        {"\\cd [DIR]", "change the directory that \\!, \\e, the pager and \\i work in (no DIR: home)"},
        {"\\setenv NAME [VALUE]", "set or (no VALUE) unset a variable of the programs' environment"},
        {"\\q", "quit (so does Ctrl-D)"},
        {"\\?", "this list"},
    };
    /** psql's commands that this shell does not have, said in \\? and the README. */
    static final String MISSING = "\\a \\C \\c \\conninfo \\crosstabview \\d with a pattern and"
            + " \\df \\di \\dn \\ds \\dv \\du \\l and the other \\d commands, \\ef \\ev"
            + " \\encoding \\errverbose \\f \\gdesc \\gexec \\gset \\H \\h \\if \\elif"
            + " \\else \\endif \\lo_* \\password \\prompt \\sf \\sv \\t \\T \\w \\z,"
            + " \\pset other than null and format";

    private final Connection db;
    /** The pager, the editor and the commands, with the directory and environment they get. */
    private final Programs programs = new Programs();
    /** Standard input and output are both terminals: paging, editing and the line editor. */
    private final boolean onTerminal;
    /** Results go here unless a pager takes them: standard output or what \\o names. */
    private final ShellOutput output = new ShellOutput(programs);
    private final Variables variables;
    /** The lines being run now. */
    private Script script = new Script(null, true, false);
    /** How results are laid out: \x and \pset. */
    private final TableWriter.Options layout = new TableWriter.Options();
    /** Closed while another program owns the terminal; null off a terminal. */
    private KeyboardGate keyboard;
    private Pty pty;
    private Terminal terminal;
    private LineReader lineReader;
    private StatementHistory history;
    /** The terminal's mode when the shell started, which programs get the terminal in. */
    private Attributes normalMode;
    /** The line editor's mode, which the terminal stays in between lines. */
    private Attributes shellMode;
    private boolean paging = true;
    private boolean timing;
    private String lastStatement = "";
    /** Text for the line editor to start the next line with: what \e left unfinished. */
    private String nextBuffer;
    /** The statement that Ctrl-C cancels, while one runs and no other program has the terminal. */
    private volatile Statement running;
    /** While a pager, an editor or a command has the terminal, its Ctrl-C is its own. */
    private volatile boolean lent;
    /** A Ctrl-C came while a line was read without the line editor: drop what was pending. */
    private volatile boolean dropped;
    /** A Ctrl-C reached the program that had the terminal (the terminal echoed it as ^C). */
    private volatile boolean interruptedWhileLent;
    /** Set by a Ctrl-C while \\watch runs: it ends at its next pause. */
    private volatile boolean watchStopped;
    /** The title above each result of \\watch. */
    private String watchTitle;

    private SqlShell(Connection db, boolean onTerminal, Variables variables) {
        this.db = db;
        this.onTerminal = onTerminal;
        this.variables = variables;
    }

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
        String dbPath = null;
        List<String[]> actions = new ArrayList<>();
        Variables variables = new Variables();
        for (int i = 0; i < args.length; i++) {
            String arg = args[i];
            boolean takesValue = arg.equals("--db") || arg.equals("-c") || arg.equals("-f")
                    || arg.equals("-v");
            if (takesValue && i + 1 < args.length) {
                String value = args[++i];
                if (arg.equals("--db")) {
                    dbPath = value;
                } else if (arg.equals("-v")) {
                    int equals = value.indexOf('=');
                    if (equals <= 0) {
                        System.err.print("tavin: -v " + value + ": expected NAME=VALUE\n" + USAGE);
                        return 2;
                    }
                    variables.set(value.substring(0, equals), value.substring(equals + 1));
                } else {
                    actions.add(new String[] {arg, value});
                }
            } else if (arg.equals("-h") || arg.equals("--help")) {
                System.out.print(USAGE);
                return 0;
            } else {
                System.err.print("tavin: unknown argument '" + arg + "'\n" + USAGE);
                return 2;
            }
        }
        String url = "jdbc:h2:mem:tavin";
        if (dbPath != null) {
            Path file = databaseFile(dbPath);
            if (file == null) {
                return 2;
            }
            url = "jdbc:h2:" + file;
        }
        // Lazy execution hands rows over as they are computed: a long result starts at once,
        // and a pager quit early leaves the rest uncomputed.
        url += ";LAZY_QUERY_EXECUTION=TRUE";
        // Closing does not spend its time compacting the file (H2 gives it 200 ms, many times
        // that on a loaded machine): a start and a statement cost what they need.
        url += ";MAX_COMPACT_TIME=0";
        int status;
        try (Connection db = connect(url)) {
            SampleData.createIfMissing(db);
            // As psql: -c and -f on a terminal page their results too.
            boolean onTerminal = onTerminal();
            SqlShell shell = new SqlShell(db, onTerminal, variables);
            if (onTerminal) {
                shell.openTerminal();
            }
            try {
                if (!actions.isEmpty()) {
                    status = shell.runActions(actions);
                } else if (onTerminal) {
                    status = shell.interactive();
                } else {
                    status = shell.readStandardInput();
                }
            } finally {
                shell.closeTerminal();
            }
        } catch (SQLException e) {
            System.err.println("tavin: cannot open the database: " + message(e));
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

    /**
     * {@code -c} and {@code -f} in their order, as psql runs them: a {@code -c} stops at its
     * first error, a file goes on after errors; with {@code ON_ERROR_STOP} an error ends it all,
     * with status 3 in a file and 1 in {@code -c}. The status is the last one's.
     */
    private int runActions(List<String[]> actions) {
        int status = 0;
        for (String[] action : actions) {
            try {
                if (action[0].equals("-c")) {
                    Script script = new Script(null, false, true);
                    status = runLines(script, LineSource.of(action[1]));
                } else {
                    status = runFile(action[1], false);
                }
            } catch (Script.Stop stop) {
                if (stop.all) {
                    return finalStatus(action[0].equals("-c") ? 1 : 3);
                }
                status = 1;
            }
            if (output.failed() || output.standardGone()) {
                return finalStatus(status);
            }
        }
        return finalStatus(status);
    }

    /** Output that failed makes the status 1; standard output whose reader went away, 141. */
    private int finalStatus(int status) {
        String problem = output.close();
        if (problem != null) {
            error(problem);
        }
        output.flushStandard();
        if (output.standardGone()) {
            // psql is ended by SIGPIPE there: its caller sees 128 + 13.
            return 141;
        }
        return output.failed() ? 1 : status;
    }

    /**
     * Runs a file's lines as if typed: {@code -f}, {@code \i} and {@code \ir}.
     *
     * @return 0, or 1 when the file cannot be read
     */
    private int runFile(String name, boolean nested) {
        LineSource lines;
        if (name.equals("-") && !nested) {
            lines = standardInput();
        } else {
            try {
                lines = LineSource.of(Files.newInputStream(Path.of(name)));
            } catch (IOException e) {
                String reason = e instanceof java.nio.file.NoSuchFileException
                        ? "No such file or directory"
                        : e instanceof java.nio.file.AccessDeniedException
                        ? "Permission denied"
                        : e.getMessage();
                error(name + ": " + reason);
                return 1;
            }
        }
        Script script = new Script(name, false, false);
        try {
            runLines(script, lines);
        } finally {
            if (lines != standardInput) {
                try {
                    lines.close();
                } catch (IOException e) {
                    // Read to its end or to the error already reported: nothing is lost.
                }
            }
        }
        return 0;
    }

    /** The shell's standard input, read as one stream whoever reads it: the script, \copy. */
    private LineSource standardInput;

    private LineSource standardInput() {
        if (standardInput == null) {
            standardInput = LineSource.of(System.in);
        }
        return standardInput;
    }

    /** Statements from a pipe or a file: no prompt, no pager, errors reported and passed. */
    private int readStandardInput() throws IOException {
        try {
            // As psql: errors in a script read from standard input leave its status 0.
            runLines(new Script(null, false, false), standardInput());
            return finalStatus(0);
        } catch (Script.Stop stop) {
            return finalStatus(3);
        }
    }

    /**
     * Runs lines of a script; what is left without a ';' at the end runs as well, as psql sends
     * it.
     *
     * @return 0, or 1 when something failed
     */
    private int runLines(Script script, LineSource lines) {
        Script outer = this.script;
        this.script = script;
        script.source = lines;
        StringBuilder pending = new StringBuilder();
        try {
            for (String line = lines.next(); line != null; line = lines.next()) {
                script.line++;
                if (!handleLine(line, pending) || output.standardGone()
                        || output.failed() && !script.interactive) {
                    return script.failed ? 1 : 0;
                }
            }
            if (!StatementSplitter.isBlank(pending.toString())) {
                remember(pending.toString());
                execute(pending.toString().strip());
            }
            return script.failed ? 1 : 0;
        } catch (IOException e) {
            error(e.getMessage());
            return 1;
        } finally {
            this.script = outer;
        }
    }

    /**
     * The terminal, built by hand rather than by TerminalBuilder so that its keyboard passes the
     * gate and its modes are switched through libtavin, never by stty; without the library, by
     * the line editor's own stty, so that the shell still runs.
     */
    private void openTerminal() throws IOException {
        keyboard = new KeyboardGate();
        pty = ShellManager.nativeLibrary().isPresent() ? NativePty.open(keyboard) : SttyPty.open(keyboard);
        String type = System.getenv("TERM");
        terminal = new PosixSysTerminal("tavin", type == null || type.isEmpty() ? "dumb" : type, pty,
                "UTF-8", true, Terminal.SignalHandler.SIG_DFL);
        // A JVM handler for SIGINT for the whole session: the line editor turns Ctrl-C into an
        // interrupt while it reads and puts this handler back after each line, which cancels a
        // running statement. A handler, not SIG_IGN, which every program started would inherit.
        terminal.handle(Terminal.Signal.INT, signal -> cancelRunning());
        // After Ctrl-Z and fg the shell that ran this one has left the terminal in its own mode:
        // the line editor's goes back, unless a program the terminal is lent to has it. While a
        // line is read the line editor's own handler does this and redraws the line.
        terminal.handle(Terminal.Signal.CONT, signal -> resumed());
        // Ctrl-\ would have the JVM print its threads over the screen; the shell's own mode
        // turns the key off, and a SIGQUIT from elsewhere is taken and dropped where the JVM
        // lets it be (with -Xrs, as the launcher runs it).
        try {
            Signals.register("QUIT", () -> {});
        } catch (RuntimeException | Error inUse) {
            // The JVM keeps SIGQUIT for itself: the key stays off all the same.
        }
        normalMode = terminal.getAttributes();
        // The mode the shell found, back on every way out: exit, an uncaught error, SIGTERM.
        Attributes found = normalMode;
        Runtime.getRuntime().addShutdownHook(new Thread(() -> {
            try {
                pty.setAttr(found);
            } catch (IOException | RuntimeException gone) {
                // The terminal hung up: there is no mode to put back.
            }
        }, "tavin-terminal-mode"));
    }

    private void resumed() {
        if (!lent && shellMode != null) {
            setMode(shellMode);
        }
    }

    private void closeTerminal() throws IOException {
        output.flushStandard();
        if (history != null) {
            history.persist();
        }
        if (terminal != null) {
            if (shellMode != null) {
                terminal.setAttributes(normalMode);
            }
            terminal.close();
        }
    }

    /**
     * Lines read in the terminal's own mode, with the prompt written before each: on a terminal
     * that cannot move its cursor the line editor cannot redraw, and the kernel's editing (erase,
     * Ctrl-U, Ctrl-D at the start of a line) is what such a terminal has. A Ctrl-C drops what is
     * being typed (the kernel discards the line) and shows the prompt again.
     */
    private int plainInteractive() throws IOException {
        LineSource in = standardInput();
        StringBuilder pending = new StringBuilder();
        terminal.handle(Terminal.Signal.INT, signal -> {
            if (running == null && !lent) {
                dropped = true;
                System.out.print("\n" + PROMPT);
                System.out.flush();
            } else {
                cancelRunning();
            }
        });
        while (true) {
            print(pending.length() == 0 ? PROMPT : CONTINUATION);
            String line = in.next();
            if (line == null) {
                print("\n");
                return 0;
            }
            if (dropped) {
                dropped = false;
                pending.setLength(0);
            }
            if (!typed(line, pending)) {
                return 0;
            }
        }
    }

    private int interactive() throws IOException {
        if (dumb()) {
            return plainInteractive();
        }
        history = new StatementHistory();
        lineReader = withHistory(LineReaderBuilder.builder().terminal(terminal).appName("tavin")
                .history(history).completer(new Completion(db)).parser(Completion.parser()))
                .build();
        // Backslashes and '!' are the shell's commands and SQL's text, not the editor's escapes.
        lineReader.setOpt(LineReader.Option.DISABLE_EVENT_EXPANSION);
        lineReader.unsetOpt(LineReader.Option.HISTORY_IGNORE_SPACE);
        lineReader.setVariable(LineReader.SECONDARY_PROMPT_PATTERN, CONTINUATION);
        // The line editor's mode, kept between lines too: typing ahead while a statement runs is
        // neither echoed by the terminal nor mixed into the output, and reaches the next line.
        shellMode = terminal.enterRawMode();
        shellMode = terminal.getAttributes();
        shellMode.setControlChar(Attributes.ControlChar.VQUIT, 0);
        terminal.setAttributes(shellMode);
        StringBuilder pending = new StringBuilder();
        while (true) {
            String line;
            String prompt = pending.length() == 0 ? PROMPT : CONTINUATION;
            String buffer = nextBuffer;
            nextBuffer = null;
            try {
                line = lineReader.readLine(prompt, null, null, buffer);
            } catch (UserInterruptException e) {
                abandoned(prompt, e.getPartialLine());
                pending.setLength(0);
                continue;
            } catch (EndOfFileException e) {
                return 0;
            } catch (IOError e) {
                error("the terminal failed: " + e.getMessage());
                return 1;
            } finally {
                // The line editor's Ctrl-C interrupts this thread; a late one must not reach
                // the database or a wait.
                Thread.interrupted();
            }
            if (line == null) {
                return 0;
            }
            if (!typed(line, pending)) {
                return 0;
            }
        }
    }

    /**
     * As bash and psql do after a Ctrl-C: what was typed stays on the screen, marked {@code ^C}.
     * The line editor has already redrawn the line empty and moved below it.
     */
    private void abandoned(String prompt, String typed) throws IOException {
        output.flushStandard();
        if (terminal.puts(InfoCmp.Capability.cursor_up)) {
            terminal.puts(InfoCmp.Capability.carriage_return);
            terminal.puts(InfoCmp.Capability.clr_eol);
        }
        terminal.writer().print(prompt + (typed == null ? "" : typed) + "^C\n");
        terminal.flush();
    }

    /** The history keeps whole statements, as the shell adds them, not the lines typed. */
    private final class StatementHistory extends DefaultHistory {
        private boolean adding;

        @Override
        public void add(Instant time, String line) {
            if (adding) {
                super.add(time, line);
            }
        }

        void addStatement(String text) {
            adding = true;
            try {
                add(text);
            } finally {
                adding = false;
            }
        }

        /** Every statement kept, oldest first, one after the other, as \\s shows them. */
        String text() {
            StringBuilder text = new StringBuilder();
            for (History.Entry entry : this) {
                text.append(entry.line()).append('\n');
            }
            return text.toString();
        }

        /** Writes the history file, readable by its owner only, as psql keeps its own. */
        void persist() {
            if (historyFile == null) {
                return;
            }
            try {
                save();
                HistoryFile.restrict(historyFile);
            } catch (IOException e) {
                System.err.println("tavin: could not save history to file \"" + historyFile
                        + "\": " + e.getMessage());
            }
        }
    }

    /** {@code $TAVIN_HISTORY}, else {@code ~/.tavin_history}. */
    private Path historyFile;

    /** The history of earlier sessions, read from its file when the file can be made. */
    private LineReaderBuilder withHistory(LineReaderBuilder builder) {
        historyFile = HistoryFile.path();
        try {
            HistoryFile.create(historyFile);
            return builder.variable(LineReader.HISTORY_FILE, historyFile)
                    .variable(LineReader.HISTORY_SIZE, HistoryFile.SIZE)
                    .variable(LineReader.HISTORY_FILE_SIZE, HistoryFile.SIZE);
        } catch (IOException e) {
            System.err.println("tavin: could not use history file \"" + historyFile + "\": "
                    + e.getMessage());
            historyFile = null;
            return builder;
        }
    }

    private void remember(String text) {
        if (history != null && !text.isBlank()) {
            history.addStatement(text.strip());
        }
    }

    /**
     * Adds a line to the statement being typed and runs what it completes; a backslash outside
     * quotes and comments starts a command, which runs after the statements that the text
     * before it completes ({@code SELECT 1 \\g}).
     *
     * @return false when the shell should end
     */
    private boolean handleLine(String line, StringBuilder pending) throws IOException {
        String sql = line;
        String command = null;
        int at = StatementSplitter.commandStart(pending.toString(), line);
        if (at >= 0) {
            sql = line.substring(0, at);
            command = line.substring(at).strip();
        }
        if (command == null || !sql.isBlank()) {
            pending.append(sql).append(command == null ? "\n" : "");
            StatementSplitter.Split split = StatementSplitter.split(pending.toString());
            if (!split.statements.isEmpty()) {
                remember(pending.substring(0, pending.length() - split.rest.length()));
            }
            pending.setLength(0);
            if (split.open || !StatementSplitter.isBlank(split.rest)) {
                pending.append(split.rest);
            }
            for (String statement : split.statements) {
                execute(statement);
                if (output.standardGone()) {
                    return false;
                }
            }
        }
        if (command == null) {
            return true;
        }
        boolean runsBuffer = command.startsWith("\\g") || command.startsWith("\\watch");
        remember(runsBuffer && !StatementSplitter.isBlank(pending.toString())
                ? pending.toString().strip() + " " + command
                : command);
        Outcome outcome;
        try {
            outcome = backslashCommand(command, pending);
        } catch (IOException e) {
            error(e.getMessage());
            outcome = Outcome.FAILED;
        }
        if (outcome == Outcome.FAILED) {
            failed();
        }
        return outcome != Outcome.QUIT;
    }

    /**
     * A line typed at the prompt: a script that {@code ON_ERROR_STOP} ended, or output that
     * failed, is reported and the session goes on.
     */
    private boolean typed(String line, StringBuilder pending) throws IOException {
        script.line++;
        try {
            return handleLine(line, pending);
        } catch (Script.Stop stop) {
            return true;
        } finally {
            output.clearFailed();
        }
    }

    /**
     * Something failed: the script notes it; {@code ON_ERROR_STOP} ends every script, and a
     * {@code -c} command ends at its first error.
     */
    private void failed() {
        script.failed = true;
        if (!script.interactive && variables.isOn("ON_ERROR_STOP")) {
            throw new Script.Stop(true);
        }
        if (script.stopsAtError) {
            throw new Script.Stop(false);
        }
    }

    private enum Outcome {
        DONE,
        FAILED,
        QUIT
    }

    private Outcome backslashCommand(String command, StringBuilder pending) throws IOException {
        int space = command.indexOf(' ');
        String name = space < 0 ? command : command.substring(0, space);
        String rawArgument = space < 0 ? "" : command.substring(space + 1).strip();
        String argument = variables.interpolateArguments(rawArgument);
        switch (name) {
            case "\\q":
                return Outcome.QUIT;
            case "\\e":
                edit(pending);
                return Outcome.DONE;
            case "\\!":
                shellCommand(argument);
                return Outcome.DONE;
            case "\\g":
                return go(pending, null, argument) ? Outcome.DONE : Outcome.FAILED;
            case "\\gx":
                return go(pending, TableWriter.Expanded.ON, argument) ? Outcome.DONE : Outcome.FAILED;
            case "\\i":
            case "\\include":
                return include(argument, false) ? Outcome.DONE : Outcome.FAILED;
            case "\\ir":
            case "\\include_relative":
                return include(argument, true) ? Outcome.DONE : Outcome.FAILED;
            case "\\o":
            case "\\out":
                return report(output.redirect(argument));
            case "\\echo":
                output.printStandard(String.join(" ", Arguments.split(argument)) + "\n");
                return Outcome.DONE;
            case "\\qecho":
                print(String.join(" ", Arguments.split(argument)) + "\n");
                return Outcome.DONE;
            case "\\warn":
                output.flushStandard();
                System.err.println(String.join(" ", Arguments.split(argument)));
                return Outcome.DONE;
            case "\\set":
                return set(Arguments.split(argument));
            case "\\unset":
                if (Arguments.split(argument).size() != 1) {
                    error("\\unset: missing required argument");
                    return Outcome.FAILED;
                }
                variables.unset(Arguments.split(argument).get(0));
                return Outcome.DONE;
            case "\\p":
            case "\\print":
                print(StatementSplitter.isBlank(pending.toString())
                        ? (lastStatement.isEmpty() ? "Query buffer is empty.\n" : lastStatement + "\n")
                        : pending.toString().strip() + "\n");
                return Outcome.DONE;
            case "\\r":
            case "\\reset":
                pending.setLength(0);
                print("Query buffer reset (cleared).\n");
                return Outcome.DONE;
            case "\\s":
                return showHistory(argument);
            case "\\watch":
                return watch(pending, argument);
            case "\\copy":
                return Copy.run(copyContext(), rawArgument) ? Outcome.DONE : Outcome.FAILED;
            case "\\cd":
                return changeDirectory(argument);
            case "\\setenv":
                return setenv(argument);
            case "\\d":
                return argument.isEmpty() ? listTables() : describe(argument);
            case "\\dt":
                return listTables();
            case "\\x":
                return expanded(argument);
            case "\\timing":
                return onOff("\\timing", argument, timing, on -> {
                    timing = on;
                    return on ? "Timing is on." : "Timing is off.";
                });
            case "\\pager":
                return onOff("\\pager", argument, paging, on -> {
                    paging = on;
                    return on ? "Pager is used." : "Pager usage is off.";
                });
            case "\\pset":
                return pset(argument);
            case "\\?":
                print(help());
                return Outcome.DONE;
            default:
                error("invalid command " + name + "; try \\? for help");
                return Outcome.FAILED;
        }
    }

    /** The commands, their descriptions in one column. */
    static String help() {
        int width = 0;
        for (String[] entry : HELP) {
            width = Math.max(width, entry[0].length());
        }
        StringBuilder text = new StringBuilder();
        for (String[] entry : HELP) {
            text.append("  ").append(entry[0]).append(" ".repeat(width - entry[0].length()))
                    .append("  ").append(entry[1]).append('\n');
        }
        text.append("  A statement ends with ';'; Ctrl-C clears what is being typed.\n");
        for (String line : wrap("Not here yet: " + MISSING + ".", 96).split("\n")) {
            text.append("  ").append(line).append('\n');
        }
        return text.toString();
    }

    /** A text broken at blanks into lines of at most {@code width}, the later ones indented. */
    static String wrap(String text, int width) {
        StringBuilder out = new StringBuilder();
        int lineStart = 0;
        for (String word : text.split(" ")) {
            if (out.length() - lineStart + word.length() + 1 > width && out.length() > lineStart) {
                out.append('\n');
                lineStart = out.length();
                out.append("   ");
            } else if (out.length() > lineStart) {
                out.append(' ');
            }
            out.append(word);
        }
        return out.append('\n').toString();
    }

    private interface Setting {
        String set(boolean on);
    }

    /** A switch: on, off, or toggled without an argument; it says what it is now. */
    private Outcome onOff(String command, String argument, boolean now, Setting setting)
            throws IOException {
        if (!argument.isEmpty() && !argument.equals("on") && !argument.equals("off")) {
            error(command + ": expected on or off, not '" + argument + "'");
            return Outcome.FAILED;
        }
        print(setting.set(argument.isEmpty() ? !now : argument.equals("on")) + "\n");
        return Outcome.DONE;
    }

    private Outcome expanded(String argument) throws IOException {
        switch (argument) {
            case "":
                layout.expanded = layout.expanded == TableWriter.Expanded.ON
                        ? TableWriter.Expanded.OFF
                        : TableWriter.Expanded.ON;
                break;
            case "on":
                layout.expanded = TableWriter.Expanded.ON;
                break;
            case "off":
                layout.expanded = TableWriter.Expanded.OFF;
                break;
            case "auto":
                layout.expanded = TableWriter.Expanded.AUTO;
                break;
            default:
                error("\\x: expected on, off or auto, not '" + argument + "'");
                return Outcome.FAILED;
        }
        print(layout.expanded == TableWriter.Expanded.AUTO
                ? "Expanded display is used automatically.\n"
                : "Expanded display is " + (layout.expanded == TableWriter.Expanded.ON ? "on" : "off")
                        + ".\n");
        return Outcome.DONE;
    }

    private Outcome pset(String argument) throws IOException {
        int space = argument.indexOf(' ');
        String option = space < 0 ? argument : argument.substring(0, space);
        String value = space < 0 ? "" : argument.substring(space + 1).strip();
        if (option.equals("null")) {
            // psql's quoting: 'text' may hold blanks.
            if (value.length() >= 2 && value.startsWith("'") && value.endsWith("'")) {
                value = value.substring(1, value.length() - 1).replace("''", "'");
            }
            layout.nullText = value;
            print("Null display is \"" + value + "\".\n");
            return Outcome.DONE;
        }
        if (option.equals("format") && (value.equals("aligned") || value.equals("wrapped"))) {
            layout.format = value.equals("aligned")
                    ? TableWriter.Format.ALIGNED
                    : TableWriter.Format.WRAPPED;
            print("Output format is " + value + ".\n");
            return Outcome.DONE;
        }
        error("\\pset: expected null TEXT or format aligned|wrapped, not '" + argument + "'");
        return Outcome.FAILED;
    }

    /**
     * {@code \g} and {@code \gx}: what is being typed, as if it ended with ';', or else the
     * last statement; {@code \gx} shows it as records; with FILE or |COMMAND, the result goes
     * there.
     */
    private boolean go(StringBuilder pending, TableWriter.Expanded expanded, String target)
            throws IOException {
        String text = pending.toString();
        pending.setLength(0);
        String sql = text.strip();
        if (StatementSplitter.isBlank(text)) {
            if (lastStatement.isEmpty()) {
                error("\\g: no statement to run");
                return false;
            }
            sql = lastStatement;
        }
        TableWriter.Expanded saved = layout.expanded;
        if (expanded != null) {
            layout.expanded = expanded;
        }
        ShellOutput.Saved before = null;
        if (!target.isEmpty()) {
            StringBuilder problem = new StringBuilder();
            before = output.divert(target, problem);
            if (problem.length() > 0) {
                output.restore(before);
                error(problem.toString());
                return false;
            }
        }
        try {
            return execute(sql);
        } finally {
            layout.expanded = saved;
            if (before != null) {
                String problem = output.restore(before);
                if (problem != null) {
                    error(problem);
                }
            }
        }
    }

    /** A message from a command that could not do its work, or nothing when there is none. */
    private Outcome report(String problem) {
        if (problem == null) {
            return Outcome.DONE;
        }
        error(problem);
        return Outcome.FAILED;
    }

    /**
     * {@code \set}: with no argument, every variable; with a name, the rest of the arguments
     * joined without blanks (psql's rule) as its value.
     */
    private Outcome set(List<String> words) {
        if (words.isEmpty()) {
            print(variables.list());
            return Outcome.DONE;
        }
        String name = words.get(0);
        if (!name.chars().allMatch(c -> Variables.isNameChar((char) c))) {
            error("invalid variable name: \"" + name + "\"");
            return Outcome.FAILED;
        }
        variables.set(name, String.join("", words.subList(1, words.size())));
        return Outcome.DONE;
    }

    /** {@code \s [FILE]}: the history, one statement after the other, or into FILE. */
    private Outcome showHistory(String argument) {
        if (history == null) {
            error("\\s: no history off a terminal");
            return Outcome.FAILED;
        }
        String text = history.text();
        if (argument.isEmpty()) {
            print(text);
            return Outcome.DONE;
        }
        try {
            Files.writeString(Path.of(argument), text);
            print("Wrote history to file \"" + argument + "\".\n");
            return Outcome.DONE;
        } catch (IOException e) {
            error(argument + ": " + e.getMessage());
            return Outcome.FAILED;
        }
    }

    /**
     * {@code \watch [SECONDS]}: the statement being typed, or the last one, again and again
     * with that pause (2 s by default), each result under the time it was run; Ctrl-C ends it.
     */
    private Outcome watch(StringBuilder pending, String argument) throws IOException {
        String sql = StatementSplitter.isBlank(pending.toString())
                ? lastStatement
                : pending.toString().strip();
        pending.setLength(0);
        if (sql.isEmpty()) {
            error("\\watch cannot be used with an empty query");
            return Outcome.FAILED;
        }
        double seconds = 2;
        if (!argument.isEmpty()) {
            try {
                seconds = Double.parseDouble(argument);
            } catch (NumberFormatException e) {
                seconds = -1;
            }
            if (!(seconds > 0)) {
                error("\\watch: incorrect interval value '" + argument + "'");
                return Outcome.FAILED;
            }
        }
        String every = seconds == Math.rint(seconds)
                ? String.valueOf((long) seconds)
                : String.valueOf(seconds);
        watchStopped = false;
        boolean saved = paging;
        paging = false;
        try {
            while (true) {
                watchTitle = String.format(Locale.ROOT, "%ta %<tb %<te %<tT %<tY (every %ss)",
                        java.time.ZonedDateTime.now(), every);
                if (!execute(sql) || watchStopped) {
                    return Outcome.DONE;
                }
                print("\n");
                long until = System.nanoTime() + (long) (seconds * 1e9);
                while (!watchStopped && System.nanoTime() < until) {
                    try {
                        Thread.sleep(Math.max(1, Math.min(50, (until - System.nanoTime()) / 1_000_000)));
                    } catch (InterruptedException e) {
                        return Outcome.DONE;
                    }
                }
                if (watchStopped) {
                    return Outcome.DONE;
                }
            }
        } finally {
            watchTitle = null;
            paging = saved;
        }
    }

    /**
     * {@code \i} and {@code \ir}: the lines of a file, statements and backslash commands, each
     * run as if typed; {@code \ir} finds a relative name beside the file that runs it.
     */
    private boolean include(String name, boolean relative) throws IOException {
        List<String> words = Arguments.split(name);
        if (words.size() != 1) {
            error("\\i: missing required argument");
            return false;
        }
        String file = words.get(0);
        if (relative && script.name != null && !Path.of(file).isAbsolute()) {
            Path dir = Path.of(script.name).toAbsolutePath().getParent();
            file = dir.resolve(file).toString();
        } else {
            // A relative name follows \cd, as the programs the shell starts do.
            file = programs.resolve(file).toString();
        }
        return runFile(file, true) == 0;
    }

    /**
     * {@code \\cd [DIR]}, as psql: the directory that commands, the editor, the pager and {@code
     * \\i} work in from now on; without DIR the user's home.
     */
    private Outcome changeDirectory(String argument) throws IOException {
        List<String> words = Arguments.split(argument);
        String dir = words.isEmpty() ? System.getProperty("user.home") : words.get(0);
        if (dir.equals("~") || dir.startsWith("~/")) {
            dir = System.getProperty("user.home") + dir.substring(1);
        }
        ignoreExtra("\\cd", words, 1);
        String failure = programs.changeDirectory(Path.of(dir));
        if (failure != null) {
            error("\\cd: could not change directory to \"" + dir + "\": " + failure);
            return Outcome.FAILED;
        }
        return Outcome.DONE;
    }

    /** {@code \\setenv NAME [VALUE]}, as psql: without VALUE the variable is removed. */
    private Outcome setenv(String argument) throws IOException {
        List<String> words = Arguments.split(argument);
        if (words.isEmpty()) {
            error("\\setenv: missing required argument");
            return Outcome.FAILED;
        }
        String name = words.get(0);
        if (name.isEmpty() || name.indexOf('=') >= 0) {
            error("\\setenv: environment variable name must not contain \"=\"");
            return Outcome.FAILED;
        }
        ignoreExtra("\\setenv", words, 2);
        programs.setenv(name, words.size() > 1 ? words.get(1) : null);
        return Outcome.DONE;
    }

    private void ignoreExtra(String command, List<String> words, int wanted)
            throws IOException {
        for (String extra : words.subList(Math.min(wanted, words.size()), words.size())) {
            error(command + ": extra argument \"" + extra + "\" ignored");
        }
    }

    /**
     * What {@code \\copy} reads and writes: {@code stdin} is the script's own lines that follow
     * (a file's, or standard input's), the shell's standard input for {@code -c}, and the
     * terminal at the prompt; files follow {@code \\cd}.
     */
    private Copy.Context copyContext() {
        return new Copy.Context() {
            @Override
            public Connection db() {
                return db;
            }

            @Override
            public ShellOutput output() {
                return output;
            }

            @Override
            public Path resolve(String name) {
                return programs.resolve(name);
            }

            @Override
            public LineSource stdin() {
                if (script.interactive) {
                    return typedData();
                }
                return script.source != null && !script.stopsAtError ? script.source : standardInput();
            }

            @Override
            public LineSource pstdin() {
                return script.interactive ? typedData() : standardInput();
            }

            @Override
            public void report(String lines) {
                reportError(lines);
            }
        };
    }

    /** Rows typed at the terminal for \\copy from stdin, as psql asks for them. */
    private LineSource typedData() {
        print("Enter data to be copied followed by a newline.\n"
                + "End with a backslash and a period on a line by itself, or an EOF signal.\n");
        output.flushStandard();
        if (lineReader == null) {
            return standardInput();
        }
        return new LineSource() {
            @Override
            String next() {
                try {
                    return lineReader.readLine(">> ");
                } catch (UserInterruptException | EndOfFileException e) {
                    return null;
                }
            }
        };
    }

    /** A table's name as H2 stores it: upper case unless quoted; a schema may come first. */
    static String[] qualifiedName(String name) {
        String schema = null;
        String table = name;
        int dot = name.startsWith("\"") ? name.indexOf("\".") + 1 : name.indexOf('.');
        if (dot > 0) {
            schema = normalName(name.substring(0, dot));
            table = name.substring(dot + 1);
        }
        return new String[] {schema, normalName(table)};
    }

    private static String normalName(String name) {
        if (name.length() >= 2 && name.startsWith("\"") && name.endsWith("\"")) {
            return name.substring(1, name.length() - 1).replace("\"\"", "\"");
        }
        return name.toUpperCase(Locale.ROOT);
    }

    /** {@code \d NAME}: the columns of a table or view, from H2's information schema. */
    private Outcome describe(String name) throws IOException {
        String[] qualified = qualifiedName(name);
        String sql = "SELECT COLUMN_NAME AS \"Column\","
                + " CASE WHEN CHARACTER_MAXIMUM_LENGTH IS NOT NULL AND DATA_TYPE LIKE 'CHARACTER%'"
                + "  THEN DATA_TYPE || '(' || CHARACTER_MAXIMUM_LENGTH || ')'"
                + "  WHEN DATA_TYPE IN ('NUMERIC', 'DECIMAL')"
                + "  THEN DATA_TYPE || '(' || NUMERIC_PRECISION || ', ' || NUMERIC_SCALE || ')'"
                + "  ELSE DATA_TYPE END AS \"Type\","
                + " CASE IS_NULLABLE WHEN 'NO' THEN 'not null' ELSE '' END AS \"Nullable\","
                + " COALESCE(COLUMN_DEFAULT, '') AS \"Default\", TABLE_SCHEMA"
                + " FROM INFORMATION_SCHEMA.COLUMNS WHERE TABLE_NAME = ?"
                + " AND (CAST(? AS VARCHAR) IS NULL OR TABLE_SCHEMA = ?)"
                + " AND TABLE_SCHEMA <> 'INFORMATION_SCHEMA' ORDER BY TABLE_SCHEMA, ORDINAL_POSITION";
        try (PreparedStatement query = db.prepareStatement(sql)) {
            query.setString(1, qualified[1]);
            query.setString(2, qualified[0]);
            query.setString(3, qualified[0]);
            String schema = null;
            StringBuilder select = new StringBuilder();
            try (ResultSet columns = query.executeQuery()) {
                while (columns.next()) {
                    if (schema == null) {
                        schema = columns.getString(5);
                    } else if (!schema.equals(columns.getString(5))) {
                        break;
                    }
                    select.append(select.length() == 0 ? "VALUES " : ", ").append('(');
                    for (int i = 1; i <= 4; i++) {
                        select.append(i == 1 ? "" : ", ").append(literal(columns.getString(i)));
                    }
                    select.append(')');
                }
            }
            if (schema == null) {
                error("Did not find any relation named \"" + name + "\".");
                return Outcome.FAILED;
            }
            String title = "Table \"" + schema + "." + qualified[1] + "\"";
            try (Statement statement = db.createStatement();
                    ResultSet rows = statement.executeQuery("SELECT C1 AS \"Column\","
                            + " C2 AS \"Type\", C3 AS \"Nullable\", C4 AS \"Default\" FROM ("
                            + select + ") AS T(C1, C2, C3, C4)")) {
                show(rows, title, TableWriter.Expanded.OFF);
            }
            return Outcome.DONE;
        } catch (SQLException e) {
            error(message(e));
            return Outcome.FAILED;
        }
    }

    private static String literal(String value) {
        return "'" + value.replace("'", "''") + "'";
    }

    /** {@code \dt}: the tables and views outside H2's own schema. */
    private Outcome listTables() throws IOException {
        String sql = "SELECT TABLE_SCHEMA AS \"Schema\", TABLE_NAME AS \"Name\","
                + " CASE TABLE_TYPE WHEN 'BASE TABLE' THEN 'table' ELSE LOWER(TABLE_TYPE) END"
                + " AS \"Type\" FROM INFORMATION_SCHEMA.TABLES"
                + " WHERE TABLE_SCHEMA <> 'INFORMATION_SCHEMA' ORDER BY 1, 2";
        try (Statement statement = db.createStatement();
                ResultSet rows = statement.executeQuery(sql)) {
            show(rows, "List of relations", TableWriter.Expanded.OFF);
            return Outcome.DONE;
        } catch (SQLException e) {
            error(message(e));
            return Outcome.FAILED;
        }
    }

    /**
     * {@code \e}, as psql: the statement being typed, or else the last one run, goes to an
     * editor. Text that comes back unchanged runs nothing; otherwise its complete statements
     * run, and what does not end with ';' waits on the next line to be finished.
     */
    private void edit(StringBuilder pending) throws IOException {
        if (!onTerminal) {
            error("\\e needs a terminal");
            return;
        }
        boolean typed = !StatementSplitter.isBlank(pending.toString());
        String text = typed
                ? pending.toString()
                : (lastStatement.isEmpty() ? "" : lastStatement + ";\n");
        Path file = Files.createTempFile("tavin-", ".sql",
                PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString("rw-------")));
        try {
            Files.writeString(file, text);
            String editor = programs.editorCommand();
            int status = onTerminal(() -> programs.edit(editor, file.toString()), "editor");
            if (status != 0) {
                if (status > 0) {
                    error("the editor exited with status " + status + "; nothing was run");
                }
                return;
            }
            String edited = Files.readString(file);
            if (edited.equals(text)) {
                // Nothing changed: what was being typed is still being typed.
                return;
            }
            print(edited.endsWith("\n") || edited.isEmpty() ? edited : edited + "\n");
            pending.setLength(0);
            StatementSplitter.Split split = StatementSplitter.split(edited);
            if (!split.statements.isEmpty()) {
                remember(edited.substring(0, edited.length() - split.rest.length()));
            }
            for (String statement : split.statements) {
                execute(statement);
            }
            if (!StatementSplitter.isBlank(split.rest)) {
                nextBuffer = split.rest.strip();
            }
        } finally {
            Files.deleteIfExists(file);
        }
    }

    /** {@code \!}: a command, or with none the user's shell. */
    private void shellCommand(String command) throws IOException {
        String shell = programs.getenv("SHELL");
        String line = command.isEmpty() ? (shell == null ? "/bin/sh" : shell) : command;
        int status = onTerminal(() -> programs.run(line), "command");
        if (status == INTERRUPTED || status == QUIT || interruptedWhileLent) {
            // As bash: the prompt goes on a line of its own after the ^C or ^\ shown.
            print("\n");
        }
    }

    /**
     * Runs one statement and shows its result. A statement too deep for the parser ends in one
     * error, as psql's server reports a stack depth limit: the thread's stack is large, and
     * what overflows it is caught here.
     *
     * @return false after an SQL error, which is reported
     */
    private boolean execute(String typed) throws IOException {
        lastStatement = typed;
        String sql = variables.interpolateStatement(typed);
        long started = System.nanoTime();
        boolean ok = true;
        String invalid = LineSource.invalidBytes(sql);
        if (invalid != null) {
            // As PostgreSQL refuses it: the statement fails, the script goes on.
            reportError("ERROR:  invalid byte sequence for encoding \"UTF8\": " + invalid + "\n");
            failed();
            return false;
        }
        try (Statement statement = db.createStatement()) {
            boolean hasRows;
            running = statement;
            try {
                hasRows = statement.execute(sql);
                if (hasRows) {
                    try (ResultSet rows = statement.getResultSet()) {
                        show(rows, watchTitle, layout.expanded);
                    }
                } else {
                    int count = statement.getUpdateCount();
                    print(count == 1 ? "(1 row affected)\n" : "(" + count + " rows affected)\n");
                }
            } finally {
                running = null;
            }
        } catch (SQLException e) {
            reportError(ErrorReport.of(e, "verbose".equalsIgnoreCase(variables.get("VERBOSITY"))));
            ok = false;
        } catch (StackOverflowError e) {
            reportError("ERROR:  stack depth limit exceeded\n"
                    + "HINT:  The statement is nested too deeply for the parser.\n");
            ok = false;
        }
        if (timing) {
            print(String.format(Locale.ROOT, "Time: %.3f ms%n", (System.nanoTime() - started) / 1e6));
        }
        if (!ok) {
            failed();
        }
        return ok;
    }

    /** Writes a result to the terminal, a pager, standard output or the \\o target. */
    private void show(ResultSet rows, String title, TableWriter.Expanded expanded)
            throws SQLException, IOException {
        TableWriter.Options options = layout.copy();
        options.expanded = expanded;
        options.title = title;
        boolean toTerminal = onTerminal && output.toStandard();
        // Without the native part the line editor's terminal tells the width.
        options.width = toTerminal
                ? ShellManager.terminalWidth().orElseGet(() -> Math.max(terminal.getWidth(), 0))
                : 0;
        if (!toTerminal) {
            // Nobody waits for a first page: the whole result is aligned by its widest value.
            options.sizingRows = Integer.MAX_VALUE;
        }
        String command = toTerminal && paging && !dumb() ? programs.pagerCommand() : null;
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
            if (command == null || !more && lines < terminalRows() && widest <= width) {
                return output.writer();
            }
            takeOver();
            try {
                pager = programs.pager(command);
            } catch (IOException e) {
                giveBack();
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
            giveBack();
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

    /**
     * A terminal that cannot move its cursor: a pager there only nags ("terminal is not fully
     * functional") and waits for keys, so results are written directly.
     */
    private boolean dumb() {
        return terminal == null || Terminal.TYPE_DUMB.equals(terminal.getType());
    }

    /** The terminal's height, for the pager's rule; a terminal that will not say has 24. */
    private int terminalRows() {
        try {
            int rows = terminal.getSize().getRows();
            return rows > 0 ? rows : 24;
        } catch (IOError e) {
            return 24;
        }
    }

    /** Work that hands the terminal to another program. */
    private interface TerminalWork {
        int run() throws IOException, InterruptedException;
    }

    /**
     * Hands the terminal to a program for the time it runs.
     *
     * @return the program's exit code, or -1 when it could not be started (reported)
     */
    private int onTerminal(TerminalWork work, String what) throws IOException {
        takeOver();
        try {
            return work.run();
        } catch (IOException | InterruptedException e) {
            error("cannot run the " + what + ": " + e.getMessage());
            return -1;
        } finally {
            giveBack();
        }
    }

    /**
     * Output flushed, the terminal in the mode it had when the shell started, and the keyboard
     * gate closed so that the line editor reads none of the program's keys.
     */
    private void takeOver() throws IOException {
        output.flushStandard();
        lent = true;
        interruptedWhileLent = false;
        if (terminal != null) {
            terminal.flush();
            setMode(normalMode);
            keyboard.closeGate();
        }
    }

    /** The terminal back in the shell's mode, whatever the program left. */
    private void giveBack() {
        if (terminal != null) {
            setMode(shellMode != null ? shellMode : normalMode);
            keyboard.openGate();
        }
        lent = false;
    }

    private void setMode(Attributes mode) {
        try {
            terminal.setAttributes(mode);
        } catch (IOError e) {
            System.err.println("tavin: cannot set the terminal's mode: " + e.getMessage());
        }
    }

    private void cancelRunning() {
        if (lent) {
            interruptedWhileLent = true;
            return;
        }
        // Not an interrupt: one that reached H2 while it reads a file would close the file.
        watchStopped = true;
        Statement statement = running;
        if (statement != null) {
            try {
                statement.cancel();
            } catch (SQLException e) {
                // Already finished: nothing left to cancel.
            }
        }
    }

    private void print(String text) {
        output.print(text);
    }

    /** One of the shell's own errors, after what was written before it. */
    private void error(String message) {
        reportError("ERROR: " + message + "\n");
    }

    /** An error's lines, after {@code tavin:FILE:LINE: } when a file is being run. */
    private void reportError(String lines) {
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
