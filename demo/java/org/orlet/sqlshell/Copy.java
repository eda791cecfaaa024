// SPDX-License-Identifier: Apache-2.0
package org.orlet.sqlshell;

import java.io.BufferedWriter;
import java.io.IOException;
import java.io.OutputStreamWriter;
import java.io.Writer;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.sql.Connection;
import java.sql.PreparedStatement;
import java.sql.ResultSet;
import java.sql.ResultSetMetaData;
import java.sql.SQLException;
import java.sql.Savepoint;
import java.sql.Statement;
import java.util.ArrayList;
import java.util.List;
import java.util.Locale;

/**
 * {@code \copy}, as psql has it: rows between a table (or a query, for {@code to}) and a file,
 * standard input or output, in PostgreSQL's text format (the default: tab-separated, {@code \N}
 * for NULL, backslash escapes) or in CSV, with COPY's options in either spelling ({@code with
 * (format csv, delimiter ';', null 'NULL', header)} or {@code csv header delimiter ';'}).
 *
 * <p>A load is all or nothing: a line with too few or too many fields, or a value the column
 * does not take, stores none of the rows, and the error names the line, as PostgreSQL's does.
 */
final class Copy {
    /** What a copy reads from and writes to, given by the shell. */
    interface Context {
        Connection db();

        ShellOutput output();

        /** A file name as {@code \cd} has it: a relative one in the shell's directory. */
        Path resolve(String name);

        /** {@code stdin}: the lines that follow in the script, or the shell's input. */
        LineSource stdin();

        /** {@code pstdin}: the shell's standard input, whatever the script is. */
        LineSource pstdin();

        /** An error's lines ({@code ERROR:  ...}, {@code CONTEXT:  ...}), each ended. */
        void report(String lines);

        /** A message that {@code -q} leaves out: {@code COPY n}. */
        void info(String text);

        /** The database's error, in the words of the database's own client. */
        String sqlError(SQLException e);

        /** One of the shell's own errors, a file that cannot be read or written. */
        void fileError(String message);

        /** The database is a PostgreSQL server, whose own COPY moves the rows. */
        boolean onServer();
    }

    /** The parts of a {@code \copy} command line. */
    static final class Command {
        /** The table, as typed, or null for a query. */
        String table;
        /** The column list, as typed inside its parentheses, or null. */
        String columns;
        /** The query, without its parentheses, or null for a table. */
        String query;
        boolean from;
        /** A file name, or null for one of the standard streams. */
        String file;
        /** {@code stdin}, {@code stdout}, {@code pstdin} or {@code pstdout}, or null. */
        String stream;
        boolean csv;
        boolean header;
        char delimiter;
        String nullText;
        char quote = '"';
        char escape = '"';
    }

    private Copy() {}

    /** Thrown for a command line that cannot be read; the message is psql's. */
    static final class Refused extends Exception {
        private static final long serialVersionUID = 1L;

        Refused(String message) {
            super(message, null, false, false);
        }
    }

    /**
     * Runs the command and says {@code COPY n}, except where the rows themselves went to
     * standard output; a problem is reported through the context.
     *
     * @return whether the copy was made
     */
    static boolean run(Context context, String line) {
        Command command;
        try {
            command = parse(line);
        } catch (Refused e) {
            context.report(e.getMessage() + "\n");
            return false;
        }
        try {
            long count = context.onServer() ? ServerCopy.run(context, command)
                    : command.from ? load(context, command) : unload(context, command);
            if (command.from || command.file != null) {
                context.info("COPY " + count + "\n");
            }
            return true;
        } catch (Failed e) {
            context.report(e.getMessage());
        } catch (SQLException e) {
            context.report(context.sqlError(e));
        } catch (IOException e) {
            context.fileError((command.file == null ? command.stream : command.file) + ": "
                    + (e instanceof java.nio.file.NoSuchFileException
                            ? "No such file or directory"
                            : e.getMessage()));
        }
        return false;
    }

    /** A failure with its lines ready, as PostgreSQL words them. */
    static final class Failed extends Exception {
        private static final long serialVersionUID = 1L;

        Failed(String lines) {
            super(lines, null, false, false);
        }
    }

    /** Reads {@code source (cols) from|to target [options]}, as psql's own parser does. */
    static Command parse(String line) throws Refused {
        Words words = new Words(line.strip());
        Command command = new Command();
        String first = words.peek();
        if (first == null) {
            throw new Refused("\\copy: arguments required");
        }
        if (first.equalsIgnoreCase("binary")) {
            throw new Refused("\\copy: the binary format is not supported");
        }
        if (first.equals("(")) {
            command.query = words.parenthesized();
        } else {
            command.table = words.name();
            if ("(".equals(words.peek())) {
                command.columns = words.parenthesized();
            }
        }
        String direction = words.next();
        if (direction == null) {
            throw new Refused("\\copy: parse error at end of line");
        }
        direction = direction.toLowerCase(Locale.ROOT);
        if (!direction.equals("from") && !direction.equals("to")) {
            throw new Refused("\\copy: parse error at \"" + direction + "\"");
        }
        command.from = direction.equals("from");
        if (command.from && command.query != null) {
            throw new Refused("\\copy: a query's rows go to a file, not from one");
        }
        boolean quoted = "'".equals(words.peekQuote());
        String target = words.next();
        if (target == null) {
            throw new Refused("\\copy: parse error at end of line");
        }
        String lower = target.toLowerCase(Locale.ROOT);
        if (!quoted && lower.equals("program")) {
            throw new Refused("\\copy: program is not supported; use \\o |COMMAND or \\! instead");
        }
        if (!quoted && (lower.equals("stdin") || lower.equals("pstdin") || lower.equals("stdout")
                || lower.equals("pstdout"))) {
            if (lower.endsWith("in") != command.from) {
                throw new Refused("\\copy: parse error at \"" + target + "\"");
            }
            command.stream = lower;
        } else {
            command.file = target.equals("~") || target.startsWith("~/")
                    ? System.getProperty("user.home") + target.substring(1)
                    : target;
        }
        options(words, command);
        return command;
    }

    /** COPY's options, in the parenthesized form or psql's older words. */
    private static void options(Words words, Command command) throws Refused {
        String delimiter = null;
        String quote = null;
        String escape = null;
        if ("with".equalsIgnoreCase(words.peek())) {
            words.next();
        }
        if ("(".equals(words.peek())) {
            words.next();
            while (true) {
                String name = words.next();
                if (name == null) {
                    throw new Refused("\\copy: parse error at end of line");
                }
                String value = null;
                String after = words.peek();
                if (after != null && !after.equals(",") && !after.equals(")")) {
                    value = words.next();
                }
                switch (name.toLowerCase(Locale.ROOT)) {
                    case "format":
                        command.csv = format(value);
                        break;
                    case "header":
                        command.header = value == null || Variables.isTrue(value);
                        break;
                    case "delimiter":
                        delimiter = value;
                        break;
                    case "null":
                        command.nullText = value;
                        break;
                    case "quote":
                        quote = value;
                        break;
                    case "escape":
                        escape = value;
                        break;
                    case "encoding":
                        encoding(value);
                        break;
                    default:
                        throw new Refused("ERROR:  option \"" + name + "\" not recognized");
                }
                String end = words.next();
                if (")".equals(end)) {
                    break;
                }
                if (!",".equals(end)) {
                    throw new Refused("\\copy: parse error at " + (end == null ? "end of line"
                            : "\"" + end + "\""));
                }
            }
        } else {
            for (String word = words.next(); word != null; word = words.next()) {
                switch (word.toLowerCase(Locale.ROOT)) {
                    case "csv":
                        command.csv = true;
                        break;
                    case "text":
                        command.csv = false;
                        break;
                    case "binary":
                        format("binary");
                        break;
                    case "header":
                        command.header = true;
                        break;
                    case "delimiter":
                        delimiter = value(words);
                        break;
                    case "null":
                        command.nullText = value(words);
                        break;
                    case "quote":
                        quote = value(words);
                        break;
                    case "escape":
                        escape = value(words);
                        break;
                    case "encoding":
                        encoding(value(words));
                        break;
                    default:
                        throw new Refused("\\copy: parse error at \"" + word + "\"");
                }
            }
        }
        if (words.peek() != null) {
            throw new Refused("\\copy: parse error at \"" + words.peek() + "\"");
        }
        command.delimiter = oneChar("delimiter", delimiter, command.csv ? ',' : '\t');
        if (command.nullText == null) {
            command.nullText = command.csv ? "" : "\\N";
        }
        if (!command.csv && (quote != null || escape != null)) {
            throw new Refused("ERROR:  COPY " + (quote != null ? "quote" : "escape")
                    + " available only in CSV mode");
        }
        command.quote = oneChar("quote", quote, '"');
        command.escape = oneChar("escape", escape, command.quote);
        if (command.delimiter == '\n' || command.delimiter == '\r' || !command.csv
                && command.delimiter == '\\') {
            throw new Refused("ERROR:  COPY delimiter cannot be newline, carriage return or " +
                    "backslash");
        }
    }

    private static String value(Words words) throws Refused {
        if ("as".equalsIgnoreCase(words.peek())) {
            words.next();
        }
        String value = words.next();
        if (value == null) {
            throw new Refused("\\copy: parse error at end of line");
        }
        return value;
    }

    private static boolean format(String value) throws Refused {
        String format = value == null ? "" : value.toLowerCase(Locale.ROOT);
        switch (format) {
            case "csv":
                return true;
            case "text":
                return false;
            case "binary":
                throw new Refused("\\copy: the binary format is not supported");
            default:
                throw new Refused("ERROR:  COPY format \"" + value + "\" not recognized");
        }
    }

    private static void encoding(String value) throws Refused {
        String name = value == null ? "" : value.toUpperCase(Locale.ROOT).replace("-", "");
        if (!name.equals("UTF8")) {
            throw new Refused("\\copy: only the encoding UTF8 is supported, not \"" + value + "\"");
        }
    }

    private static char oneChar(String what, String value, char otherwise) throws Refused {
        if (value == null) {
            return otherwise;
        }
        if (value.length() != 1) {
            throw new Refused("ERROR:  COPY " + what + " must be a single one-byte character");
        }
        return value.charAt(0);
    }

    /** The words of a {@code \copy} line: names, quoted strings, parentheses and commas. */
    private static final class Words {
        private final String text;
        private int at;

        Words(String text) {
            this.text = text;
        }

        private void blanks() {
            while (at < text.length() && Character.isWhitespace(text.charAt(at))) {
                at++;
            }
        }

        /** The quote the next word starts with, or null. */
        String peekQuote() {
            blanks();
            return at < text.length() && (text.charAt(at) == '\'' || text.charAt(at) == '"')
                    ? String.valueOf(text.charAt(at))
                    : null;
        }

        String peek() {
            int saved = at;
            try {
                return next();
            } catch (Refused e) {
                return null;
            } finally {
                at = saved;
            }
        }

        /** The next word; a quoted string without its quotes ('' is one quote). */
        String next() throws Refused {
            blanks();
            if (at >= text.length()) {
                return null;
            }
            char c = text.charAt(at);
            if (c == '(' || c == ')' || c == ',') {
                at++;
                return String.valueOf(c);
            }
            if (c == '\'') {
                StringBuilder word = new StringBuilder();
                at++;
                while (true) {
                    if (at >= text.length()) {
                        throw new Refused("\\copy: unterminated quoted string");
                    }
                    char d = text.charAt(at++);
                    if (d == '\'') {
                        if (at < text.length() && text.charAt(at) == '\'') {
                            word.append('\'');
                            at++;
                        } else {
                            return word.toString();
                        }
                    } else {
                        word.append(d);
                    }
                }
            }
            int start = at;
            while (at < text.length() && !Character.isWhitespace(text.charAt(at))
                    && "(),".indexOf(text.charAt(at)) < 0) {
                at++;
            }
            return text.substring(start, at);
        }

        /** A table's name as typed: words, dots and quoted names ({@code "My Table"}). */
        String name() throws Refused {
            blanks();
            int start = at;
            while (at < text.length()) {
                char c = text.charAt(at);
                if (c == '"') {
                    int close = text.indexOf('"', at + 1);
                    while (close >= 0 && close + 1 < text.length() && text.charAt(close
                            + 1) == '"') {
                        close = text.indexOf('"', close + 2);
                    }
                    if (close < 0) {
                        throw new Refused("\\copy: unterminated quoted identifier");
                    }
                    at = close + 1;
                } else if (Character.isWhitespace(c) || c == '(') {
                    break;
                } else {
                    at++;
                }
            }
            return text.substring(start, at);
        }

        /**
         * What is between a '(' and its ')': quotes, quoted names and comments are passed over,
         * so that a {@code to} or a ')' inside a query's string does not end it.
         */
        String parenthesized() throws Refused {
            blanks();
            int open = at;
            int depth = 0;
            char quote = 0;
            for (; at < text.length(); at++) {
                char c = text.charAt(at);
                if (quote != 0) {
                    if (c == quote) {
                        quote = 0;
                    }
                } else if (c == '\'' || c == '"') {
                    quote = c;
                } else if (c == '(') {
                    depth++;
                } else if (c == ')' && --depth == 0) {
                    at++;
                    return text.substring(open + 1, at - 1);
                }
            }
            throw new Refused("\\copy: parse error at end of line");
        }
    }

    // Unloading.

    private static long unload(Context context, Command command) throws SQLException, IOException {
        String query = command.query != null
                ? command.query
                : "SELECT " + (command.columns == null ? "*" : command.columns) + " FROM "
                        + command.table;
        Writer out;
        boolean own = command.file != null;
        if (own) {
            out = new BufferedWriter(new OutputStreamWriter(
                    Files.newOutputStream(context.resolve(command.file)), StandardCharsets.UTF_8),
                            1 << 16);
        } else {
            out = command.stream.equals("pstdout") ? context.output().standard()
                    : context.output().writer();
        }
        try (Statement statement = context.db().createStatement();
                ResultSet rows = statement.executeQuery(query)) {
            ResultSetMetaData meta = rows.getMetaData();
            int n = meta.getColumnCount();
            StringBuilder line = new StringBuilder();
            if (command.header) {
                for (int c = 1; c <= n; c++) {
                    line.append(c > 1 ? String.valueOf(command.delimiter) : "")
                            .append(field(command, meta.getColumnLabel(c)));
                }
                out.write(line.append('\n').toString());
            }
            long count = 0;
            while (rows.next()) {
                line.setLength(0);
                for (int c = 1; c <= n; c++) {
                    if (c > 1) {
                        line.append(command.delimiter);
                    }
                    String value = rows.getString(c);
                    line.append(value == null ? command.nullText : field(command, value));
                }
                out.write(line.append('\n').toString());
                count++;
            }
            out.flush();
            return count;
        } finally {
            if (own) {
                out.close();
            }
        }
    }

    /** A value as the format writes it: escaped (text) or quoted where it must be (CSV). */
    static String field(Command command, String value) {
        if (command.csv) {
            boolean quote = value.equals(command.nullText) || value.equals("\\.");
            for (int i = 0; i < value.length() && !quote; i++) {
                char c = value.charAt(i);
                quote = c == command.delimiter || c == command.quote || c == '\n' || c == '\r';
            }
            if (!quote) {
                return value;
            }
            StringBuilder out = new StringBuilder(value.length() + 2).append(command.quote);
            for (int i = 0; i < value.length(); i++) {
                char c = value.charAt(i);
                if (c == command.quote || c == command.escape) {
                    out.append(command.escape);
                }
                out.append(c);
            }
            return out.append(command.quote).toString();
        }
        StringBuilder out = null;
        for (int i = 0; i < value.length(); i++) {
            char c = value.charAt(i);
            String escaped = c == '\\' ? "\\\\" : c == '\n' ? "\\n" : c == '\r' ? "\\r"
                    : c == '\t' ? "\\t" : c == '\b' ? "\\b" : c == '\f' ? "\\f"
                    : c == 0x0B ? "\\v" : c == command.delimiter ? "\\" + c : null;
            if (escaped != null && out == null) {
                out = new StringBuilder(value.length() + 8).append(value, 0, i);
            }
            if (out != null) {
                if (escaped != null) {
                    out.append(escaped);
                } else {
                    out.append(c);
                }
            }
        }
        return out == null ? value : out.toString();
    }

    // Loading.

    private static long load(Context context, Command command)
            throws SQLException, IOException, Failed {
        Connection db = context.db();
        String target = command.table + (command.columns == null ? "" : " (" + command.columns
                + ")");
        List<String> names = new ArrayList<>();
        try (Statement statement = db.createStatement();
                ResultSet shape = statement.executeQuery("SELECT "
                        + (command.columns == null ? "*" : command.columns) + " FROM "
                                + command.table
                        + " WHERE 1 = 0")) {
            ResultSetMetaData meta = shape.getMetaData();
            for (int c = 1; c <= meta.getColumnCount(); c++) {
                names.add(meta.getColumnName(c));
            }
        }
        LineSource in = command.file != null
                ? LineSource.of(Files.newInputStream(context.resolve(command.file)))
                : command.stream.equals("pstdin") ? context.pstdin() : context.stdin();
        boolean ownInput = command.file != null;
        boolean autoCommit = db.getAutoCommit();
        Savepoint before = null;
        if (autoCommit) {
            db.setAutoCommit(false);
        } else {
            before = db.setSavepoint();
        }
        boolean done = false;
        try (PreparedStatement insert = db.prepareStatement("INSERT INTO " + target + " VALUES ("
                + "?, ".repeat(Math.max(0, names.size() - 1)) + "?)")) {
            Reader reader = new Reader(command, in);
            long count = 0;
            if (command.header) {
                reader.record();
            }
            for (List<String> record = reader.record(); record != null; record = reader.record()) {
                String where = "COPY " + command.table + ", line " + reader.line;
                if (record.size() < names.size()) {
                    throw new Failed("ERROR:  missing data for column \"" + names.get(record.size())
                            + "\"\nCONTEXT:  " + where + ": \"" + reader.raw + "\"\n");
                }
                if (record.size() > names.size()) {
                    throw new Failed("ERROR:  extra data after last expected column\nCONTEXT:  "
                            + where + ": \"" + reader.raw + "\"\n");
                }
                String invalid = LineSource.invalidBytes(reader.raw);
                if (invalid != null) {
                    throw new Failed("ERROR:  invalid byte sequence for encoding \"UTF8\": "
                            + invalid
                            + "\nCONTEXT:  " + where + "\n");
                }
                for (int c = 0; c < record.size(); c++) {
                    insert.setString(c + 1, record.get(c));
                }
                try {
                    insert.executeUpdate();
                } catch (SQLException e) {
                    throw new Failed(ErrorReport.of(e, false) + "CONTEXT:  " + where + "\n");
                }
                count++;
            }
            done = true;
            return count;
        } finally {
            try {
                if (ownInput) {
                    in.close();
                }
            } finally {
                if (autoCommit) {
                    if (done) {
                        db.commit();
                    } else {
                        db.rollback();
                    }
                    db.setAutoCommit(true);
                } else if (!done) {
                    db.rollback(before);
                } else {
                    db.releaseSavepoint(before);
                }
            }
        }
    }

    /**
     * The records of the data, one line each in the text format, one or more in CSV (a quoted
     * field may hold line breaks). A line of {@code \.} alone ends the data, as in psql.
     */
    static final class Reader {
        private final Command command;
        private final LineSource in;
        /** The line of the data where the last record began, from 1. */
        long line;
        /** The last record's text, as it came, for the error that names it. */
        String raw;
        private long read;
        private boolean ended;

        Reader(Command command, LineSource in) {
            this.command = command;
            this.in = in;
        }

        private String nextLine() throws IOException {
            if (ended) {
                return null;
            }
            String text = in.next();
            if (text == null || text.equals("\\.")) {
                ended = true;
                return null;
            }
            read++;
            return text;
        }

        /** The next record's fields, null for a NULL; null at the end of the data. */
        List<String> record() throws IOException, Failed {
            String text = nextLine();
            if (text == null) {
                return null;
            }
            line = read;
            raw = text;
            return command.csv ? csv(text) : text(text);
        }

        private List<String> text(String text) throws Failed {
            List<String> fields = new ArrayList<>();
            StringBuilder field = new StringBuilder();
            int start = 0;
            for (int i = 0; i <= text.length(); i++) {
                char c = i < text.length() ? text.charAt(i) : command.delimiter;
                if (i == text.length() || c == command.delimiter) {
                    // NULL is the field as written, before its escapes are read.
                    String written = text.substring(start, i);
                    fields.add(written.equals(command.nullText) ? null : field.toString());
                    field.setLength(0);
                    start = i + 1;
                    if (i == text.length()) {
                        break;
                    }
                } else if (c == '\\' && i + 1 < text.length()) {
                    i = Arguments.unescape(text, i + 1, field, true);
                } else {
                    field.append(c);
                }
            }
            return fields;
        }

        private List<String> csv(String first) throws IOException, Failed {
            List<String> fields = new ArrayList<>();
            StringBuilder field = new StringBuilder();
            StringBuilder record = new StringBuilder(first);
            String text = first;
            boolean quoted = false;
            boolean wasQuoted = false;
            int i = 0;
            while (true) {
                if (i == text.length()) {
                    if (quoted) {
                        String more = nextLine();
                        if (more == null) {
                            throw new Failed("ERROR:  unterminated CSV quoted field\nCONTEXT:  " +
                                    "COPY "
                                    + command.table + ", line " + line + ": \"" + record + "\"\n");
                        }
                        field.append('\n');
                        record.append('\n').append(more);
                        text = more;
                        i = 0;
                        continue;
                    }
                    add(fields, field, wasQuoted);
                    raw = record.toString();
                    return fields;
                }
                char c = text.charAt(i++);
                if (quoted) {
                    if (c == command.escape && i < text.length()
                            && (text.charAt(i) == command.quote || text.charAt(i) == command.escape)
                            && (command.escape != command.quote
                                    || text.charAt(i) == command.quote)) {
                        field.append(text.charAt(i++));
                    } else if (c == command.quote) {
                        quoted = false;
                    } else {
                        field.append(c);
                    }
                } else if (c == command.quote) {
                    quoted = true;
                    wasQuoted = true;
                } else if (c == command.delimiter) {
                    add(fields, field, wasQuoted);
                    wasQuoted = false;
                } else {
                    field.append(c);
                }
            }
        }

        /** An unquoted field that is the NULL text is a NULL; a quoted one never. */
        private void add(List<String> fields, StringBuilder field, boolean wasQuoted) {
            String value = field.toString();
            fields.add(!wasQuoted && value.equals(command.nullText) ? null : value);
            field.setLength(0);
        }
    }
}
