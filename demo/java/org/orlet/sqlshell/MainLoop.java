// SPDX-License-Identifier: Apache-2.0
package org.orlet.sqlshell;

import java.io.IOError;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.Instant;
import java.util.List;
import org.jline.reader.History;
import org.jline.reader.EndOfFileException;
import org.jline.reader.LineReader;
import org.jline.reader.LineReaderBuilder;
import org.jline.reader.UserInterruptException;
import org.jline.reader.impl.history.DefaultHistory;
import org.jline.terminal.Attributes;
import org.jline.terminal.Terminal;
import org.jline.utils.InfoCmp;

/**
 * Where lines come from and how they are run, as psql's main loop: the prompt with the line
 * editor (or the terminal's own editing on a dumb one), standard input, {@code -c} and {@code
 * -f} in their order, {@code \\i}; statements cut at their ';' and backslash commands passed on.
 */
final class MainLoop {
    private final Session session;

    MainLoop(Session session) {
        this.session = session;
    }

    private static final String PROMPT = "tavin> ";

    private static final String CONTINUATION = "tavin-> ";

    private LineReader lineReader;

    StatementHistory history;

    /** Text for the line editor to start the next line with: what \e left unfinished. */
    String nextBuffer;

    /** A Ctrl-C came while a line was read without the line editor: drop what was pending. */
    private volatile boolean dropped;

    /**
     * {@code -c} and {@code -f} in their order, as psql runs them: a {@code -c} stops at its
     * first error, a file goes on after errors; with {@code ON_ERROR_STOP} an error ends it all,
     * with status 3 in a file and 1 in {@code -c}. The status is the last one's.
     */
    int runActions(List<String[]> actions) {
        int status = 0;
        for (String[] action : actions) {
            try {
                if (action[0].equals("-c")) {
                    Script command = new Script(null, false, true);
                    status = runLines(command, LineSource.of(action[1]));
                } else {
                    status = runFile(action[1], false);
                }
            } catch (Script.Stop stop) {
                if (stop.all) {
                    return finalStatus(action[0].equals("-c") ? 1 : 3);
                }
                status = 1;
            }
            if (session.output.failed() || session.output.standardGone()) {
                return finalStatus(status);
            }
        }
        return finalStatus(status);
    }

    /** Output that failed makes the status 1; standard output whose reader went away, 141. */
    private int finalStatus(int status) {
        String problem = session.output.close();
        if (problem != null) {
            session.error(problem);
        }
        session.output.flushStandard();
        if (session.output.standardGone()) {
            // psql is ended by SIGPIPE there: its caller sees 128 + 13.
            return 141;
        }
        return session.output.failed() ? 1 : status;
    }

    /**
     * Runs a file's lines as if typed: {@code -f}, {@code \i} and {@code \ir}.
     *
     * @return 0, or 1 when the file cannot be read
     */
    int runFile(String name, boolean nested) {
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
                session.error(name + ": " + reason);
                return 1;
            }
        }
        Script file = new Script(name, false, false);
        try {
            runLines(file, lines);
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

    /**
     * The start-up file, {@code $TAVINRC} or else {@code ~/.tavinrc}, run before anything else
     * when it is there, as psql runs its {@code ~/.psqlrc}; {@code -X} leaves it out.
     */
    void startupFile() {
        String named = System.getenv("TAVINRC");
        Path file = named != null && !named.isEmpty()
                ? Path.of(named)
                : Path.of(System.getProperty("user.home"), ".tavinrc");
        if (!Files.isReadable(file)) {
            return;
        }
        try {
            runFile(file.toString(), true);
        } catch (Script.Stop stop) {
            // ON_ERROR_STOP in the start-up file ends the file, not the shell.
        }
    }

    /** The shell's standard input, read as one stream whoever reads it: the script, \copy. */
    private LineSource standardInput;

    LineSource standardInput() {
        if (standardInput == null) {
            standardInput = LineSource.of(System.in);
        }
        return standardInput;
    }

    /** Statements from a pipe or a file: no prompt, no pager, errors reported and passed. */
    int readStandardInput() throws IOException {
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
    private int runLines(Script next, LineSource lines) {
        Script outer = session.script;
        session.script = next;
        session.script.source = lines;
        StringBuilder pending = new StringBuilder();
        try {
            for (String line = lines.next(); line != null; line = lines.next()) {
                session.script.line++;
                if (!handleLine(line, pending) || session.output.standardGone()
                        || session.output.failed() && !session.script.interactive) {
                    return session.script.failed ? 1 : 0;
                }
            }
            if (!session.script.branches.isEmpty() && !session.script.stopsAtError) {
                // As psql: a file's blocks end in the file. A -c string's do not count.
                session.error("reached EOF without finding closing \\endif(s)");
                session.failed();
            }
            if (session.script.active() && !StatementSplitter.isBlank(pending.toString())) {
                remember(pending.toString());
                session.execute(pending.toString().strip());
            }
            return session.script.failed ? 1 : 0;
        } catch (IOException e) {
            session.error(e.getMessage());
            return 1;
        } finally {
            session.script = outer;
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
        session.tty.terminal.handle(Terminal.Signal.INT, signal -> {
            if (session.running == null && !session.tty.lent) {
                dropped = true;
                System.out.print("\n" + PROMPT);
                System.out.flush();
            } else {
                session.tty.cancelRunning();
            }
        });
        while (true) {
            session.print(pending.length() == 0 ? PROMPT : CONTINUATION);
            String line = in.next();
            if (line == null) {
                session.print("\n");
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

    /**
     * A password typed at the prompt, never shown and kept out of the history: through the
     * line editor while it owns the terminal (it reads what is typed, also between lines),
     * else through the console.
     *
     * @return the characters, or null after Ctrl-C, Ctrl-D or without a terminal
     */
    char[] secret(String prompt) {
        if (lineReader == null) {
            java.io.Console console = System.console();
            return console == null ? null : console.readPassword("%s", prompt);
        }
        Object kept = lineReader.getVariable(LineReader.DISABLE_HISTORY);
        lineReader.setVariable(LineReader.DISABLE_HISTORY, true);
        try {
            return lineReader.readLine(prompt, '\0').toCharArray();
        } catch (UserInterruptException | EndOfFileException e) {
            return null;
        } finally {
            lineReader.setVariable(LineReader.DISABLE_HISTORY, kept);
        }
    }

    int interactive() throws IOException {
        if (session.tty.dumb()) {
            return plainInteractive();
        }
        history = new StatementHistory();
        lineReader = withHistory(LineReaderBuilder.builder()
                .terminal(session.tty.terminal)
                .appName("tavin")
                .history(history).completer(new Completion(() -> session.db, session.variables,
                        session.programs::resolve)).parser(Completion.parser()))
                .build();
        // Backslashes and '!' are the shell's commands and SQL's text, not the editor's escapes.
        lineReader.setOpt(LineReader.Option.DISABLE_EVENT_EXPANSION);
        lineReader.unsetOpt(LineReader.Option.HISTORY_IGNORE_SPACE);
        lineReader.setVariable(LineReader.SECONDARY_PROMPT_PATTERN, CONTINUATION);
        // The line editor's mode, kept between lines too: typing ahead while a statement runs is
        // neither echoed by the terminal nor mixed into the output, and reaches the next line.
        session.tty.shellMode = session.tty.terminal.enterRawMode();
        session.tty.shellMode = session.tty.terminal.getAttributes();
        session.tty.shellMode.setControlChar(Attributes.ControlChar.VQUIT, 0);
        session.tty.terminal.setAttributes(session.tty.shellMode);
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
                session.error("the terminal failed: " + e.getMessage());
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
        session.output.flushStandard();
        if (session.tty.terminal.puts(InfoCmp.Capability.cursor_up)) {
            session.tty.terminal.puts(InfoCmp.Capability.carriage_return);
            session.tty.terminal.puts(InfoCmp.Capability.clr_eol);
        }
        session.tty.terminal.writer().print(prompt + (typed == null ? "" : typed) + "^C\n");
        session.tty.terminal.flush();
    }

    /** The history keeps whole statements, as the shell adds them, not the lines typed. */
    final class StatementHistory extends DefaultHistory {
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

    void remember(String text) {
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
        if (!session.script.active()) {
            // A branch that does not run: its lines are read for \\if and its kin, and dropped.
            int at = StatementSplitter.commandStart(pending.toString(), line);
            String command = at < 0 ? "" : line.substring(at).strip();
            String name = command.split("\\s", 2)[0];
            if (Commands.isConditional(name)
                    && session.commands.backslashCommand(command,
                            pending) == Commands.Outcome.FAILED) {
                session.failed();
            }
            return true;
        }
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
                session.execute(statement);
                if (session.output.standardGone()) {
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
        Commands.Outcome outcome;
        try {
            outcome = session.commands.backslashCommand(command, pending);
        } catch (IOException e) {
            session.error(e.getMessage());
            outcome = Commands.Outcome.FAILED;
        }
        if (outcome == Commands.Outcome.FAILED) {
            session.failed();
        }
        return outcome != Commands.Outcome.QUIT;
    }

    /**
     * A line typed at the prompt: a script that {@code ON_ERROR_STOP} ended, or output that
     * failed, is reported and the session goes on.
     */
    private boolean typed(String line, StringBuilder pending) throws IOException {
        session.script.line++;
        try {
            return handleLine(line, pending);
        } catch (Script.Stop stop) {
            return true;
        } finally {
            session.output.clearFailed();
        }
    }

    /** Rows typed at the terminal for \\copy from stdin, as psql asks for them. */
    LineSource typedData() {
        session.print("Enter data to be copied followed by a newline.\n"
                + "End with a backslash and a period on a line by itself, or an EOF signal.\n");
        session.output.flushStandard();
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
}
