// SPDX-License-Identifier: Apache-2.0
package org.orlet.sqlshell;

import java.io.BufferedWriter;
import java.io.IOException;
import java.io.OutputStreamWriter;
import java.io.Reader;
import java.io.Writer;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.sql.SQLException;
import java.util.ArrayList;
import java.util.List;
import org.postgresql.copy.CopyManager;
import org.postgresql.core.BaseConnection;

/**
 * {@code \copy} on a PostgreSQL server, as psql runs it: the server's {@code COPY ... FROM
 * STDIN} or {@code TO STDOUT} with the options given, the rows passed between it and the file
 * or stream here. The server reads and writes the format, and says what is wrong with a line.
 */
final class ServerCopy {
    private ServerCopy() {}

    /** The server's COPY statement for a {@code \copy} command. */
    static String statement(Copy.Command command) {
        StringBuilder sql = new StringBuilder("COPY ");
        if (command.query != null) {
            sql.append('(').append(command.query).append(')');
        } else {
            sql.append(command.table);
            if (command.columns != null) {
                sql.append(" (").append(command.columns).append(')');
            }
        }
        sql.append(command.from ? " FROM STDIN" : " TO STDOUT");
        List<String> options = new ArrayList<>();
        options.add("FORMAT " + (command.csv ? "csv" : "text"));
        options.add("DELIMITER " + literal(String.valueOf(command.delimiter)));
        options.add("NULL " + literal(command.nullText));
        if (command.header) {
            options.add("HEADER");
        }
        if (command.csv) {
            options.add("QUOTE " + literal(String.valueOf(command.quote)));
            options.add("ESCAPE " + literal(String.valueOf(command.escape)));
        }
        return sql.append(" (").append(String.join(", ", options)).append(')').toString();
    }

    private static String literal(String text) {
        return "'" + text.replace("'", "''") + "'";
    }

    /** Runs the copy; returns the rows the server counted. */
    static long run(Copy.Context context, Copy.Command command)
            throws SQLException, IOException {
        CopyManager copy = new CopyManager(context.db().unwrap(BaseConnection.class));
        String sql = statement(command);
        if (!command.from) {
            if (command.file == null) {
                Writer out = command.stream.equals("pstdout") ? context.output().standard()
                        : context.output().writer();
                long count = copy.copyOut(sql, out);
                out.flush();
                return count;
            }
            try (Writer out = new BufferedWriter(new OutputStreamWriter(
                    Files.newOutputStream(context.resolve(command.file)), StandardCharsets.UTF_8),
                    1 << 16)) {
                return copy.copyOut(sql, out);
            }
        }
        if (command.file != null) {
            try (Reader in = Files.newBufferedReader(context.resolve(command.file),
                    StandardCharsets.UTF_8)) {
                return copy.copyIn(sql, in);
            }
        }
        LineSource lines = command.stream.equals("pstdin") ? context.pstdin() : context.stdin();
        return copy.copyIn(sql, new DataLines(lines));
    }

    /** The lines of a script or a stream up to a line of {@code \.}, each with its end. */
    private static final class DataLines extends Reader {
        private final LineSource lines;
        private String line = "";
        private int at;
        private boolean ended;

        DataLines(LineSource lines) {
            this.lines = lines;
        }

        @Override
        public int read(char[] buffer, int offset, int length) throws IOException {
            while (at >= line.length()) {
                String next = ended ? null : lines.next();
                if (next == null || next.equals("\\.")) {
                    ended = true;
                    return -1;
                }
                line = next + "\n";
                at = 0;
            }
            int n = Math.min(length, line.length() - at);
            line.getChars(at, at + n, buffer, offset);
            at += n;
            return n;
        }

        @Override
        public void close() {}
    }
}
