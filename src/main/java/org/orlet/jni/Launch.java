// SPDX-License-Identifier: Apache-2.0
package org.orlet.jni;

import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.Objects;

/**
 * How to start a program, in the manner of {@link ProcessBuilder}: the command, the directory it
 * starts in, its environment, whether its standard input is a pipe, and whether it takes over the
 * terminal. {@link NativeShell#start} starts it, {@link NativeShell#run} starts it and waits for
 * it; {@link NativeShell#exec}, {@link NativeShell#popen}, {@link NativeShell#runInForeground} and
 * {@link NativeShell#popenInForeground} are short forms of the common ones.
 *
 * <pre>{@code
 * Launch git = new Launch("/usr/bin/git", "status", "--short").directory(repository);
 * git.environment().put("GIT_PAGER", "cat");
 * git.environment().remove("GIT_DIR");
 * int code = NativeShell.run(git);
 * }</pre>
 *
 * <p>The command's first element is the program's path: {@code PATH} is not searched, and no shell
 * interprets the command; the program receives every element, the path included, as its argument
 * list. A relative path is taken in the directory the program starts in, as {@code execve} takes
 * it, a name without a slash too. A file the system cannot execute (neither a script that starts
 * with {@code #!} nor a binary format it knows, those registered with binfmt_misc included) fails
 * to start with "Exec format error", where {@link ProcessBuilder} would have {@code /bin/sh} run
 * it. Both hold with and without the native library: without it, ProcessBuilder is given the name
 * as {@code ./name}, which is then the program's first argument, and the file is looked at before
 * the start.
 *
 * <p>By default the program starts in this JVM's working directory, with this JVM's environment as
 * the system has it at the start, its standard input, output and error this process's own, and
 * this JVM keeps its handling of SIGINT and SIGQUIT.
 *
 * <p>A description is read when a program is started from it, and later changes reach only the
 * programs started after them: one description can start many programs. Like {@link
 * ProcessBuilder}, it is not safe for use by several threads without synchronisation.
 *
 * <p>Everything a program receives as bytes (arguments, directory, environment) is encoded as
 * {@link ProcessBuilder} encodes a program's arguments: in the charset the JDK took from the locale
 * at its start ({@code sun.jnu.encoding}), with unmappable characters replaced.
 */
public final class Launch {
    private final List<String> command;
    private Path directory;
    /** Null while the program is to get this JVM's environment. */
    private Map<String, String> environment;
    private boolean piped;
    private boolean foreground;
    private boolean processGroup;
    private boolean session;
    /** 0 while the program is not to run on a pseudo-terminal of its own. */
    private int terminalColumns;
    private int terminalRows;
    /** Null for the kernel's default mode of a new terminal. */
    private NativeTerminal.Mode terminalMode;

    /**
     * Describes a program to start with the default settings.
     *
     * @param command the program's path, then its arguments; copied, checked when a program is
     *     started
     * @throws NullPointerException when {@code command} is null
     */
    public Launch(String... command) {
        this(Arrays.asList(Objects.requireNonNull(command, "command")));
    }

    /**
     * Describes a program to start with the default settings.
     *
     * @param command the program's path, then its arguments; copied, checked when a program is
     *     started
     * @throws NullPointerException when {@code command} is null
     */
    public Launch(List<String> command) {
        this.command = new ArrayList<>(Objects.requireNonNull(command, "command"));
    }

    /**
     * Returns the command, the program's path first: a list the caller may change, as {@link
     * ProcessBuilder#command()} is.
     *
     * @return the command
     */
    public List<String> command() {
        return command;
    }

    /**
     * Sets the directory the program starts in.
     *
     * @param directory the directory, relative ones to this JVM's working directory; null for this
     *     JVM's working directory
     * @return this description
     */
    public Launch directory(Path directory) {
        this.directory = directory;
        return this;
    }

    /**
     * Returns the directory the program starts in.
     *
     * @return the directory, or null for this JVM's working directory
     */
    public Path directory() {
        return directory;
    }

    /**
     * Returns the program's environment as a map to edit, as {@link ProcessBuilder#environment()}
     * does: on the first call a copy of this JVM's ({@link System#getenv()}), from then on the same
     * map. Until this is called the program gets this JVM's environment itself; once it has been
     * called, exactly the map's entries ({@code clear()} gives an empty environment).
     *
     * <p>A name must be non-empty and hold no {@code '='}; neither names nor values may be null or
     * hold the NUL character. The map accepts anything; a program is refused at its start, with
     * {@link IllegalArgumentException} or {@link NullPointerException}, while an entry breaks this.
     *
     * @return the environment, to edit
     */
    public Map<String, String> environment() {
        if (environment == null) {
            environment = new LinkedHashMap<>(System.getenv());
        }
        return environment;
    }

    /**
     * Gives the program this JVM's environment again, forgetting the map of {@link
     * #environment()}.
     *
     * @return this description
     */
    public Launch inheritEnvironment() {
        environment = null;
        return this;
    }

    /**
     * Sets whether the program's standard input is a new pipe, fed through {@link
     * NativeShell#getOutputStream()}, or this process's standard input.
     *
     * @param piped true for a pipe
     * @return this description
     */
    public Launch piped(boolean piped) {
        this.piped = piped;
        return this;
    }

    /**
     * Tells whether the program's standard input is a new pipe.
     *
     * @return true for a pipe
     */
    public boolean piped() {
        return piped;
    }

    /**
     * Sets whether the program takes over the terminal while it runs: until it is collected,
     * SIGINT and SIGQUIT (Ctrl-C and Ctrl-\ at the terminal) reach the program and neither end nor
     * dump this JVM, as {@link NativeShell#runInForeground} describes. A signal this JVM ignores
     * stays ignored, and reaches the program ignored. A program that also leads a {@link
     * #processGroup(boolean) group of its own} gets this JVM's terminal for its group, as a job
     * of a job-control shell does ({@code tcsetpgrp}): the terminal's Ctrl-C, Ctrl-\ and Ctrl-Z
     * reach that group alone (Ctrl-Z stops the program, and this JVM goes on), and the terminal
     * comes back to this JVM's group when the program is collected, or when {@link
     * NativeShell#close()} returns or throws. Without a terminal the program runs in its group all
     * the same. Without the native library this setting does nothing: the signals reach this JVM
     * as well.
     *
     * @param foreground true for a program that takes over the terminal
     * @return this description
     */
    public Launch foreground(boolean foreground) {
        this.foreground = foreground;
        return this;
    }

    /**
     * Tells whether the program takes over the terminal while it runs.
     *
     * @return true for a program that takes over the terminal
     */
    public boolean foreground() {
        return foreground;
    }

    /**
     * Sets whether the program leads a new process group of its own, whose id is its process id:
     * {@link NativeShell#signalGroup} then reaches it and every program it starts (a shell's
     * jobs), and none of this JVM's. A program in a group of its own that shares this JVM's
     * terminal is a background job there (reading the terminal stops it with SIGTTIN) unless it
     * also runs in the {@link #foreground(boolean) foreground}, which then gives its group the
     * terminal. A program on a {@link #pseudoTerminal pseudo-terminal} or in a {@link
     * #session(boolean) session} of its own leads a group of its own anyway. Needs the native
     * library: without it the start throws {@link NativeShellException} ("a new process group
     * needs the native library").
     *
     * @param processGroup true for a group of its own
     * @return this description
     */
    public Launch processGroup(boolean processGroup) {
        this.processGroup = processGroup;
        return this;
    }

    /**
     * Tells whether the program leads a new process group of its own, as {@link
     * #processGroup(boolean)} set it.
     *
     * @return true for a group of its own
     */
    public boolean processGroup() {
        return processGroup;
    }

    /**
     * Sets whether the program leads a new session of its own, and so a new process group: it has
     * no controlling terminal, and no signal of this JVM's terminal (Ctrl-C, a hang-up) reaches
     * it, as a daemon started with {@code setsid}. A program on a {@link #pseudoTerminal
     * pseudo-terminal} has a session of its own anyway, with that terminal as its controlling
     * one. Not in the {@link #foreground(boolean) foreground}, which needs this JVM's terminal:
     * the start refuses both. Needs the native library: without it the start throws {@link
     * NativeShellException} ("a new session needs the native library").
     *
     * @param session true for a session of its own
     * @return this description
     */
    public Launch session(boolean session) {
        this.session = session;
        return this;
    }

    /**
     * Tells whether the program leads a new session of its own, as {@link #session(boolean)} set
     * it.
     *
     * @return true for a session of its own
     */
    public boolean session() {
        return session;
    }

    /**
     * Starts the program on a new pseudo-terminal of its own, {@code columns} by {@code rows}, in
     * the kernel's default mode for a new terminal (cooked, echo): the program believes it runs on
     * a terminal, and {@link NativeShell#getInputStream()} reads what it writes there, {@link
     * NativeShell#getOutputStream()} types into it, {@link NativeShell#resize} resizes it. The
     * program leads a session of its own whose controlling terminal this one is, on its
     * descriptors 0, 1 and 2, and gets nothing else of this JVM, as every program started here.
     * Such a program can be neither {@link #piped(boolean) piped} nor in the {@link
     * #foreground(boolean) foreground} (the terminal is its input, and it is not this JVM's
     * terminal): the start refuses either. Needs the native library: without it the start throws
     * {@link NativeShellException} ("a pseudo-terminal needs the native library").
     *
     * @param columns the terminal's width, 1 to 65535
     * @param rows the terminal's height, 1 to 65535
     * @return this description
     * @throws IllegalArgumentException when a side is not in 1 to 65535
     */
    public Launch pseudoTerminal(int columns, int rows) {
        return pseudoTerminal(columns, rows, null);
    }

    /**
     * As {@link #pseudoTerminal(int, int)}, the terminal in {@code mode} from the start (raw, say,
     * or without echo), as {@link NativeTerminal#setMode} would set it before the program runs.
     *
     * @param columns the terminal's width, 1 to 65535
     * @param rows the terminal's height, 1 to 65535
     * @param mode the terminal's mode, as {@link NativeTerminal#mode()} gives one or changed; null
     *     for the kernel's default
     * @return this description
     * @throws IllegalArgumentException when a side is not in 1 to 65535
     */
    public Launch pseudoTerminal(int columns, int rows, NativeTerminal.Mode mode) {
        checkTerminalSize(columns, rows);
        terminalColumns = columns;
        terminalRows = rows;
        terminalMode = mode;
        return this;
    }

    /**
     * Starts the program on this process's standard streams again, not on a pseudo-terminal.
     *
     * @return this description
     */
    public Launch noPseudoTerminal() {
        terminalColumns = 0;
        terminalRows = 0;
        terminalMode = null;
        return this;
    }

    /**
     * Tells whether the program starts on a pseudo-terminal of its own.
     *
     * @return true when it does
     */
    public boolean pseudoTerminal() {
        return terminalColumns > 0;
    }

    /** The largest side a terminal's size can have: the kernel keeps each in 16 bits. */
    private static final int MAX_SIDE = 65535;

    /** Refuses a terminal size the kernel cannot hold, at a start as at a resize. */
    static void checkTerminalSize(int columns, int rows) {
        if (columns < 1 || rows < 1 || columns > MAX_SIDE || rows > MAX_SIDE) {
            throw new IllegalArgumentException(
                    "a terminal of " + columns + " by " + rows + ": each side is 1 to " + MAX_SIDE);
        }
    }

    /**
     * Describes the settings, for logs.
     *
     * @return the command and every setting that is not the default
     */
    @Override
    public String toString() {
        StringBuilder text = new StringBuilder("Launch").append(command);
        if (directory != null) {
            text.append(" in ").append(directory);
        }
        if (environment != null) {
            text.append(" with ").append(environment.size()).append(" variables");
        }
        text.append(piped ? ", piped" : "").append(foreground ? ", foreground" : "");
        text.append(processGroup ? ", process group" : "").append(session ? ", session" : "");
        if (pseudoTerminal()) {
            text.append(", pseudo-terminal ").append(terminalColumns);
            text.append('x').append(terminalRows);
        }
        return text.toString();
    }

    /** The checked, fixed copy a launcher works from: nothing the caller does later reaches it. */
    Plan plan() {
        return new Plan(this);
    }

    /** A description checked and copied at a program's start. */
    static final class Plan {
        final String[] command;
        final Path directory;
        /** Null for this JVM's environment. */
        final Map<String, String> environment;
        final boolean piped;
        final boolean foreground;
        final boolean processGroup;
        final boolean session;
        /** 0 for no pseudo-terminal. */
        final int terminalColumns;
        final int terminalRows;
        /** Null for the kernel's default. */
        final NativeTerminal.Mode terminalMode;

        private Plan(Launch launch) {
            this(
                    checkedCommand(launch.command.toArray(new String[0])),
                    launch.directory,
                    launch.environment == null ? null : checked(launch.environment),
                    launch.piped,
                    launch.foreground,
                    launch.processGroup,
                    launch.session,
                    launch.terminalColumns,
                    launch.terminalRows,
                    launch.terminalMode);
            if (terminalColumns > 0 && (piped || foreground)) {
                throw new IllegalArgumentException(
                        "a program on a pseudo-terminal can be neither piped nor in the"
                                + " foreground: the terminal is its input, and not this JVM's");
            }
            if (session && foreground) {
                throw new IllegalArgumentException(
                        "a program in a session of its own cannot be in the foreground: it has"
                                + " no terminal to take");
            }
        }

        private Plan(
                String[] command,
                Path directory,
                Map<String, String> environment,
                boolean piped,
                boolean foreground,
                boolean processGroup,
                boolean session,
                int terminalColumns,
                int terminalRows,
                NativeTerminal.Mode terminalMode) {
            this.command = command;
            this.directory = directory;
            this.environment = environment;
            this.piped = piped;
            this.foreground = foreground;
            this.processGroup = processGroup;
            this.session = session;
            this.terminalColumns = terminalColumns;
            this.terminalRows = terminalRows;
            this.terminalMode = terminalMode;
        }

        /** Whether the program starts on a pseudo-terminal of its own. */
        boolean onTerminal() {
            return terminalColumns > 0;
        }

        /** Whether the program leads a process group of its own, asked for or not. */
        boolean leadsGroup() {
            return processGroup || session || onTerminal();
        }

        /*
         * The plan of what the short forms of NativeShell describe (a command, the JVM's
         * directory and environment), made without the description: one copy of the command
         * where going through a Launch makes three. The short forms are what a shell calls in a
         * loop, and beside the launch of the baseline that work showed in the launching thread's
         * time (bench/launch, LaunchCompare).
         */
        static Plan ofCommand(String[] command, boolean piped, boolean foreground) {
            return new Plan(
                    checkedCommand(Objects.requireNonNull(command, "command").clone()),
                    null,
                    null,
                    piped,
                    foreground,
                    false,
                    false,
                    0,
                    0,
                    null);
        }

        /*
         * The native launch treats an empty or holed block as a broken invariant and ends the
         * process, so it must never see one; and a NUL inside a string would end it early there.
         * An empty path names no file, and the child would only report that.
         * The array checked is the plan's own copy: nothing the caller does later can reach it.
         */
        private static String[] checkedCommand(String[] command) {
            if (command.length == 0) {
                throw new IllegalArgumentException("empty command: the program's path comes first");
            }
            for (int i = 0; i < command.length; i++) {
                if (command[i] == null) {
                    throw new NullPointerException("command[" + i + "] is null");
                }
                if (command[i].indexOf('\0') >= 0) {
                    throw nulIn("command[" + i + "]");
                }
            }
            if (command[0].isEmpty()) {
                throw new IllegalArgumentException("empty program path");
            }
            return command;
        }

        private static Map<String, String> checked(Map<String, String> given) {
            Map<String, String> copy = new LinkedHashMap<>(given);
            for (Map.Entry<String, String> entry : copy.entrySet()) {
                String name = Objects.requireNonNull(entry.getKey(), "a variable's name is null");
                String value = entry.getValue();
                if (value == null) {
                    throw new NullPointerException("the value of variable " + name + " is null");
                }
                if (name.isEmpty() || name.indexOf('=') >= 0) {
                    throw new IllegalArgumentException(
                            "invalid environment variable name: \"" + name + "\"");
                }
                if (name.indexOf('\0') >= 0) {
                    throw nulIn("variable name " + name);
                }
                if (value.indexOf('\0') >= 0) {
                    throw nulIn("the value of variable " + name);
                }
            }
            return copy;
        }

        /* The text is built only for a refusal: a start checks every string it is given. */
        private static IllegalArgumentException nulIn(String what) {
            return new IllegalArgumentException("invalid null character in " + what);
        }

        /*
         * The same program for the JDK's launch. A new setting comes here, into the native
         * launch's options (NativeLauncher, the launch entry) and into the child, and nowhere else.
         */
        ProcessBuilder processBuilder() {
            String[] given = command;
            if (command[0].indexOf('/') < 0) {
                // The JDK searches PATH for a name without a slash; the library's launch takes
                // it, as execve does, in the directory the program starts in.
                given = command.clone();
                given[0] = "./" + command[0];
            }
            ProcessBuilder builder = new ProcessBuilder(given).inheritIO();
            if (piped) {
                builder.redirectInput(ProcessBuilder.Redirect.PIPE);
            }
            if (directory != null) {
                builder.directory(directory.toFile());
            }
            if (environment != null) {
                builder.environment().clear();
                builder.environment().putAll(environment);
            }
            return builder;
        }

        /** The program's path, as failures name it. */
        String program() {
            return command[0];
        }
    }
}
