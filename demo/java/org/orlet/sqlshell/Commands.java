// SPDX-License-Identifier: Apache-2.0
package org.orlet.sqlshell;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;
import java.sql.Connection;
import java.util.List;
import java.util.Locale;

/**
 * The backslash commands: one table of their names, arguments, help and handlers, from which
 * the dispatch, {@code \\?} and completion all come.
 */
final class Commands {
    private final Session session;

    Commands(Session session) {
        this.session = session;
    }

    /** The exit codes of a program that a Ctrl-C or a Ctrl-\ ended: 128 + SIGINT, + SIGQUIT. */
    private static final int INTERRUPTED = 130;

    private static final int QUIT = 131;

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

    enum Outcome {
        DONE,
        FAILED,
        QUIT
    }

    Outcome backslashCommand(String command, StringBuilder pending) throws IOException {
        int space = command.indexOf(' ');
        String name = space < 0 ? command : command.substring(0, space);
        String rawArgument = space < 0 ? "" : command.substring(space + 1).strip();
        String argument = session.variables.interpolateArguments(rawArgument);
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
                return report(session.output.redirect(argument));
            case "\\echo":
                session.output.printStandard(String.join(" ", Arguments.split(argument)) + "\n");
                return Outcome.DONE;
            case "\\qecho":
                session.print(String.join(" ", Arguments.split(argument)) + "\n");
                return Outcome.DONE;
            case "\\warn":
                session.output.flushStandard();
                System.err.println(String.join(" ", Arguments.split(argument)));
                return Outcome.DONE;
            case "\\set":
                return set(Arguments.split(argument));
            case "\\unset":
                if (Arguments.split(argument).size() != 1) {
                    session.error("\\unset: missing required argument");
                    return Outcome.FAILED;
                }
                session.variables.unset(Arguments.split(argument).get(0));
                return Outcome.DONE;
            case "\\p":
            case "\\print":
                session.print(StatementSplitter.isBlank(pending.toString())
                        ? (session.lastStatement.isEmpty() ? "Query buffer is empty.\n" : session.lastStatement + "\n")
                        : pending.toString().strip() + "\n");
                return Outcome.DONE;
            case "\\r":
            case "\\reset":
                pending.setLength(0);
                session.print("Query buffer reset (cleared).\n");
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
                return argument.isEmpty() ? session.describe.listTables() : session.describe.describe(argument);
            case "\\dt":
                return session.describe.listTables();
            case "\\x":
                return expanded(argument);
            case "\\timing":
                return onOff("\\timing", argument, session.timing, on -> {
                    session.timing = on;
                    return on ? "Timing is on." : "Timing is off.";
                });
            case "\\pager":
                return onOff("\\pager", argument, session.paging, on -> {
                    session.paging = on;
                    return on ? "Pager is used." : "Pager usage is off.";
                });
            case "\\pset":
                return pset(argument);
            case "\\?":
                session.print(help());
                return Outcome.DONE;
            default:
                session.error("invalid command " + name + "; try \\? for help");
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
            session.error(command + ": expected on or off, not '" + argument + "'");
            return Outcome.FAILED;
        }
        session.print(setting.set(argument.isEmpty() ? !now : argument.equals("on")) + "\n");
        return Outcome.DONE;
    }

    private Outcome expanded(String argument) throws IOException {
        switch (argument) {
            case "":
                session.layout.expanded = session.layout.expanded == TableWriter.Expanded.ON
                        ? TableWriter.Expanded.OFF
                        : TableWriter.Expanded.ON;
                break;
            case "on":
                session.layout.expanded = TableWriter.Expanded.ON;
                break;
            case "off":
                session.layout.expanded = TableWriter.Expanded.OFF;
                break;
            case "auto":
                session.layout.expanded = TableWriter.Expanded.AUTO;
                break;
            default:
                session.error("\\x: expected on, off or auto, not '" + argument + "'");
                return Outcome.FAILED;
        }
        session.print(session.layout.expanded == TableWriter.Expanded.AUTO
                ? "Expanded display is used automatically.\n"
                : "Expanded display is " + (session.layout.expanded == TableWriter.Expanded.ON ? "on" : "off")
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
            session.layout.nullText = value;
            session.print("Null display is \"" + value + "\".\n");
            return Outcome.DONE;
        }
        if (option.equals("format") && (value.equals("aligned") || value.equals("wrapped"))) {
            session.layout.format = value.equals("aligned")
                    ? TableWriter.Format.ALIGNED
                    : TableWriter.Format.WRAPPED;
            session.print("Output format is " + value + ".\n");
            return Outcome.DONE;
        }
        session.error("\\pset: expected null TEXT or format aligned|wrapped, not '" + argument + "'");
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
            if (session.lastStatement.isEmpty()) {
                session.error("\\g: no statement to run");
                return false;
            }
            sql = session.lastStatement;
        }
        TableWriter.Expanded saved = session.layout.expanded;
        if (expanded != null) {
            session.layout.expanded = expanded;
        }
        ShellOutput.Saved before = null;
        if (!target.isEmpty()) {
            StringBuilder problem = new StringBuilder();
            before = session.output.divert(target, problem);
            if (problem.length() > 0) {
                session.output.restore(before);
                session.error(problem.toString());
                return false;
            }
        }
        try {
            return session.execute(sql);
        } finally {
            session.layout.expanded = saved;
            if (before != null) {
                String problem = session.output.restore(before);
                if (problem != null) {
                    session.error(problem);
                }
            }
        }
    }

    /** A message from a command that could not do its work, or nothing when there is none. */
    private Outcome report(String problem) {
        if (problem == null) {
            return Outcome.DONE;
        }
        session.error(problem);
        return Outcome.FAILED;
    }

    /**
     * {@code \set}: with no argument, every variable; with a name, the rest of the arguments
     * joined without blanks (psql's rule) as its value.
     */
    private Outcome set(List<String> words) {
        if (words.isEmpty()) {
            session.print(session.variables.list());
            return Outcome.DONE;
        }
        String name = words.get(0);
        if (!name.chars().allMatch(c -> Variables.isNameChar((char) c))) {
            session.error("invalid variable name: \"" + name + "\"");
            return Outcome.FAILED;
        }
        session.variables.set(name, String.join("", words.subList(1, words.size())));
        return Outcome.DONE;
    }

    /** {@code \s [FILE]}: the history, one statement after the other, or into FILE. */
    private Outcome showHistory(String argument) {
        if (session.loop.history == null) {
            session.error("\\s: no history off a terminal");
            return Outcome.FAILED;
        }
        String text = session.loop.history.text();
        if (argument.isEmpty()) {
            session.print(text);
            return Outcome.DONE;
        }
        try {
            Files.writeString(Path.of(argument), text);
            session.print("Wrote history to file \"" + argument + "\".\n");
            return Outcome.DONE;
        } catch (IOException e) {
            session.error(argument + ": " + e.getMessage());
            return Outcome.FAILED;
        }
    }

    /**
     * {@code \watch [SECONDS]}: the statement being typed, or the last one, again and again
     * with that pause (2 s by default), each result under the time it was run; Ctrl-C ends it.
     */
    private Outcome watch(StringBuilder pending, String argument) throws IOException {
        String sql = StatementSplitter.isBlank(pending.toString())
                ? session.lastStatement
                : pending.toString().strip();
        pending.setLength(0);
        if (sql.isEmpty()) {
            session.error("\\watch cannot be used with an empty query");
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
                session.error("\\watch: incorrect interval value '" + argument + "'");
                return Outcome.FAILED;
            }
        }
        String every = seconds == Math.rint(seconds)
                ? String.valueOf((long) seconds)
                : String.valueOf(seconds);
        session.watchStopped = false;
        boolean saved = session.paging;
        session.paging = false;
        try {
            while (true) {
                session.watchTitle = String.format(Locale.ROOT, "%ta %<tb %<te %<tT %<tY (every %ss)",
                        java.time.ZonedDateTime.now(), every);
                if (!session.execute(sql) || session.watchStopped) {
                    return Outcome.DONE;
                }
                session.print("\n");
                long until = System.nanoTime() + (long) (seconds * 1e9);
                while (!session.watchStopped && System.nanoTime() < until) {
                    try {
                        Thread.sleep(Math.max(1, Math.min(50, (until - System.nanoTime()) / 1_000_000)));
                    } catch (InterruptedException e) {
                        return Outcome.DONE;
                    }
                }
                if (session.watchStopped) {
                    return Outcome.DONE;
                }
            }
        } finally {
            session.watchTitle = null;
            session.paging = saved;
        }
    }

    /**
     * {@code \i} and {@code \ir}: the lines of a file, statements and backslash commands, each
     * run as if typed; {@code \ir} finds a relative name beside the file that runs it.
     */
    private boolean include(String name, boolean relative) throws IOException {
        List<String> words = Arguments.split(name);
        if (words.size() != 1) {
            session.error("\\i: missing required argument");
            return false;
        }
        String file = words.get(0);
        if (relative && session.script.name != null && !Path.of(file).isAbsolute()) {
            Path dir = Path.of(session.script.name).toAbsolutePath().getParent();
            file = dir.resolve(file).toString();
        } else {
            // A relative name follows \cd, as the programs the shell starts do.
            file = session.programs.resolve(file).toString();
        }
        return session.loop.runFile(file, true) == 0;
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
        String failure = session.programs.changeDirectory(Path.of(dir));
        if (failure != null) {
            session.error("\\cd: could not change directory to \"" + dir + "\": " + failure);
            return Outcome.FAILED;
        }
        return Outcome.DONE;
    }

    /** {@code \\setenv NAME [VALUE]}, as psql: without VALUE the variable is removed. */
    private Outcome setenv(String argument) throws IOException {
        List<String> words = Arguments.split(argument);
        if (words.isEmpty()) {
            session.error("\\setenv: missing required argument");
            return Outcome.FAILED;
        }
        String name = words.get(0);
        if (name.isEmpty() || name.indexOf('=') >= 0) {
            session.error("\\setenv: environment variable name must not contain \"=\"");
            return Outcome.FAILED;
        }
        ignoreExtra("\\setenv", words, 2);
        session.programs.setenv(name, words.size() > 1 ? words.get(1) : null);
        return Outcome.DONE;
    }

    private void ignoreExtra(String command, List<String> words, int wanted)
            throws IOException {
        for (String extra : words.subList(Math.min(wanted, words.size()), words.size())) {
            session.error(command + ": extra argument \"" + extra + "\" ignored");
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
                return session.db;
            }

            @Override
            public ShellOutput output() {
                return session.output;
            }

            @Override
            public Path resolve(String name) {
                return session.programs.resolve(name);
            }

            @Override
            public LineSource stdin() {
                if (session.script.interactive) {
                    return session.loop.typedData();
                }
                return session.script.source != null && !session.script.stopsAtError ? session.script.source : session.loop.standardInput();
            }

            @Override
            public LineSource pstdin() {
                return session.script.interactive ? session.loop.typedData() : session.loop.standardInput();
            }

            @Override
            public void report(String lines) {
                session.reportError(lines);
            }
        };
    }

    /**
     * {@code \e}, as psql: the statement being typed, or else the last one run, goes to an
     * editor. Text that comes back unchanged runs nothing; otherwise its complete statements
     * run, and what does not end with ';' waits on the next line to be finished.
     */
    private void edit(StringBuilder pending) throws IOException {
        if (!session.onTerminal) {
            session.error("\\e needs a terminal");
            return;
        }
        boolean typed = !StatementSplitter.isBlank(pending.toString());
        String text = typed
                ? pending.toString()
                : (session.lastStatement.isEmpty() ? "" : session.lastStatement + ";\n");
        Path file = Files.createTempFile("tavin-", ".sql",
                PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString("rw-------")));
        try {
            Files.writeString(file, text);
            String editor = session.programs.editorCommand();
            int status = session.tty.onTerminal(() -> session.programs.edit(editor, file.toString()), "editor");
            if (status != 0) {
                if (status > 0) {
                    session.error("the editor exited with status " + status + "; nothing was run");
                }
                return;
            }
            String edited = Files.readString(file);
            if (edited.equals(text)) {
                // Nothing changed: what was being typed is still being typed.
                return;
            }
            session.print(edited.endsWith("\n") || edited.isEmpty() ? edited : edited + "\n");
            pending.setLength(0);
            StatementSplitter.Split split = StatementSplitter.split(edited);
            if (!split.statements.isEmpty()) {
                session.loop.remember(edited.substring(0, edited.length() - split.rest.length()));
            }
            for (String statement : split.statements) {
                session.execute(statement);
            }
            if (!StatementSplitter.isBlank(split.rest)) {
                session.loop.nextBuffer = split.rest.strip();
            }
        } finally {
            Files.deleteIfExists(file);
        }
    }

    /** {@code \!}: a command, or with none the user's shell. */
    private void shellCommand(String command) throws IOException {
        String shell = session.programs.getenv("SHELL");
        String line = command.isEmpty() ? (shell == null ? "/bin/sh" : shell) : command;
        int status = session.tty.onTerminal(() -> session.programs.run(line), "command");
        if (status == INTERRUPTED || status == QUIT || session.tty.interruptedWhileLent) {
            // As bash: the prompt goes on a line of its own after the ^C or ^\ shown.
            session.print("\n");
        }
    }
}
