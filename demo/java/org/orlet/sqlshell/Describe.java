// SPDX-License-Identifier: Apache-2.0
package org.orlet.sqlshell;

import java.io.IOException;
import java.sql.PreparedStatement;
import java.sql.ResultSet;
import java.sql.SQLException;
import java.util.ArrayList;
import java.util.List;

/**
 * {@code \d} and its kin, as psql's describe has them, from H2's information schema: a
 * relation's columns ({@code \d NAME}), the lists of relations ({@code \d}, {@code \dt},
 * {@code \dv}, {@code \di}, {@code \ds}) and of schemas ({@code \dn}), each narrowed by a
 * pattern of psql's and with more columns after a {@code +}.
 */
final class Describe {
    private final Session session;

    Describe(Session session) {
        this.session = session;
    }

    /**
     * psql's pattern as two LIKE patterns (with {@code \} as the escape) for H2's names: {@code *}
     * any text, {@code ?} one character, letters in upper case unless inside double quotes
     * ({@code ""} is one quote there), and a {@code .} outside them between schema and name.
     *
     * @return {schema or null, name}
     */
    static String[] pattern(String text) {
        return pattern(text, false);
    }

    /**
     * psql's pattern, for H2 ({@code server} false: LIKE patterns, letters in upper case) or
     * for a PostgreSQL server (regular expressions {@code ^(...)$}, letters in lower case).
     */
    static String[] pattern(String text, boolean server) {
        String special = server ? "|*+?()[]{}.^$\\" : "%_\\";
        List<StringBuilder> parts = new ArrayList<>();
        StringBuilder part = new StringBuilder();
        boolean quoted = false;
        for (int i = 0; i < text.length(); i++) {
            char c = text.charAt(i);
            if (c == '"') {
                if (quoted && i + 1 < text.length() && text.charAt(i + 1) == '"') {
                    part.append('"');
                    i++;
                } else {
                    quoted = !quoted;
                }
            } else if (!quoted && c == '.') {
                parts.add(part);
                part = new StringBuilder();
            } else if (!quoted && c == '*') {
                part.append(server ? ".*" : "%");
            } else if (!quoted && c == '?') {
                part.append(server ? '.' : '_');
            } else if (special.indexOf(c) >= 0) {
                part.append('\\').append(c);
            } else if (quoted) {
                part.append(c);
            } else {
                part.append(server ? Character.toLowerCase(c) : Character.toUpperCase(c));
            }
        }
        parts.add(part);
        String name = parts.get(parts.size() - 1).toString();
        String schema = parts.size() > 1 ? parts.get(parts.size() - 2).toString() : null;
        if (server) {
            name = "^(" + name + ")$";
            schema = schema == null ? null : "^(" + schema + ")$";
        }
        return new String[] {schema, name};
    }

    /** The kinds of relation a list command shows. */
    enum Kind {
        TABLE("table"),
        VIEW("view"),
        INDEX("index"),
        SEQUENCE("sequence");

        final String shown;

        Kind(String shown) {
            this.shown = shown;
        }
    }

    /** H2's relations of every kind, in one shape: schema, name, kind, table (indexes), remarks. */
    private static final String RELATIONS = "SELECT TABLE_SCHEMA AS S, TABLE_NAME AS N,"
            + " CASE TABLE_TYPE WHEN 'VIEW' THEN 'view' ELSE 'table' END AS K, CAST(NULL AS " +
                    "VARCHAR) AS T,"
            + " REMARKS AS R FROM INFORMATION_SCHEMA.TABLES"
            + " UNION ALL SELECT INDEX_SCHEMA, INDEX_NAME, 'index', TABLE_NAME, REMARKS"
            + " FROM INFORMATION_SCHEMA.INDEXES"
            + " UNION ALL SELECT SEQUENCE_SCHEMA, SEQUENCE_NAME, 'sequence', NULL, REMARKS"
            + " FROM INFORMATION_SCHEMA.SEQUENCES";

    private static String where(String[] pattern) {
        return " WHERE S <> 'INFORMATION_SCHEMA' AND N LIKE ? ESCAPE '\\'"
                + (pattern[0] == null ? "" : " AND S LIKE ? ESCAPE '\\'");
    }

    private static void bind(PreparedStatement query, String[] pattern,
            int from) throws SQLException {
        query.setString(from, pattern[1]);
        if (pattern[0] != null) {
            query.setString(from + 1, pattern[0]);
        }
    }

    /**
     * {@code \d}, {@code \dt}, {@code \dv}, {@code \di}, {@code \ds}: the relations of the kinds
     * given whose names match, as "List of relations"; {@code +}: with their descriptions.
     */
    Commands.Outcome relations(List<Kind> kinds, String pattern, boolean plus) throws IOException {
        if (session.login != null) {
            StringBuilder relkinds = new StringBuilder();
            for (Kind kind : kinds) {
                relkinds.append(kind == Kind.TABLE ? "rp" : kind == Kind.VIEW ? "vm"
                        : kind == Kind.INDEX ? "iI" : "S");
            }
            // \\d alone lists foreign tables too, as psql's does.
            if (kinds.size() == 3) {
                relkinds.append('f');
            }
            return new ServerDescribe(session).relations(relkinds.toString(), pattern);
        }
        String[] like = pattern(pattern.isEmpty() ? "*" : pattern);
        StringBuilder in = new StringBuilder();
        for (Kind kind : kinds) {
            in.append(in.length() == 0 ? "" : ", ").append('\'').append(kind.shown).append('\'');
        }
        boolean indexes = kinds.contains(Kind.INDEX);
        String sql = "SELECT S AS \"Schema\", N AS \"Name\", K AS \"Type\""
                + (indexes ? ", COALESCE(T, '') AS \"Table\"" : "")
                + (plus ? ", COALESCE(R, '') AS \"Description\"" : "")
                + " FROM (" + RELATIONS + ")" + where(like) + " AND K IN (" + in
                        + ") ORDER BY 1, 2";
        try (PreparedStatement query = session.db.prepareStatement(sql)) {
            bind(query, like, 1);
            try (ResultSet rows = query.executeQuery()) {
                if (!rows.isBeforeFirst()) {
                    session.error(pattern.isEmpty()
                            ? "Did not find any relations."
                            : "Did not find any relation named \"" + pattern + "\".");
                    return Commands.Outcome.FAILED;
                }
                session.show(rows, "List of relations", TableWriter.Expanded.OFF);
            }
            return Commands.Outcome.DONE;
        } catch (SQLException e) {
            session.error(Session.message(e));
            return Commands.Outcome.FAILED;
        }
    }

    /** {@code \dn [PATTERN]}: the schemas, H2's own aside; {@code +}: with descriptions. */
    Commands.Outcome schemas(String pattern, boolean plus) throws IOException {
        if (session.login != null) {
            return new ServerDescribe(session).schemas(pattern);
        }
        String[] like = pattern(pattern.isEmpty() ? "*" : pattern);
        String sql = "SELECT SCHEMA_NAME AS \"Name\"" + (plus
                ? ", COALESCE(REMARKS, '') AS \"Description\"" : "")
                + " FROM INFORMATION_SCHEMA.SCHEMATA WHERE SCHEMA_NAME <> 'INFORMATION_SCHEMA'"
                + " AND SCHEMA_NAME LIKE ? ESCAPE '\\' ORDER BY 1";
        try (PreparedStatement query = session.db.prepareStatement(sql)) {
            query.setString(1, like[1]);
            try (ResultSet rows = query.executeQuery()) {
                session.show(rows, "List of schemas", TableWriter.Expanded.OFF);
            }
            return Commands.Outcome.DONE;
        } catch (SQLException e) {
            session.error(Session.message(e));
            return Commands.Outcome.FAILED;
        }
    }

    /**
     * {@code \d PATTERN}: each table or view whose name matches, its columns with their types,
     * nullability and defaults ({@code +}: and descriptions), an index with its columns.
     */
    Commands.Outcome describe(String pattern, boolean plus) throws IOException {
        if (session.login != null) {
            return new ServerDescribe(session).describe(pattern);
        }
        String[] like = pattern(pattern);
        List<String[]> found = new ArrayList<>();
        try (PreparedStatement query = session.db.prepareStatement("SELECT S, N, K, T FROM ("
                + RELATIONS + ")" + where(like)
                        + " AND K IN ('table', 'view', 'index') ORDER BY 1, 2")) {
            bind(query, like, 1);
            try (ResultSet rows = query.executeQuery()) {
                while (rows.next()) {
                    found.add(new String[] {rows.getString(1), rows.getString(2), rows.getString(3),
                            rows.getString(4)});
                }
            }
            if (found.isEmpty()) {
                session.error("Did not find any relation named \"" + pattern + "\".");
                return Commands.Outcome.FAILED;
            }
            for (String[] relation : found) {
                String kind = relation[2];
                String title = Character.toUpperCase(kind.charAt(0)) + kind.substring(1) + " \""
                        + relation[0] + "." + relation[1] + "\"";
                String sql = kind.equals("index") ? INDEX_COLUMNS : plus ? COLUMNS_PLUS : COLUMNS;
                try (PreparedStatement columns = session.db.prepareStatement(sql)) {
                    columns.setString(1, relation[0]);
                    columns.setString(2, relation[1]);
                    try (ResultSet rows = columns.executeQuery()) {
                        session.show(rows, title, TableWriter.Expanded.OFF);
                    }
                }
            }
            return Commands.Outcome.DONE;
        } catch (SQLException e) {
            session.error(Session.message(e));
            return Commands.Outcome.FAILED;
        }
    }

    private static final String TYPE = "CASE WHEN CHARACTER_MAXIMUM_LENGTH IS NOT NULL"
            + " AND DATA_TYPE LIKE 'CHARACTER%' THEN DATA_TYPE || '(' || " +
                    "CHARACTER_MAXIMUM_LENGTH || ')'"
            + " WHEN DATA_TYPE IN ('NUMERIC', 'DECIMAL')"
            + " THEN DATA_TYPE || '(' || NUMERIC_PRECISION || ', ' || NUMERIC_SCALE || ')'"
            + " ELSE DATA_TYPE END";
    private static final String SELECT_COLUMNS = "SELECT COLUMN_NAME AS \"Column\", " + TYPE
            + " AS \"Type\", CASE IS_NULLABLE WHEN 'NO' THEN 'not null' ELSE '' END AS " +
                    "\"Nullable\","
            + " COALESCE(COLUMN_DEFAULT, '') AS \"Default\"";
    private static final String FROM_COLUMNS = " FROM INFORMATION_SCHEMA.COLUMNS"
            + " WHERE TABLE_SCHEMA = ? AND TABLE_NAME = ? ORDER BY ORDINAL_POSITION";
    private static final String COLUMNS = SELECT_COLUMNS + FROM_COLUMNS;
    private static final String COLUMNS_PLUS = SELECT_COLUMNS
            + ", COALESCE(REMARKS, '') AS \"Description\"" + FROM_COLUMNS;
    private static final String INDEX_COLUMNS = "SELECT I.COLUMN_NAME AS \"Column\", " + TYPE
            + " AS \"Type\" FROM INFORMATION_SCHEMA.INDEX_COLUMNS I JOIN " +
                    "INFORMATION_SCHEMA.COLUMNS C"
            + " ON C.TABLE_SCHEMA = I.TABLE_SCHEMA AND C.TABLE_NAME = I.TABLE_NAME"
            + " AND C.COLUMN_NAME = I.COLUMN_NAME"
            + " WHERE I.INDEX_SCHEMA = ? AND I.INDEX_NAME = ? ORDER BY I.ORDINAL_POSITION";

}
