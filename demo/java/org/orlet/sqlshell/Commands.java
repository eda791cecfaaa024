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

    enum Outcome {
        DONE,
        FAILED,
        QUIT
    }

    /** How a command reads what follows its name, as psql's commands do. */
    enum Reads {
        /** Words, quotes read and variables put in ({@link Arguments}). */
        WORDS,
        /** The rest of the line as typed, nothing put in: {@code \!}, {@code \copy}. */
        LINE,
        /** {@code |command} as typed, else one word as {@link #WORDS}: {@code \o}, {@code \g}. */
        FILE_OR_PIPE
    }

    /** What Tab offers after a command. */
    enum Completes {
        NOTHING,
        FILES,
        TABLES,
        VARIABLES
    }

    /** A command's work: the commands it runs on and what it was given. */
    interface Handler {
        Outcome run(Commands commands, Call call) throws IOException;
    }

    /** One row of the table of commands. */
    static final class Command {
        /** The section of {@code \?} it is listed in. */
        final String section;
        /** Its name and any other names, the first as {@code \?} lists it. */
        final List<String> names;
        /** Its arguments as {@code \?} shows them. */
        final String arguments;
        final String help;
        final Reads reads;
        final Completes completes;
        final Handler handler;

        Command(String section, String names, String arguments, String help, Reads reads,
                Completes completes, Handler handler) {
            this.section = section;
            this.names = List.of(names.split(" "));
            this.arguments = arguments;
            this.help = help;
            this.reads = reads;
            this.completes = completes;
            this.handler = handler;
        }
    }

    /** What a command was given: its words, or its line, and the statement being typed. */
    static final class Call {
        final String name;
        final List<String> words;
        final String line;
        final StringBuilder pending;

        Call(String name, List<String> words, String line, StringBuilder pending) {
            this.name = name;
            this.words = words;
            this.line = line;
            this.pending = pending;
        }

        /** Word i, or "" when there are fewer. */
        String word(int i) {
            return i < words.size() ? words.get(i) : "";
        }
    }

    private static final String GENERAL = "General";
    private static final String BUFFER = "Query Buffer";
    private static final String CONDITIONAL = "Conditional";
    private static final String IO = "Input/Output";
    private static final String INFO = "Informational";
    private static final String FORMAT = "Formatting";
    private static final String VARIABLES = "Variables";
    private static final String SYSTEM = "Operating System";
    private static final String CONNECTION = "Connection";

    /** A command of the server's, which H2 cannot serve. */
    private interface ServerWork {
        boolean run() throws java.sql.SQLException, IOException;
    }

    /** A list of the server's, which H2 does not have. */
    private interface ServerList {
        Outcome run() throws IOException;
    }

    private Outcome serverList(String name, ServerList list) throws IOException {
        return onServer(name, () -> list.run() == Outcome.DONE);
    }

    private Outcome onServer(String name, ServerWork work) throws IOException {
        if (session.login == null) {
            session.error(name + ": not connected to a PostgreSQL server (name one with a URL,"
                    + " -h, -p, -U, -d or PGHOST)");
            return Outcome.FAILED;
        }
        try {
            return work.run() ? Outcome.DONE : Outcome.FAILED;
        } catch (java.sql.SQLException e) {
            session.reportError(ServerRun.report(e, session.verbosity(), true, null));
            return Outcome.FAILED;
        }
    }

    /** Every backslash command: the dispatch, {@code \?} and Tab completion are made from it. */
    static final List<Command> TABLE = List.of(
        new Command(GENERAL, "\\copyright", "", "show the licence of the shell", Reads.WORDS,
                Completes.NOTHING, (c, call) -> c.copyright()),
        new Command(GENERAL, "\\errverbose", "", "show the last error of a statement in full",
                Reads.WORDS, Completes.NOTHING, (c, call) -> {
                    if (c.session.lastError == null) {
                        c.session.print("There is no previous error.\n");
                    } else {
                        c.session.reportError(c.session.login != null
                                ? ServerRun.report(c.session.lastError,
                                        ServerRun.Verbosity.VERBOSE, true,
                                        c.session.lastStatement + ";")
                                : ErrorReport.of(c.session.lastError, true));
                    }
                    return Outcome.DONE;
                }),
        new Command(GENERAL, "\\g", "[FILE] or ;", "run the statement being typed, or the last one "
                + "(and send the result to FILE or |pipe)", Reads.FILE_OR_PIPE, Completes.FILES,
                (c, call) -> c.go(call.pending, null, call.line) ? Outcome.DONE : Outcome.FAILED),
        new Command(GENERAL, "\\gx", "[FILE]", "as \\g, but shows the result as records",
                Reads.FILE_OR_PIPE, Completes.FILES,
                (c, call) -> c.go(call.pending, TableWriter.Expanded.ON, call.line)
                        ? Outcome.DONE : Outcome.FAILED),
        new Command(GENERAL, "\\gset", "[PREFIX]", "run the statement and put its one row into "
                + "variables named PREFIX and each column's name", Reads.WORDS, Completes.NOTHING,
                (c, call) -> c.gset(call.pending, call.word(0))),
        new Command(GENERAL, "\\q", "", "quit (so does Ctrl-D)", Reads.WORDS, Completes.NOTHING,
                (c, call) -> Outcome.QUIT),
        new Command(GENERAL, "\\watch", "[SEC]", "run the statement every SEC seconds (2) until "
                + "Ctrl-C", Reads.WORDS, Completes.NOTHING,
                (c, call) -> c.watch(call.pending, call.word(0))),
        new Command(GENERAL, "\\?", "", "this list", Reads.WORDS, Completes.NOTHING,
                (c, call) -> {
                    c.session.print(help());
                    return Outcome.DONE;
                }),
        new Command(CONDITIONAL, "\\if", "EXPR", "begin a block that runs when EXPR is true",
                Reads.WORDS, Completes.VARIABLES, Commands::conditional),
        new Command(CONDITIONAL, "\\elif", "EXPR", "a branch of the block, when no earlier one ran "
                + "and EXPR is true", Reads.WORDS, Completes.VARIABLES, Commands::conditional),
        new Command(CONDITIONAL, "\\else", "", "the branch of the block when no other ran",
                Reads.WORDS, Completes.NOTHING, Commands::conditional),
        new Command(CONDITIONAL, "\\endif", "", "end the block", Reads.WORDS, Completes.NOTHING,
                Commands::conditional),
        new Command(CONNECTION, "\\c \\connect", "[DBNAME|- USER|- HOST|- PORT|-]",
                "connect to another database, as another user, on the server", Reads.WORDS,
                Completes.NOTHING, (c, call) -> c.onServer("\\c",
                        () -> ServerConnect.reconnect(c.session, call.words))),
        new Command(CONNECTION, "\\conninfo", "", "say where the shell is connected",
                Reads.WORDS, Completes.NOTHING, (c, call) -> c.onServer("\\conninfo", () -> {
                    c.session.print(ServerConnect.info(c.session));
                    return true;
                })),
        new Command(CONNECTION, "\\password", "[USER]",
                "change a user's password (typed twice, not shown)", Reads.WORDS,
                Completes.NOTHING, (c, call) -> c.onServer("\\password",
                        () -> ServerConnect.password(c.session,
                                call.words.isEmpty() ? null : call.words.get(0)))),
        new Command(BUFFER, "\\e", "[FILE]", "edit the statement being typed, or the last one, or "
                + "FILE, in $VISUAL/$EDITOR", Reads.WORDS, Completes.FILES, (c, call) -> {
                    c.edit(call.pending, call.word(0));
                    return Outcome.DONE;
                }),
        new Command(BUFFER, "\\p \\print", "", "show the statement being typed", Reads.WORDS,
                Completes.NOTHING, Commands::printBuffer),
        new Command(BUFFER, "\\r \\reset", "", "clear the statement being typed", Reads.WORDS,
                Completes.NOTHING, Commands::resetBuffer),
        new Command(BUFFER, "\\s", "[FILE]", "show the history, or write it to FILE", Reads.WORDS,
                Completes.FILES, (c, call) -> c.showHistory(call.word(0))),
        new Command(IO, "\\copy", "...", "rows between a table or query and a file or stdin/stdout "
                + "(text, csv)", Reads.LINE, Completes.FILES,
                (c, call) -> Copy.run(c.copyContext(), call.line) ? Outcome.DONE : Outcome.FAILED),
        new Command(IO, "\\echo", "[-n] [STRING]",
                "write STRING to standard output (-n: no newline)",
                Reads.WORDS, Completes.NOTHING, Commands::echo),
        new Command(IO, "\\i \\include", "FILE", "run the statements and commands of FILE",
                Reads.WORDS, Completes.FILES,
                (c, call) -> c.include(call.words, false) ? Outcome.DONE : Outcome.FAILED),
        new Command(IO, "\\ir \\include_relative", "FILE", "as \\i, a name relative to the file "
                + "that runs it", Reads.WORDS, Completes.FILES,
                (c, call) -> c.include(call.words, true) ? Outcome.DONE : Outcome.FAILED),
        new Command(IO, "\\o \\out", "[FILE]", "results to FILE, or |pipe, or (no FILE) standard "
                + "output", Reads.FILE_OR_PIPE, Completes.FILES,
                (c, call) -> c.report(c.session.output.redirect(call.line))),
        new Command(IO, "\\qecho", "[-n] [STRING]", "write STRING to the \\o output", Reads.WORDS,
                Completes.NOTHING, Commands::echo),
        new Command(IO, "\\warn", "[-n] [STRING]", "write STRING to standard error", Reads.WORDS,
                Completes.NOTHING, Commands::echo),
        new Command(INFO, "\\d \\d+", "[PATTERN]",
                "describe each table, view or index that PATTERN "
                + "names, or list the relations", Reads.WORDS, Completes.TABLES,
                (c, call) -> call.words.isEmpty()
                        ? c.session.describe.relations(List.of(Describe.Kind.TABLE,
                                Describe.Kind.VIEW,
                                Describe.Kind.SEQUENCE), "", call.name.endsWith("+"))
                        : c.session.describe.describe(call.word(0), call.name.endsWith("+"))),
        new Command(INFO, "\\du", "[PATTERN]", "list the server's roles", Reads.WORDS,
                Completes.NOTHING, (c, call) -> c.serverList("\\du",
                        () -> new ServerDescribe(c.session).roles(call.word(0)))),
        new Command(INFO, "\\l \\list", "[PATTERN]", "list the server's databases",
                Reads.WORDS, Completes.NOTHING, (c, call) -> c.serverList("\\l",
                        () -> new ServerDescribe(c.session).databases(call.word(0)))),
        new Command(INFO, "\\di \\di+", "[PATTERN]", "list indexes", Reads.WORDS, Completes.TABLES,
                (c, call) -> c.session.describe.relations(List.of(Describe.Kind.INDEX),
                        call.word(0),
                        call.name.endsWith("+"))),
        new Command(INFO, "\\dn \\dn+", "[PATTERN]", "list schemas", Reads.WORDS, Completes.NOTHING,
                (c, call) -> c.session.describe.schemas(call.word(0), call.name.endsWith("+"))),
        new Command(INFO, "\\ds \\ds+", "[PATTERN]", "list sequences", Reads.WORDS,
                Completes.TABLES,
                (c, call) -> c.session.describe.relations(List.of(Describe.Kind.SEQUENCE),
                        call.word(0),
                        call.name.endsWith("+"))),
        new Command(INFO, "\\dt \\dt+", "[PATTERN]", "list tables", Reads.WORDS, Completes.TABLES,
                (c, call) -> c.session.describe.relations(List.of(Describe.Kind.TABLE),
                        call.word(0),
                        call.name.endsWith("+"))),
        new Command(INFO, "\\dv \\dv+", "[PATTERN]", "list views", Reads.WORDS, Completes.TABLES,
                (c, call) -> c.session.describe.relations(List.of(Describe.Kind.VIEW), call.word(0),
                        call.name.endsWith("+"))),
        new Command(FORMAT, "\\pager", "[on|off]", "page results that do not fit the terminal",
                Reads.WORDS, Completes.NOTHING, (c, call) -> c.onOff("\\pager", call.word(0),
                        c.session.paging, on -> {
                            c.session.paging = on;
                            return on ? "Pager is used." : "Pager usage is off.";
                        })),
        new Command(FORMAT, "\\pset", "[NAME [VALUE]]",
                "set an output option: format, null, tuples_only, footer, fieldsep, recordsep, " +
                        "csv_fieldsep, expanded",
                Reads.WORDS, Completes.NOTHING,
                (c, call) -> c.pset(call.words, false) ? Outcome.DONE : Outcome.FAILED),
        new Command(FORMAT, "\\a", "", "toggle between aligned and unaligned output", Reads.WORDS,
                Completes.NOTHING, (c, call) -> c.pset(List.of("format",
                        c.session.layout.format != TableWriter.Format.ALIGNED ? "aligned"
                                : "unaligned"),
                        false) ? Outcome.DONE : Outcome.FAILED),
        new Command(FORMAT, "\\f", "[STRING]",
                "show or set the field separator of unaligned output",
                Reads.WORDS, Completes.NOTHING, (c, call) -> c.pset(call.words.isEmpty()
                        ? List.of("fieldsep") : List.of("fieldsep", call.word(0)), false)
                        ? Outcome.DONE : Outcome.FAILED),
        new Command(FORMAT, "\\t", "[on|off]", "rows only (no header, title or footer)",
                Reads.WORDS,
                Completes.NOTHING, (c, call) -> c.pset(call.words.isEmpty()
                        ? List.of("tuples_only") : List.of("tuples_only", call.word(0)), false)
                        ? Outcome.DONE : Outcome.FAILED),
        new Command(FORMAT, "\\timing", "[on|off]", "show how long each statement takes",
                Reads.WORDS, Completes.NOTHING, (c, call) -> c.onOff("\\timing", call.word(0),
                        c.session.timing, on -> {
                            c.session.timing = on;
                            return on ? "Timing is on." : "Timing is off.";
                        })),
        new Command(FORMAT, "\\x", "[on|off|auto]", "records, one after the other; auto: when a "
                + "table is too wide", Reads.WORDS, Completes.NOTHING,
                (c, call) -> c.expanded(call.word(0))),
        new Command(VARIABLES, "\\set", "[NAME [VALUE]]", "set a variable, or list them all",
                Reads.WORDS, Completes.VARIABLES, (c, call) -> c.set(call.words)),
        new Command(VARIABLES, "\\unset", "NAME", "unset a variable", Reads.WORDS,
                Completes.VARIABLES, Commands::unset),
        new Command(SYSTEM, "\\cd", "[DIR]",
                "change the directory of \\!, \\e, the pager and files "
                + "(no DIR: home)", Reads.WORDS, Completes.FILES,
                (c, call) -> c.changeDirectory(call.words)),
        new Command(SYSTEM, "\\setenv", "NAME [VALUE]", "set or (no VALUE) unset a variable of the "
                + "programs' environment", Reads.WORDS, Completes.NOTHING,
                (c, call) -> c.setenv(call.words)),
        new Command(SYSTEM, "\\!", "[COMMAND]", "run COMMAND through /bin/sh -c, or a shell",
                Reads.LINE, Completes.FILES, (c, call) -> {
                    c.shellCommand(call.line);
                    return Outcome.DONE;
                }));

    /** psql's commands that this shell does not have, said in \? and docs/shell.md. */
    static final String MISSING = "\\C \\crosstabview"
            + " \\df and the other \\d commands (\\du and \\l on a server only), \\ef \\ev"
            + " \\encoding \\gdesc \\gexec \\H \\h"
            + " \\lo_* \\prompt \\sf \\sv \\T \\w \\z,"
            + " the \\pset options of other formats and borders";

    /** The row of a command's name or other name, or null. */
    static Command find(String name) {
        for (Command command : TABLE) {
            if (command.names.contains(name)) {
                return command;
            }
        }
        return null;
    }

    /** Runs a backslash command line: its name, then what follows it, read as the row says. */
    Outcome backslashCommand(String text, StringBuilder pending) throws IOException {
        int end = 1;
        while (end < text.length() && !Character.isWhitespace(text.charAt(end))) {
            end++;
        }
        String name = text.substring(0, end);
        String rest = text.substring(end).strip();
        Command command = find(name);
        if (command == null) {
            session.error(session.login != null ? "invalid command " + name
                    : "invalid command " + name + "; try \\? for help");
            return Outcome.FAILED;
        }
        List<String> words = command.reads == Reads.LINE
                ? List.of()
                : Arguments.read(rest, session.variables);
        String line = command.reads == Reads.LINE || rest.startsWith("|")
                ? rest
                : words.isEmpty() ? "" : words.get(0);
        return command.handler.run(this, new Call(name, words, line, pending));
    }

    /** \?: the commands by section, each with its arguments and what it does. */
    static String help() {
        int width = 0;
        for (Command command : TABLE) {
            width = Math.max(width, usage(command).length());
        }
        StringBuilder text = new StringBuilder();
        String section = null;
        for (Command command : TABLE) {
            if (!command.section.equals(section)) {
                section = command.section;
                text.append(text.length() == 0 ? "" : "\n").append(section).append('\n');
            }
            String usage = usage(command);
            List<String> others = command.names.subList(1, command.names.size());
            text.append("  ").append(usage).append(" ".repeat(width - usage.length())).append("  ")
                    .append(command.help)
                    .append(others.isEmpty() ? "" : " (also " + String.join(", ", others) + ")")
                    .append('\n');
        }
        text.append("\n  A statement ends with ';'; Ctrl-C clears what is being typed.\n");
        for (String line : wrap("Not here yet: " + MISSING + ".", 96).split("\n")) {
            text.append("  ").append(line).append('\n');
        }
        return text.toString();
    }

    private static String usage(Command command) {
        return command.names.get(0) + (command.arguments.isEmpty() ? "" : " " + command.arguments);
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

    private Outcome copyright() {
        session.print("tavin-demo, the example shell of libtavin: Apache License 2.0.\n");
        return Outcome.DONE;
    }

    /** \echo, \qecho and \warn: the words joined by blanks; -n first: no line end. */
    private Outcome echo(Call call) {
        List<String> words = call.words;
        String end = "\n";
        if (!words.isEmpty() && words.get(0).equals("-n")) {
            words = words.subList(1, words.size());
            end = "";
        }
        String text = String.join(" ", words) + end;
        if (call.name.equals("\\echo")) {
            session.output.printStandard(text);
        } else if (call.name.equals("\\qecho")) {
            session.print(text);
        } else {
            session.output.flushStandard();
            System.err.print(text);
            System.err.flush();
        }
        return Outcome.DONE;
    }

    private Outcome unset(Call call) {
        if (call.words.isEmpty()) {
            session.error("\\unset: missing required argument");
            return Outcome.FAILED;
        }
        session.variables.unset(call.words.get(0));
        return Outcome.DONE;
    }

    private Outcome printBuffer(Call call) {
        String pending = call.pending.toString();
        session.print(StatementSplitter.isBlank(pending)
                ? (session.lastStatement.isEmpty() ? "Query buffer is empty.\n"
                        : session.lastStatement + "\n")
                : pending.strip() + "\n");
        return Outcome.DONE;
    }

    private Outcome resetBuffer(Call call) {
        call.pending.setLength(0);
        session.print("Query buffer reset (cleared).\n");
        return Outcome.DONE;
    }

    private interface Setting {
        String set(boolean on);
    }

    /** A switch: on, off, or toggled without an argument; it says what it is now. */
    private Outcome onOff(String command, String argument, boolean now, Setting setting)
            throws IOException {
        Boolean on = argument.isEmpty() ? Boolean.valueOf(!now) : Variables.parseBool(argument);
        if (on == null) {
            session.error("unrecognized value \"" + argument + "\" for \"" + command.substring(1)
                    + "\": Boolean expected");
            return Outcome.FAILED;
        }
        session.info(setting.set(on) + "\n");
        return Outcome.DONE;
    }

    private Outcome expanded(String argument) {
        return pset(argument.isEmpty() ? List.of("expanded") : List.of("expanded", argument), false)
                ? Outcome.DONE
                : Outcome.FAILED;
    }

    private static final List<String> FORMATS = List.of("aligned", "csv", "unaligned", "wrapped");

    /**
     * {@code \\pset [NAME [VALUE]]}, as psql: sets an output option and says what it is now;
     * a switch without VALUE is toggled; no NAME lists them all.
     *
     * @param quiet whether to say nothing (the command line's options)
     * @return false after saying why the option or its value is refused
     */
    boolean pset(List<String> words, boolean quiet) {
        TableWriter.Options layout = session.layout;
        if (words.isEmpty()) {
            for (String name : List.of("border", "csv_fieldsep", "expanded", "fieldsep", "footer",
                    "format", "null", "pager", "recordsep", "tuples_only")) {
                session.print(String.format("%-24s %s%n", name, psetValue(name)));
            }
            return true;
        }
        String name = words.get(0);
        String value = words.size() > 1 ? words.get(1) : null;
        switch (name) {
            case "format": {
                if (value == null) {
                    break;
                }
                String chosen = null;
                for (String format : FORMATS) {
                    if (format.startsWith(value.toLowerCase(java.util.Locale.ROOT))
                            && !value.isEmpty()) {
                        if (chosen != null) {
                            chosen = null;
                            break;
                        }
                        chosen = format;
                    }
                }
                if (chosen == null) {
                    session.error("\\pset: allowed formats are " + String.join(", ", FORMATS));
                    return false;
                }
                layout.format =
                        TableWriter.Format.valueOf(chosen.toUpperCase(java.util.Locale.ROOT));
                break;
            }
            case "null":
                if (value != null) {
                    layout.nullText = value;
                }
                break;
            case "t":
            case "tuples_only":
                name = "tuples_only";
                if (!toggle(value, layout.tuplesOnly, on -> layout.tuplesOnly = on, name)) {
                    return false;
                }
                break;
            case "footer":
                if (!toggle(value, layout.footer, on -> layout.footer = on, name)) {
                    return false;
                }
                break;
            case "x":
            case "expanded":
                name = "expanded";
                if (value == null) {
                    layout.expanded = layout.expanded == TableWriter.Expanded.ON
                            ? TableWriter.Expanded.OFF
                            : TableWriter.Expanded.ON;
                } else if (value.equalsIgnoreCase("auto")) {
                    layout.expanded = TableWriter.Expanded.AUTO;
                } else if (!toggle(value, false, on -> layout.expanded = on
                        ? TableWriter.Expanded.ON : TableWriter.Expanded.OFF, name)) {
                    return false;
                }
                break;
            case "fieldsep":
                if (value != null) {
                    layout.fieldSeparator = value;
                }
                break;
            case "recordsep":
                if (value != null) {
                    layout.recordSeparator = value;
                }
                break;
            case "csv_fieldsep":
                if (value != null) {
                    if (value.length() != 1) {
                        session.error("\\pset: csv_fieldsep must be a single one-byte character");
                        return false;
                    }
                    char c = value.charAt(0);
                    if (c == '"' || c == '\n' || c == '\r') {
                        session.error("\\pset: csv_fieldsep cannot be a double quote, a newline, " +
                                "or a"
                                + " carriage return");
                        return false;
                    }
                    layout.csvSeparator = c;
                }
                break;
            case "border":
                if (value != null && !value.equals("1")) {
                    // The tables here have the one border of psql's default.
                    session.error("\\pset: only border 1 is supported here");
                    return false;
                }
                break;
            case "pager":
                if (!toggle(value, session.paging, on -> session.paging = on, name)) {
                    return false;
                }
                break;
            default:
                session.error("\\pset: unknown option: " + name);
                return false;
        }
        // psql 15 says nothing when tuples_only or footer is given a value (a quirk of its
        // code): on a server the shell's output is psql's, so it says nothing either.
        boolean psqlSilent = session.login != null && value != null
                && (name.equals("tuples_only") || name.equals("footer"));
        if (!quiet && !psqlSilent) {
            session.info(psetSaid(name) + "\n");
        }
        return true;
    }

    private interface Switch {
        void set(boolean on);
    }

    /** A switch of \\pset: VALUE as psql's boolean, or toggled without one. */
    private boolean toggle(String value, boolean now, Switch to, String name) {
        Boolean on = value == null ? Boolean.valueOf(!now) : Variables.parseBool(value);
        if (on == null) {
            session.error("unrecognized value \"" + value + "\" for \"" + name
                    + "\": Boolean expected");
            return false;
        }
        to.set(on);
        return true;
    }

    /** What psql says after \\pset NAME. */
    private String psetSaid(String name) {
        TableWriter.Options layout = session.layout;
        switch (name) {
            case "format":
                return "Output format is "
                        + layout.format.name().toLowerCase(java.util.Locale.ROOT) + ".";
            case "null":
                return "Null display is \"" + layout.nullText + "\".";
            case "tuples_only":
                return layout.tuplesOnly ? "Tuples only is on." : "Tuples only is off.";
            case "footer":
                return layout.footer ? "Default footer is on." : "Default footer is off.";
            case "expanded":
                return layout.expanded == TableWriter.Expanded.AUTO
                        ? "Expanded display is used automatically."
                        : "Expanded display is " + (layout.expanded == TableWriter.Expanded.ON
                                ? "on" : "off") + ".";
            case "fieldsep":
                return "Field separator is \"" + layout.fieldSeparator + "\".";
            case "recordsep":
                return layout.recordSeparator.equals("\n")
                        ? "Record separator is <newline>."
                        : "Record separator is \"" + layout.recordSeparator + "\".";
            case "csv_fieldsep":
                return "Field separator for CSV is \"" + layout.csvSeparator + "\".";
            case "border":
                return "Border style is 1.";
            default:
                return session.paging ? "Pager is used." : "Pager usage is off.";
        }
    }

    /** An option's value as \\pset lists it. */
    private String psetValue(String name) {
        TableWriter.Options layout = session.layout;
        switch (name) {
            case "border":
                return "1";
            case "csv_fieldsep":
                return "'" + layout.csvSeparator + "'";
            case "expanded":
                return layout.expanded.name().toLowerCase(java.util.Locale.ROOT);
            case "fieldsep":
                return "'" + layout.fieldSeparator + "'";
            case "footer":
                return layout.footer ? "on" : "off";
            case "format":
                return layout.format.name().toLowerCase(java.util.Locale.ROOT);
            case "null":
                return "'" + layout.nullText + "'";
            case "pager":
                return session.paging ? "1" : "0";
            case "recordsep":
                return "'" + layout.recordSeparator.replace("\n", "\\n") + "'";
            default:
                return layout.tuplesOnly ? "on" : "off";
        }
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

    /** Whether a command is one of \\if, \\elif, \\else and \\endif, which run in every branch. */
    static boolean isConditional(String name) {
        return name.equals("\\if") || name.equals("\\elif") || name.equals("\\else")
                || name.equals("\\endif");
    }

    /**
     * {@code \\if}, {@code \\elif}, {@code \\else} and {@code \\endif}, with psql's rules: the
     * expression is one of psql's booleans (one that is not is an error and counts as false), an
     * expression in a block that does not run is not looked at, and each file has its own blocks.
     */
    private Outcome conditional(Call call) {
        java.util.ArrayDeque<Script.Branch> branches = session.script.branches;
        Script.Branch top = branches.peek();
        String name = call.name;
        if (!name.equals("\\if") && top == null) {
            session.error(name + ": no matching \\if");
            return Outcome.FAILED;
        }
        boolean afterElse = top == Script.Branch.ELSE_TRUE || top == Script.Branch.ELSE_FALSE;
        switch (name) {
            case "\\if":
                if (!session.script.active()) {
                    branches.push(Script.Branch.IGNORED);
                    return Outcome.DONE;
                }
                branches.push(Script.Branch.FALSE);
                return chooseIf(call);
            case "\\elif":
                if (afterElse) {
                    session.error("\\elif: cannot occur after \\else");
                    return Outcome.FAILED;
                }
                branches.pop();
                if (top != Script.Branch.FALSE) {
                    branches.push(Script.Branch.IGNORED);
                    return Outcome.DONE;
                }
                branches.push(Script.Branch.FALSE);
                return chooseIf(call);
            case "\\else":
                if (afterElse) {
                    session.error("\\else: cannot occur after \\else");
                    return Outcome.FAILED;
                }
                branches.pop();
                branches.push(top == Script.Branch.FALSE ? Script.Branch.ELSE_TRUE
                        : Script.Branch.ELSE_FALSE);
                return Outcome.DONE;
            default:
                branches.pop();
                return Outcome.DONE;
        }
    }

    /** The \\if or \\elif just pushed as FALSE becomes TRUE when its expression is true. */
    private Outcome chooseIf(Call call) {
        if (call.words.isEmpty()) {
            session.error(call.name + ": missing required argument");
            return Outcome.FAILED;
        }
        String expression = String.join(" ", call.words);
        Boolean value = Variables.parseBool(expression);
        if (value == null) {
            session.error("unrecognized value \"" + expression
                    + "\" for \"\\if expression\": Boolean expected");
            return Outcome.FAILED;
        }
        if (value) {
            session.script.branches.pop();
            session.script.branches.push(Script.Branch.TRUE);
        }
        return Outcome.DONE;
    }

    /** {@code \\gset [PREFIX]}: as {@code \\g}, the row going into variables instead of out. */
    private Outcome gset(StringBuilder pending, String prefix) throws IOException {
        session.gsetPrefix = prefix;
        try {
            return go(pending, null, "") ? Outcome.DONE : Outcome.FAILED;
        } finally {
            session.gsetPrefix = null;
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
        return report(session.variables.set(name, String.join("", words.subList(1, words.size()))));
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
                session.watchTitle = String.format(Locale.ROOT,
                        "%ta %<tb %<te %<tT %<tY (every %ss)",
                        java.time.ZonedDateTime.now(), every);
                if (!session.execute(sql) || session.watchStopped) {
                    return Outcome.DONE;
                }
                session.print("\n");
                long until = System.nanoTime() + (long) (seconds * 1e9);
                while (!session.watchStopped && System.nanoTime() < until) {
                    try {
                        Thread.sleep(Math.max(1, Math.min(50,
                                (until - System.nanoTime()) / 1_000_000)));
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
    private boolean include(List<String> words, boolean relative) throws IOException {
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
    private Outcome changeDirectory(List<String> words) throws IOException {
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
    private Outcome setenv(List<String> words) throws IOException {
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
                if (session.script.source == null || session.script.stopsAtError) {
                    return session.loop.standardInput();
                }
                // The data lines are the script's lines too: a later error names its own.
                Script script = session.script;
                return new LineSource() {
                    @Override
                    String next() throws IOException {
                        String line = script.source.next();
                        if (line != null) {
                            script.line++;
                        }
                        return line;
                    }
                };
            }

            @Override
            public LineSource pstdin() {
                return session.script.interactive ? session.loop.typedData()
                        : session.loop.standardInput();
            }

            @Override
            public void info(String text) {
                session.info(text);
            }

            @Override
            public void report(String lines) {
                session.reportError(lines);
            }

            @Override
            public String sqlError(java.sql.SQLException e) {
                return session.login != null
                        ? ServerRun.report(e, session.verbosity(), true, null)
                        : ErrorReport.of(e, false);
            }

            @Override
            public boolean onServer() {
                return session.login != null;
            }

            @Override
            public void fileError(String message) {
                if (session.login != null) {
                    session.error(message);
                } else {
                    session.reportError("ERROR:  " + message + "\n");
                }
            }
        };
    }

    /**
     * {@code \e}, as psql: the statement being typed, or else the last one run, goes to an
     * editor. Text that comes back unchanged runs nothing; otherwise its complete statements
     * run, and what does not end with ';' waits on the next line to be finished.
     */
    private void edit(StringBuilder pending, String named) throws IOException {
        if (!session.onTerminal) {
            session.error("\\e needs a terminal");
            return;
        }
        boolean typed = !StatementSplitter.isBlank(pending.toString());
        String text = typed
                ? pending.toString()
                : (session.lastStatement.isEmpty() ? "" : session.lastStatement + ";\n");
        // \\e FILE, as psql: that file is edited and kept, and what it holds afterwards runs.
        Path file = named.isEmpty()
                ? Files.createTempFile("tavin-", ".sql",
                        PosixFilePermissions.asFileAttribute(
                                PosixFilePermissions.fromString("rw-------")))
                : session.programs.resolve(named);
        try {
            if (named.isEmpty()) {
                Files.writeString(file, text);
            } else {
                text = null;
            }
            String editor = session.programs.editorCommand();
            int status = session.tty.onTerminal(() -> session.programs.edit(editor,
                    file.toString()), "editor");
            if (status != 0) {
                if (status > 0) {
                    session.error("the editor exited with status " + status + "; nothing was run");
                }
                return;
            }
            String edited = Files.exists(file) ? Files.readString(file) : "";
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
            if (named.isEmpty()) {
                Files.deleteIfExists(file);
            }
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
