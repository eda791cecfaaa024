// SPDX-License-Identifier: Apache-2.0
package org.orlet.sqlshell;

import java.io.BufferedReader;
import java.io.IOException;
import java.io.Reader;
import java.io.StringWriter;
import java.io.Writer;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.sql.Connection;
import java.sql.PreparedStatement;
import java.sql.ResultSet;
import java.sql.ResultSetMetaData;
import java.sql.SQLException;
import java.sql.Statement;
import java.util.ArrayList;
import java.util.List;
import java.util.Locale;
import java.util.function.Consumer;

/**
 * {@code \copy TABLE [(COLUMNS)] | (QUERY) TO|FROM 'FILE' [WITH] [(] [FORMAT] CSV [, HEADER]
 * [)]}: rows between a table or a query and a file of comma-separated values, as psql's CSV
 * format writes them: a NULL is an empty field, an empty string {@code ""}, and a field is
 * quoted only where it holds a comma, a quote or a line break. A load is one transaction.
 */
final class CsvCopy {
    private CsvCopy() {}

    /**
     * Runs the command and says {@code COPY n}; a problem goes to {@code error}.
     *
     * @return whether the copy was made
     */
    static boolean run(Connection db, String argument, ShellOutput output, Consumer<String> error) {
        String text = argument.strip();
        String source;
        int i;
        if (text.startsWith("(")) {
            int depth = 0;
            for (i = 0; i < text.length(); i++) {
                char c = text.charAt(i);
                depth += c == '(' ? 1 : c == ')' ? -1 : 0;
                if (depth == 0) {
                    break;
                }
            }
            if (i == text.length()) {
                error.accept("\\copy: parse error at end of line");
                return false;
            }
            source = text.substring(0, ++i);
        } else {
            i = 0;
            while (i < text.length()
                    && !Character.isWhitespace(text.charAt(i))
                    && text.charAt(i) != '(') {
                i++;
            }
            source = text.substring(0, i);
            String rest = text.substring(i).stripLeading();
            if (rest.startsWith("(")) {
                int close = rest.indexOf(')');
                if (close < 0) {
                    error.accept("\\copy: parse error at end of line");
                    return false;
                }
                source += " " + rest.substring(0, close + 1);
                i = text.length() - rest.length() + close + 1;
            }
        }
        List<String> words = Arguments.split(text.substring(i));
        if (source.isEmpty() || words.size() < 2) {
            error.accept("\\copy: arguments required: TABLE TO|FROM 'FILE' CSV");
            return false;
        }
        String direction = words.get(0).toLowerCase(Locale.ROOT);
        // psql's stdout: the rows go where results go.
        Path file = words.get(1).equalsIgnoreCase("stdout") ? null : Path.of(words.get(1));
        String options = String.join(" ", words.subList(2, words.size())).toLowerCase(Locale.ROOT);
        boolean header = options.matches(".*\\bheader\\b.*");
        try {
            long count;
            if (direction.equals("to")) {
                if (!source.startsWith("(") && source.contains("(")) {
                    int open = source.indexOf('(');
                    source = "(SELECT " + source.substring(open + 1, source.lastIndexOf(')'))
                            + " FROM " + source.substring(0, open).strip() + ")";
                }
                String query = source.startsWith("(")
                        ? source.substring(1, source.length() - 1)
                        : "SELECT * FROM " + source;
                if (file == null) {
                    StringWriter rows = new StringWriter();
                    count = write(db, query, rows, header);
                    output.print(rows.toString());
                } else {
                    try (Writer out = Files.newBufferedWriter(file, StandardCharsets.UTF_8)) {
                        count = write(db, query, out, header);
                    }
                }
            } else if (direction.equals("from")) {
                if (source.startsWith("(") || file == null) {
                    error.accept("\\copy: rows come from a file, into a table");
                    return false;
                }
                count = read(db, source, file, header);
            } else {
                error.accept("\\copy: expected TO or FROM, not '" + words.get(0) + "'");
                return false;
            }
            output.print("COPY " + count + "\n");
            return true;
        } catch (SQLException e) {
            error.accept(SqlShell.message(e));
        } catch (IOException e) {
            error.accept(file + ": " + (e instanceof java.nio.file.NoSuchFileException
                    ? "No such file or directory" : e.getMessage()));
        }
        return false;
    }

    private static long write(Connection db, String query, Writer out, boolean header)
            throws SQLException, IOException {
        try (Statement statement = db.createStatement();
                ResultSet rows = statement.executeQuery(query)) {
            ResultSetMetaData meta = rows.getMetaData();
            int n = meta.getColumnCount();
            if (header) {
                for (int c = 1; c <= n; c++) {
                    out.write(c > 1 ? "," : "");
                    out.write(field(meta.getColumnLabel(c)));
                }
                out.write('\n');
            }
            long count = 0;
            while (rows.next()) {
                for (int c = 1; c <= n; c++) {
                    String value = rows.getString(c);
                    out.write(c > 1 ? "," : "");
                    out.write(value == null ? "" : field(value));
                }
                out.write('\n');
                count++;
            }
            return count;
        }
    }

    /** A value as a CSV field: quoted where it must be, and always when empty (not NULL). */
    static String field(String value) {
        boolean quote = value.isEmpty();
        for (int i = 0; i < value.length() && !quote; i++) {
            char c = value.charAt(i);
            quote = c == ',' || c == '"' || c == '\n' || c == '\r';
        }
        return quote ? "\"" + value.replace("\"", "\"\"") + "\"" : value;
    }

    private static long read(Connection db, String target, Path file, boolean header)
            throws SQLException, IOException {
        boolean autoCommit = db.getAutoCommit();
        db.setAutoCommit(false);
        try (BufferedReader in = Files.newBufferedReader(file, StandardCharsets.UTF_8)) {
            List<String> record = record(in);
            if (header && record != null) {
                record = record(in);
            }
            long count = 0;
            PreparedStatement insert = null;
            try {
                for (; record != null; record = record(in)) {
                    if (insert == null) {
                        insert = db.prepareStatement("INSERT INTO " + target + " VALUES ("
                                + "?, ".repeat(record.size() - 1) + "?)");
                    }
                    for (int c = 0; c < record.size(); c++) {
                        insert.setString(c + 1, record.get(c));
                    }
                    insert.addBatch();
                    if (++count % 1000 == 0) {
                        insert.executeBatch();
                    }
                }
                if (insert != null) {
                    insert.executeBatch();
                }
            } finally {
                if (insert != null) {
                    insert.close();
                }
            }
            db.commit();
            return count;
        } catch (SQLException | IOException | RuntimeException e) {
            db.rollback();
            throw e;
        } finally {
            db.setAutoCommit(autoCommit);
        }
    }

    /**
     * The next record of a CSV file: its fields, null for an unquoted empty one (NULL); null at
     * the end of the file.
     */
    static List<String> record(Reader in) throws IOException {
        int c = in.read();
        if (c < 0) {
            return null;
        }
        List<String> fields = new ArrayList<>();
        StringBuilder field = new StringBuilder();
        boolean quoted = false;
        boolean wasQuoted = false;
        while (true) {
            if (quoted) {
                if (c < 0) {
                    throw new IOException("unterminated CSV quoted field");
                }
                if (c == '"') {
                    in.mark(1);
                    int next = in.read();
                    if (next == '"') {
                        field.append('"');
                    } else {
                        quoted = false;
                        c = next;
                        continue;
                    }
                } else {
                    field.append((char) c);
                }
            } else if (c == '"') {
                quoted = true;
                wasQuoted = true;
            } else if (c == ',' || c == '\n' || c < 0) {
                fields.add(field.length() == 0 && !wasQuoted ? null : field.toString());
                field.setLength(0);
                wasQuoted = false;
                if (c != ',') {
                    return fields;
                }
            } else if (c != '\r') {
                field.append((char) c);
            }
            c = in.read();
        }
    }
}
