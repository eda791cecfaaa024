// SPDX-License-Identifier: Apache-2.0
package org.orlet.sqlshell;

import java.io.IOException;
import java.nio.file.DirectoryStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.sql.Connection;
import java.sql.ResultSet;
import java.sql.SQLException;
import java.sql.Statement;
import java.util.List;
import java.util.Locale;
import java.util.Set;
import java.util.TreeSet;
import java.util.function.Function;
import org.jline.reader.Candidate;
import org.jline.reader.Completer;
import org.jline.reader.LineReader;
import org.jline.reader.ParsedLine;
import org.jline.reader.Parser;
import org.jline.reader.impl.DefaultParser;

/**
 * Tab completion as psql offers it: backslash commands at the start of a line, and in SQL the
 * keywords, the tables and views, and their columns, in the case of the word being typed (H2
 * keeps names in upper case; a word typed in lower case is completed in lower case).
 */
final class Completion implements Completer {
    private static final String[] KEYWORDS = {
        "ALL", "ALTER", "AND", "AS", "ASC", "BETWEEN", "BY", "CASE", "CAST", "COUNT", "CREATE",
        "CROSS", "DELETE", "DESC", "DISTINCT", "DROP", "ELSE", "END", "EXISTS", "EXPLAIN", "FROM",
        "FULL", "GROUP", "HAVING", "IN", "INDEX", "INNER", "INSERT", "INTO", "IS", "JOIN", "LEFT",
        "LIKE", "LIMIT", "MERGE", "NOT", "NULL", "OFFSET", "ON", "OR", "ORDER", "OUTER", "PRIMARY",
        "REFERENCES", "RIGHT", "SELECT", "SET", "TABLE", "THEN", "TRUNCATE", "UNION", "UPDATE",
        "USING", "VALUES", "VIEW", "WHEN", "WHERE", "WITH",
    };

    private final java.util.function.Supplier<Connection> db;
    private final Variables variables;
    /** A typed file name as the shell reads it: relative ones in its directory (\\cd). */
    private final Function<String, Path> resolve;

    /**
     * The line editor's words for completion: a backslash is a command's first character, not
     * an escape, as it is to JLine by default.
     */
    static Parser parser() {
        DefaultParser parser = new DefaultParser();
        parser.setEscapeChars(new char[0]);
        return parser;
    }

    Completion(java.util.function.Supplier<Connection> db, Variables variables,
            Function<String, Path> resolve) {
        this.db = db;
        this.variables = variables;
        this.resolve = resolve;
    }

    @Override
    public void complete(LineReader reader, ParsedLine line, List<Candidate> candidates) {
        String word = line.word().substring(0, line.wordCursor());
        if (line.wordIndex() == 0 && word.startsWith("\\")) {
            for (Commands.Command command : Commands.TABLE) {
                for (String name : command.names) {
                    candidates.add(new Candidate(name, name, null, null, null, null, true));
                }
            }
            return;
        }
        String first = line.words().get(0);
        Commands.Command command = first.startsWith("\\") ? Commands.find(first) : null;
        if (command != null) {
            // \copy names a table first and a file after from or to.
            Commands.Completes what = command.names.get(0).equals("\\copy") && line.wordIndex() == 1
                    ? Commands.Completes.TABLES
                    : command.completes;
            switch (what) {
                case FILES:
                    files(word, candidates);
                    return;
                case VARIABLES:
                    for (String name : variables.names()) {
                        candidates.add(new Candidate(name, name, null, null, null, null, true));
                    }
                    return;
                case NOTHING:
                    return;
                case TABLES:
                    break;
            }
        }
        boolean lower = word.equals(word.toLowerCase(Locale.ROOT));
        String before = line.wordIndex() > 0
                ? line.words().get(line.wordIndex() - 1).toUpperCase(Locale.ROOT)
                : "";
        // Where only a table may stand, as psql completes: after FROM, JOIN, \d and the like.
        boolean tableOnly = TABLE_BEFORE.contains(before) || command != null;
        Set<String> words = new TreeSet<>();
        if (!tableOnly) {
            words.addAll(List.of(KEYWORDS));
        }
        words.addAll(names(tableOnly));
        for (String name : words) {
            String shown = lower ? name.toLowerCase(Locale.ROOT) : name;
            candidates.add(new Candidate(shown, shown, null, null, null, null, true));
        }
    }

    /**
     * The files whose names begin with what is typed, as the shell would read them: a directory
     * ends with '/' and is not complete, so that Tab goes on into it.
     */
    private void files(String typed, List<Candidate> candidates) {
        int slash = typed.lastIndexOf('/');
        String dirPart = slash < 0 ? "" : typed.substring(0, slash + 1);
        String prefix = typed.substring(slash + 1);
        Path dir = resolve.apply(dirPart.isEmpty() ? "." : dirPart);
        try (DirectoryStream<Path> entries = Files.newDirectoryStream(dir)) {
            for (Path entry : entries) {
                String name = entry.getFileName().toString();
                if (!name.startsWith(prefix) || name.startsWith(".") && !prefix.startsWith(".")) {
                    continue;
                }
                boolean directory = Files.isDirectory(entry);
                String value = dirPart + name + (directory ? "/" : "");
                candidates.add(new Candidate(value, name + (directory ? "/" : ""), null, null, null,
                        null, !directory));
            }
        } catch (IOException | RuntimeException e) {
            // A directory that cannot be read offers nothing.
        }
    }

    private static final Set<String> TABLE_BEFORE =
            Set.of("FROM", "JOIN", "INTO", "UPDATE", "TABLE", "\\D", "\\COPY");

    /** The tables and views outside H2's own schema, and their columns unless only tables. */
    private Set<String> names(boolean tablesOnly) {
        Set<String> names = new TreeSet<>();
        String sql = "SELECT TABLE_NAME, COLUMN_NAME FROM INFORMATION_SCHEMA.COLUMNS"
                + " WHERE UPPER(TABLE_SCHEMA) NOT IN ('INFORMATION_SCHEMA', 'PG_CATALOG')";
        try (Statement statement = db.get().createStatement();
                ResultSet rows = statement.executeQuery(sql)) {
            while (rows.next()) {
                names.add(rows.getString(1));
                if (!tablesOnly) {
                    names.add(rows.getString(2));
                }
            }
        } catch (SQLException e) {
            // No names to offer now: the keywords still complete.
        }
        return names;
    }
}
