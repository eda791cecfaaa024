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
import java.sql.Connection;
import java.sql.DriverManager;
import java.sql.PreparedStatement;
import java.sql.ResultSet;
import java.sql.SQLException;
import java.sql.Statement;
import java.time.Instant;
import java.util.Locale;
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
    private static final String USAGE = "usage: tavin-demo [--db PATH] [-c SQL]\n"
            + "  --db PATH  open (or create) the database in the file PATH.mv.db instead of memory\n"
            + "  -c SQL     run the statements SQL (or one backslash command) and exit: 0, or 1"
            + " after an error\n";
    private static final String[][] HELP = {
        {"\\d NAME", "describe the table NAME: its columns, their types and nullability"},
        {"\\dt", "list the tables"},
        {"\\e", "edit the statement being typed, or the last one, in $VISUAL/$EDITOR"},
        {"\\g", "run the statement being typed, or the last one again"},
        {"\\i FILE", "run the statements in FILE"},
        {"\\pager [on|off]", "page results that do not fit the terminal (toggles without an argument)"},
        {"\\pset null TEXT", "show NULL as TEXT"},
        {"\\pset format aligned|wrapped", "values whole, or wrapped to fit the terminal"},
        {"\\timing [on|off]", "show how long each statement takes"},
        {"\\x [on|off|auto]", "one record after the other; auto: when a table is too wide"},
        {"\\! [CMD]", "run CMD through /bin/sh -c, or a shell"},
        {"\\cd [DIR]", "change the directory that \\!, \\e, the pager and \\i work in (no DIR: home)"},
        {"\\setenv NAME [VALUE]", "set or (no VALUE) unset a variable of the programs' environment"},
        {"\\q", "quit (so does Ctrl-D)"},
        {"\\?", "this list"},
    };

    private final Connection db;
    /** The pager, the editor and the commands, with the directory and environment they get. */
    private final Programs programs = new Programs();
    /** Standard input and output are both terminals: paging, editing and the line editor. */
    private final boolean onTerminal;
    /** Results go here unless a pager takes them; write errors show up, unlike System.out's. */
    private final Writer out = new BufferedWriter(new OutputStreamWriter(
            new FileOutputStream(FileDescriptor.out), StandardCharsets.UTF_8), 1 << 16);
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
        String url = "jdbc:h2:mem:tavin";
        if (dbPath != null) {
            Path file = databaseFile(dbPath);
            if (file == null) {
                System.exit(2);
            }
            url = "jdbc:h2:" + file;
        }
        // Lazy execution hands rows over as they are computed: a long result starts at once,
        // and a pager quit early leaves the rest uncomputed.
        url += ";LAZY_QUERY_EXECUTION=TRUE";
        int status;
        try (Connection db = DriverManager.getConnection(url, "sa", "")) {
            SampleData.createIfMissing(db);
            boolean onTerminal = onTerminal();
            SqlShell shell = new SqlShell(db, onTerminal);
            if (onTerminal) {
                shell.openTerminal();
            }
            try {
                if (command != null) {
                    status = shell.runCommand(command);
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
        System.exit(status);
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

    /** Runs the statements of {@code -c}, or one backslash command; stops at the first error. */
    private int runCommand(String text) throws IOException {
        if (text.strip().startsWith("\\")) {
            StringBuilder pending = new StringBuilder();
            boolean[] ok = {true};
            for (String line : text.split("\n")) {
                ok[0] &= backslashCommand(line.strip(), pending) != Outcome.FAILED;
            }
            out.flush();
            return ok[0] ? 0 : 1;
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
        out.flush();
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
        BufferedReader in = new BufferedReader(new InputStreamReader(
                new java.io.FileInputStream(FileDescriptor.in), StandardCharsets.UTF_8));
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
            String line = in.readLine();
            if (line == null) {
                print("\n");
                return 0;
            }
            if (dropped) {
                dropped = false;
                pending.setLength(0);
            }
            if (!handleLine(line, pending)) {
                return 0;
            }
        }
    }

    private int interactive() throws IOException {
        if (dumb()) {
            return plainInteractive();
        }
        history = new StatementHistory();
        lineReader = LineReaderBuilder.builder().terminal(terminal).appName("tavin")
                .history(history).build();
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
            if (!handleLine(line, pending)) {
                return 0;
            }
        }
    }

    /**
     * As bash and psql do after a Ctrl-C: what was typed stays on the screen, marked {@code ^C}.
     * The line editor has already redrawn the line empty and moved below it.
     */
    private void abandoned(String prompt, String typed) throws IOException {
        out.flush();
        if (terminal.puts(InfoCmp.Capability.cursor_up)) {
            terminal.puts(InfoCmp.Capability.carriage_return);
            terminal.puts(InfoCmp.Capability.clr_eol);
        }
        terminal.writer().print(prompt + (typed == null ? "" : typed) + "^C\n");
        terminal.flush();
    }

    /** The history keeps whole statements, as the shell adds them, not the lines typed. */
    private static final class StatementHistory extends DefaultHistory {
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
    }

    private void remember(String text) {
        if (history != null && !text.isBlank()) {
            history.addStatement(text.strip());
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
            remember(trimmed);
            return backslashCommand(trimmed, pending) != Outcome.QUIT;
        }
        pending.append(line).append('\n');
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
        }
        return true;
    }

    private enum Outcome {
        DONE,
        FAILED,
        QUIT
    }

    private Outcome backslashCommand(String command, StringBuilder pending) throws IOException {
        int space = command.indexOf(' ');
        String name = space < 0 ? command : command.substring(0, space);
        String argument = space < 0 ? "" : command.substring(space + 1).strip();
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
                return go(pending) ? Outcome.DONE : Outcome.FAILED;
            case "\\i":
                return include(argument) ? Outcome.DONE : Outcome.FAILED;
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
        return text.toString();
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

    /** {@code \g}: what is being typed, as if it ended with ';', or else the last statement. */
    private boolean go(StringBuilder pending) throws IOException {
        String text = pending.toString();
        pending.setLength(0);
        if (StatementSplitter.isBlank(text)) {
            if (lastStatement.isEmpty()) {
                error("\\g: no statement to run");
                return false;
            }
            return execute(lastStatement);
        }
        remember(text);
        return execute(text.strip());
    }

    /** {@code \i}: the statements of a file, each run as if typed; errors do not stop it. */
    private boolean include(String name) throws IOException {
        if (name.isEmpty()) {
            error("\\i: a file name is needed");
            return false;
        }
        String text;
        try {
            text = Files.readString(programs.resolve(name));
        } catch (IOException e) {
            error("\\i: cannot read " + name + ": " + e.getMessage());
            return false;
        }
        boolean ok = true;
        StatementSplitter.Split split = StatementSplitter.split(text);
        for (String statement : split.statements) {
            ok &= execute(statement);
        }
        if (!StatementSplitter.isBlank(split.rest)) {
            ok &= execute(split.rest.strip());
        }
        return ok;
    }

    /**
     * {@code \\cd [DIR]}, as psql: the directory that commands, the editor, the pager and {@code
     * \\i} work in from now on; without DIR the user's home.
     */
    private Outcome changeDirectory(String argument) throws IOException {
        java.util.List<String> words = words(argument);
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
        java.util.List<String> words = words(argument);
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

    private void ignoreExtra(String command, java.util.List<String> words, int wanted)
            throws IOException {
        for (String extra : words.subList(Math.min(wanted, words.size()), words.size())) {
            error(command + ": extra argument \"" + extra + "\" ignored");
        }
    }

    /** A backslash command's arguments, as psql splits them: by blanks, 'quoted' kept whole. */
    static java.util.List<String> words(String text) {
        java.util.List<String> words = new java.util.ArrayList<>();
        int i = 0;
        while (i < text.length()) {
            if (Character.isWhitespace(text.charAt(i))) {
                i++;
                continue;
            }
            StringBuilder word = new StringBuilder();
            while (i < text.length() && !Character.isWhitespace(text.charAt(i))) {
                char c = text.charAt(i++);
                if (c != '\'') {
                    word.append(c);
                    continue;
                }
                // Up to the closing quote; '' inside stands for one.
                while (i < text.length()) {
                    char q = text.charAt(i++);
                    if (q != '\'') {
                        word.append(q);
                    } else if (i < text.length() && text.charAt(i) == '\'') {
                        word.append('\'');
                        i++;
                    } else {
                        break;
                    }
                }
            }
            words.add(word.toString());
        }
        return words;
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
     * Runs one statement and shows its result.
     *
     * @return false after an SQL error, which is reported
     */
    private boolean execute(String sql) throws IOException {
        lastStatement = sql;
        long started = System.nanoTime();
        boolean ok = true;
        try (Statement statement = db.createStatement()) {
            boolean hasRows;
            running = statement;
            try {
                hasRows = statement.execute(sql);
                if (hasRows) {
                    try (ResultSet rows = statement.getResultSet()) {
                        show(rows, null, layout.expanded);
                    }
                } else {
                    int count = statement.getUpdateCount();
                    print(count == 1 ? "(1 row affected)\n" : "(" + count + " rows affected)\n");
                }
            } finally {
                running = null;
            }
        } catch (SQLException e) {
            error(message(e));
            ok = false;
        }
        if (timing) {
            print(String.format(Locale.ROOT, "Time: %.3f ms%n", (System.nanoTime() - started) / 1e6));
        }
        return ok;
    }

    /** Writes a result to the terminal, a pager or standard output, whichever suits. */
    private void show(ResultSet rows, String title, TableWriter.Expanded expanded)
            throws SQLException, IOException {
        TableWriter.Options options = layout.copy();
        options.expanded = expanded;
        options.title = title;
        // Without the native part the line editor's terminal tells the width.
        options.width = onTerminal
                ? ShellManager.terminalWidth().orElseGet(() -> Math.max(terminal.getWidth(), 0))
                : 0;
        String command = onTerminal && paging && !dumb() ? programs.pagerCommand() : null;
        PagerOutput output = new PagerOutput(command, options.width);
        try {
            TableWriter.write(rows, options, output);
            out.flush();
        } catch (IOException closed) {
            // The pager was quit early, or standard output closed (piped into head, say): a
            // normal end, the rest is not formatted.
        } finally {
            output.end();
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
                return out;
            }
            takeOver();
            try {
                pager = programs.pager(command);
            } catch (IOException e) {
                giveBack();
                error("cannot run the pager '" + command + "': " + e.getMessage()
                        + "; the result follows");
                return out;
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
            return out;
        }

        /** Closes the pager's input, waits for it and gives the terminal back to the shell. */
        private int close() throws IOException {
            Programs.closeQuietly(toPager);
            int status = Programs.finish(pager);
            pager = null;
            giveBack();
            return status;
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
        out.flush();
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

    /**
     * A database message as H2 means it to read: it writes the line breaks of the statement it
     * quotes as {@code \000a}, which become line breaks again.
     */
    static String message(SQLException e) {
        String message = e.getMessage();
        return message == null ? "unknown error" : message.strip().replace("\\000a", "\n");
    }
}
