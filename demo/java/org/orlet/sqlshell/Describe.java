// SPDX-License-Identifier: Apache-2.0
package org.orlet.sqlshell;

import java.io.IOException;
import java.sql.PreparedStatement;
import java.sql.ResultSet;
import java.sql.SQLException;
import java.sql.Statement;
import java.util.List;
import java.util.Locale;

/** {@code \\d} and its kin: the catalogue, from H2's information schema, as psql shows it. */
final class Describe {
    private final Session session;

    Describe(Session session) {
        this.session = session;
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
    Commands.Outcome describe(String name) throws IOException {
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
        try (PreparedStatement query = session.db.prepareStatement(sql)) {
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
                session.error("Did not find any relation named \"" + name + "\".");
                return Commands.Outcome.FAILED;
            }
            String title = "Table \"" + schema + "." + qualified[1] + "\"";
            try (Statement statement = session.db.createStatement();
                    ResultSet rows = statement.executeQuery("SELECT C1 AS \"Column\","
                            + " C2 AS \"Type\", C3 AS \"Nullable\", C4 AS \"Default\" FROM ("
                            + select + ") AS T(C1, C2, C3, C4)")) {
                session.show(rows, title, TableWriter.Expanded.OFF);
            }
            return Commands.Outcome.DONE;
        } catch (SQLException e) {
            session.error(Session.message(e));
            return Commands.Outcome.FAILED;
        }
    }

    private static String literal(String value) {
        return "'" + value.replace("'", "''") + "'";
    }

    /** {@code \dt}: the tables and views outside H2's own schema. */
    Commands.Outcome listTables() throws IOException {
        String sql = "SELECT TABLE_SCHEMA AS \"Schema\", TABLE_NAME AS \"Name\","
                + " CASE TABLE_TYPE WHEN 'BASE TABLE' THEN 'table' ELSE LOWER(TABLE_TYPE) END"
                + " AS \"Type\" FROM INFORMATION_SCHEMA.TABLES"
                + " WHERE TABLE_SCHEMA <> 'INFORMATION_SCHEMA' ORDER BY 1, 2";
        try (Statement statement = session.db.createStatement();
                ResultSet rows = statement.executeQuery(sql)) {
            session.show(rows, "List of relations", TableWriter.Expanded.OFF);
            return Commands.Outcome.DONE;
        } catch (SQLException e) {
            session.error(Session.message(e));
            return Commands.Outcome.FAILED;
        }
    }
}
