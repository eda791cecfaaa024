// SPDX-License-Identifier: Apache-2.0
package org.orlet.sqlshell;

import java.io.IOException;
import java.sql.PreparedStatement;
import java.sql.ResultSet;
import java.sql.SQLException;
import java.util.ArrayList;
import java.util.List;

/**
 * {@code \d} and its kin on a PostgreSQL server, from its catalogue, laid out as psql's
 * describe lays them: the lists of relations, schemas, roles and databases, and one relation
 * (table, view, index or sequence) with the footers psql puts under it.
 */
final class ServerDescribe {
    private final Session session;

    ServerDescribe(Session session) {
        this.session = session;
    }

    /** psql's pattern as regular expressions of the server's: {schema or null, name}. */
    static String[] pattern(String text) {
        return Describe.pattern(text, true);
    }

    private static final String KIND = "CASE c.relkind WHEN 'r' THEN 'table' WHEN 'v' THEN"
            + " 'view' WHEN 'm' THEN 'materialized view' WHEN 'i' THEN 'index' WHEN 'S' THEN"
            + " 'sequence' WHEN 't' THEN 'TOAST table' WHEN 'f' THEN 'foreign table' WHEN 'p'"
            + " THEN 'partitioned table' WHEN 'I' THEN 'partitioned index' END";

    /** Which relations a pattern names: by schema and name, or the visible ones by name. */
    private static String matching(String[] like) {
        return " AND c.relname ~ ?" + (like[0] == null
                ? " AND pg_catalog.pg_table_is_visible(c.oid)"
                : " AND n.nspname ~ ?");
    }

    private static int bind(PreparedStatement query, String[] like, int from)
            throws SQLException {
        query.setString(from++, like[1]);
        if (like[0] != null) {
            query.setString(from++, like[0]);
        }
        return from;
    }

    /** {@code \d}, {@code \dt}, {@code \dv}, {@code \di}, {@code \ds}: "List of relations". */
    Commands.Outcome relations(String relkinds, String pattern) throws IOException {
        String[] like = pattern(pattern.isEmpty() ? "*" : pattern);
        boolean indexes = relkinds.indexOf('i') >= 0;
        String sql = "SELECT n.nspname AS \"Schema\", c.relname AS \"Name\", " + KIND
                + " AS \"Type\", pg_catalog.pg_get_userbyid(c.relowner) AS \"Owner\""
                + (indexes ? ", c2.relname AS \"Table\"" : "")
                + " FROM pg_catalog.pg_class c"
                + " LEFT JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace"
                + (indexes ? " LEFT JOIN pg_catalog.pg_index i ON i.indexrelid = c.oid"
                        + " LEFT JOIN pg_catalog.pg_class c2 ON i.indrelid = c2.oid" : "")
                + " WHERE c.relkind = ANY (?::\"char\"[])"
                + (pattern.isEmpty() || like[0] == null
                        ? " AND n.nspname <> 'pg_catalog' AND n.nspname !~ '^pg_toast'"
                                + " AND n.nspname <> 'information_schema'" : "")
                + matching(like) + " ORDER BY 1, 2";
        StringBuilder kinds = new StringBuilder("{");
        for (char k : relkinds.toCharArray()) {
            kinds.append(kinds.length() > 1 ? "," : "").append(k);
        }
        try (PreparedStatement query = session.db.prepareStatement(sql)) {
            query.setString(1, kinds.append('}').toString());
            bind(query, like, 2);
            try (ResultSet rows = query.executeQuery()) {
                if (!rows.isBeforeFirst()) {
                    session.error(pattern.isEmpty() ? "Did not find any relations."
                            : "Did not find any relation named \"" + pattern + "\".");
                    return Commands.Outcome.FAILED;
                }
                session.show(rows, "List of relations", TableWriter.Expanded.OFF);
            }
            return Commands.Outcome.DONE;
        } catch (SQLException e) {
            return failed(e);
        }
    }

    private Commands.Outcome failed(SQLException e) {
        session.reportError(ServerRun.report(e, session.verbosity(), true, null));
        return Commands.Outcome.FAILED;
    }

    /** {@code \dn [PATTERN]}: "List of schemas", the system's own aside. */
    Commands.Outcome schemas(String pattern) throws IOException {
        String[] like = pattern(pattern.isEmpty() ? "*" : pattern);
        String sql = "SELECT n.nspname AS \"Name\","
                + " pg_catalog.pg_get_userbyid(n.nspowner) AS \"Owner\""
                + " FROM pg_catalog.pg_namespace n WHERE n.nspname ~ ?"
                + (pattern.isEmpty() ? " AND n.nspname !~ '^pg_'"
                        + " AND n.nspname <> 'information_schema'" : "")
                + " ORDER BY 1";
        return list(sql, like[1], "List of schemas", null);
    }

    /** {@code \du [PATTERN]}: "List of roles", each role's attributes in psql's words. */
    Commands.Outcome roles(String pattern) throws IOException {
        String[] like = pattern(pattern.isEmpty() ? "*" : pattern);
        String sql = "SELECT r.rolname AS \"Role name\", pg_catalog.concat_ws(', ',"
                + " CASE WHEN r.rolsuper THEN 'Superuser' END,"
                + " CASE WHEN NOT r.rolinherit THEN 'No inheritance' END,"
                + " CASE WHEN r.rolcreaterole THEN 'Create role' END,"
                + " CASE WHEN r.rolcreatedb THEN 'Create DB' END,"
                + " CASE WHEN NOT r.rolcanlogin THEN 'Cannot login' END,"
                + " CASE WHEN r.rolreplication THEN 'Replication' END,"
                + " CASE WHEN r.rolbypassrls THEN 'Bypass RLS' END)"
                + " || CASE WHEN r.rolconnlimit >= 0 THEN CASE WHEN r.rolsuper"
                + " OR NOT r.rolinherit OR r.rolcreaterole OR r.rolcreatedb OR NOT r.rolcanlogin"
                + " OR r.rolreplication OR r.rolbypassrls THEN E'\\n' ELSE '' END"
                + " || CASE r.rolconnlimit WHEN 0 THEN 'No connections'"
                + " WHEN 1 THEN '1 connection' ELSE r.rolconnlimit || ' connections' END"
                + " ELSE '' END"
                + " || CASE WHEN r.rolvaliduntil IS NOT NULL THEN E'\\n' || 'Password valid until '"
                + " || r.rolvaliduntil ELSE '' END AS \"Attributes\","
                + " ARRAY(SELECT b.rolname FROM pg_catalog.pg_auth_members m"
                + " JOIN pg_catalog.pg_roles b ON m.roleid = b.oid WHERE m.member = r.oid)"
                + " AS \"Member of\""
                + " FROM pg_catalog.pg_roles r WHERE r.rolname ~ ?"
                + (pattern.isEmpty() ? " AND r.rolname !~ '^pg_'" : "") + " ORDER BY 1";
        // psql counts no roles.
        return list(sql, like[1], "List of roles", List.of());
    }

    /** {@code \l [PATTERN]}: "List of databases". */
    Commands.Outcome databases(String pattern) throws IOException {
        String[] like = pattern(pattern.isEmpty() ? "*" : pattern);
        String sql = "SELECT d.datname AS \"Name\","
                + " pg_catalog.pg_get_userbyid(d.datdba) AS \"Owner\","
                + " pg_catalog.pg_encoding_to_char(d.encoding) AS \"Encoding\","
                + " d.datcollate AS \"Collate\", d.datctype AS \"Ctype\","
                + " d.daticulocale AS \"ICU Locale\","
                + " CASE d.datlocprovider WHEN 'c' THEN 'libc' WHEN 'i' THEN 'icu' END"
                + " AS \"Locale Provider\","
                + " pg_catalog.array_to_string(d.datacl, E'\\n') AS \"Access privileges\""
                + " FROM pg_catalog.pg_database d WHERE d.datname ~ ? ORDER BY 1";
        return list(sql, like[1], "List of databases", null);
    }

    private Commands.Outcome list(String sql, String name, String title, List<String> footers)
            throws IOException {
        try (PreparedStatement query = session.db.prepareStatement(sql)) {
            query.setString(1, name);
            try (ResultSet rows = query.executeQuery()) {
                session.show(rows, title, TableWriter.Expanded.OFF, footers);
            }
            return Commands.Outcome.DONE;
        } catch (SQLException e) {
            return failed(e);
        }
    }

    /** {@code \d PATTERN}: each relation that matches, as psql describes its kind. */
    Commands.Outcome describe(String pattern) throws IOException {
        String[] like = pattern(pattern);
        List<String[]> found = new ArrayList<>();
        String sql = "SELECT c.oid, n.nspname, c.relname, c.relkind"
                + " FROM pg_catalog.pg_class c"
                + " LEFT JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace"
                + " WHERE true" + matching(like) + " ORDER BY 2, 3";
        try {
            try (PreparedStatement query = session.db.prepareStatement(sql)) {
                bind(query, like, 1);
                try (ResultSet rows = query.executeQuery()) {
                    while (rows.next()) {
                        found.add(new String[] {rows.getString(1), rows.getString(2),
                                rows.getString(3), rows.getString(4)});
                    }
                }
            }
            if (found.isEmpty()) {
                session.error("Did not find any relation named \"" + pattern + "\".");
                return Commands.Outcome.FAILED;
            }
            for (String[] relation : found) {
                one(relation[0], relation[1] + "." + relation[2], relation[3]);
            }
            return Commands.Outcome.DONE;
        } catch (SQLException e) {
            return failed(e);
        }
    }

    private static final String COLUMNS = "SELECT a.attname AS \"Column\","
            + " pg_catalog.format_type(a.atttypid, a.atttypmod) AS \"Type\","
            + " CASE WHEN a.attcollation <> t.typcollation THEN co.collname ELSE '' END"
            + " AS \"Collation\","
            + " CASE WHEN a.attnotnull THEN 'not null' ELSE '' END AS \"Nullable\","
            + " CASE WHEN a.attidentity = 'a' THEN 'generated always as identity'"
            + " WHEN a.attidentity = 'd' THEN 'generated by default as identity'"
            + " WHEN a.attgenerated = 's' THEN 'generated always as ('"
            + " || pg_catalog.pg_get_expr(d.adbin, d.adrelid, true) || ') stored'"
            + " ELSE COALESCE(pg_catalog.pg_get_expr(d.adbin, d.adrelid, true), '') END"
            + " AS \"Default\""
            + " FROM pg_catalog.pg_attribute a"
            + " JOIN pg_catalog.pg_type t ON t.oid = a.atttypid"
            + " LEFT JOIN pg_catalog.pg_attrdef d ON d.adrelid = a.attrelid"
            + " AND d.adnum = a.attnum"
            + " LEFT JOIN pg_catalog.pg_collation co ON co.oid = a.attcollation"
            + " WHERE a.attrelid = ?::oid AND a.attnum > 0 AND NOT a.attisdropped"
            + " ORDER BY a.attnum";

    private static final String INDEX_COLUMNS = "SELECT a.attname AS \"Column\","
            + " pg_catalog.format_type(a.atttypid, a.atttypmod) AS \"Type\","
            + " CASE WHEN a.attnum <= (SELECT i.indnkeyatts FROM pg_catalog.pg_index i"
            + " WHERE i.indexrelid = a.attrelid) THEN 'yes' ELSE 'no' END AS \"Key?\","
            + " pg_catalog.pg_get_indexdef(a.attrelid, a.attnum, true) AS \"Definition\""
            + " FROM pg_catalog.pg_attribute a"
            + " WHERE a.attrelid = ?::oid AND a.attnum > 0 AND NOT a.attisdropped"
            + " ORDER BY a.attnum";

    private static final String SEQUENCE = "SELECT pg_catalog.format_type(s.seqtypid, NULL)"
            + " AS \"Type\", s.seqstart AS \"Start\", s.seqmin AS \"Minimum\","
            + " s.seqmax AS \"Maximum\", s.seqincrement AS \"Increment\","
            + " CASE WHEN s.seqcycle THEN 'yes' ELSE 'no' END AS \"Cycles?\","
            + " s.seqcache AS \"Cache\" FROM pg_catalog.pg_sequence s WHERE s.seqrelid = ?::oid";

    /** One relation: its title, its columns (or a sequence's settings), its footers. */
    private void one(String oid, String name, String relkind) throws SQLException, IOException {
        String title;
        String sql;
        List<String> footers = new ArrayList<>();
        switch (relkind) {
            case "r":
            case "p":
                title = (relkind.equals("p") ? "Partitioned table" : "Table");
                sql = COLUMNS;
                tableFooters(oid, footers);
                break;
            case "v":
                title = "View";
                sql = COLUMNS;
                break;
            case "m":
                title = "Materialized view";
                sql = COLUMNS;
                break;
            case "i":
            case "I":
                title = relkind.equals("I") ? "Partitioned index" : "Index";
                sql = INDEX_COLUMNS;
                indexFooter(oid, footers);
                break;
            case "S":
                title = "Sequence";
                sql = SEQUENCE;
                sequenceFooter(oid, footers);
                break;
            default:
                title = "Relation";
                sql = COLUMNS;
                break;
        }
        title += " \"" + name + "\"";
        try (PreparedStatement query = session.db.prepareStatement(sql)) {
            query.setString(1, oid);
            try (ResultSet rows = query.executeQuery()) {
                session.show(rows, title, TableWriter.Expanded.OFF, footers);
            }
        }
    }

    private List<String[]> rows(String sql, String oid, int columns) throws SQLException {
        List<String[]> all = new ArrayList<>();
        try (PreparedStatement query = session.db.prepareStatement(sql)) {
            query.setString(1, oid);
            try (ResultSet rows = query.executeQuery()) {
                while (rows.next()) {
                    String[] row = new String[columns];
                    for (int i = 0; i < columns; i++) {
                        row[i] = rows.getString(i + 1);
                    }
                    all.add(row);
                }
            }
        }
        return all;
    }

    /** A table's indexes, check and foreign-key constraints, and who refers to it. */
    private void tableFooters(String oid, List<String> footers) throws SQLException {
        List<String[]> indexes = rows("SELECT c2.relname, i.indisprimary, i.indisunique,"
                + " con.contype, pg_catalog.pg_get_indexdef(i.indexrelid, 0, true),"
                + " i.indisclustered, i.indisvalid, con.condeferrable, con.condeferred"
                + " FROM pg_catalog.pg_index i"
                + " JOIN pg_catalog.pg_class c2 ON c2.oid = i.indexrelid"
                + " LEFT JOIN pg_catalog.pg_constraint con ON con.conrelid = i.indrelid"
                + " AND con.conindid = i.indexrelid AND con.contype IN ('p', 'u', 'x')"
                + " WHERE i.indrelid = ?::oid ORDER BY i.indisprimary DESC, c2.relname", oid, 9);
        if (!indexes.isEmpty()) {
            footers.add("Indexes:");
            for (String[] index : indexes) {
                StringBuilder line = new StringBuilder("    \"" + index[0] + "\" ");
                if ("t".equals(index[1])) {
                    line.append("PRIMARY KEY, ");
                } else if ("u".equals(index[3])) {
                    line.append("UNIQUE CONSTRAINT, ");
                } else if ("t".equals(index[2])) {
                    line.append("UNIQUE, ");
                }
                String definition = index[4];
                int using = definition.indexOf(" USING ");
                line.append(using >= 0 ? definition.substring(using + 7) : definition);
                if ("t".equals(index[7])) {
                    line.append(" DEFERRABLE");
                }
                if ("t".equals(index[8])) {
                    line.append(" INITIALLY DEFERRED");
                }
                if ("t".equals(index[5])) {
                    line.append(" CLUSTER");
                }
                if (!"t".equals(index[6])) {
                    line.append(" INVALID");
                }
                footers.add(line.toString());
            }
        }
        constraints(oid, "c", "Check constraints:", footers);
        constraints(oid, "f", "Foreign-key constraints:", footers);
        List<String[]> referring = rows("SELECT conrelid::pg_catalog.regclass, conname,"
                + " pg_catalog.pg_get_constraintdef(oid, true) FROM pg_catalog.pg_constraint"
                + " WHERE confrelid = ?::oid AND contype = 'f' ORDER BY conname", oid, 3);
        if (!referring.isEmpty()) {
            footers.add("Referenced by:");
            for (String[] r : referring) {
                footers.add("    TABLE \"" + r[0] + "\" CONSTRAINT \"" + r[1] + "\" " + r[2]);
            }
        }
    }

    private void constraints(String oid, String type, String heading, List<String> footers)
            throws SQLException {
        List<String[]> found = rows("SELECT conname, pg_catalog.pg_get_constraintdef(oid, true)"
                + " FROM pg_catalog.pg_constraint WHERE conrelid = ?::oid AND contype = '" + type
                + "' ORDER BY conname", oid, 2);
        if (!found.isEmpty()) {
            footers.add(heading);
            for (String[] c : found) {
                footers.add("    \"" + c[0] + "\" " + c[1]);
            }
        }
    }

    /** Under an index: what kind, its method, its table. */
    private void indexFooter(String oid, List<String> footers) throws SQLException {
        String[] i = rows("SELECT i.indisprimary, i.indisunique, am.amname,"
                + " n.nspname || '.' || c.relname, i.indisclustered, i.indisvalid"
                + " FROM pg_catalog.pg_index i"
                + " JOIN pg_catalog.pg_class ic ON ic.oid = i.indexrelid"
                + " JOIN pg_catalog.pg_am am ON am.oid = ic.relam"
                + " JOIN pg_catalog.pg_class c ON c.oid = i.indrelid"
                + " JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace"
                + " WHERE i.indexrelid = ?::oid", oid, 6).get(0);
        String line = ("t".equals(i[0]) ? "primary key, " : "t".equals(i[1]) ? "unique, " : "")
                + i[2] + ", for table \"" + i[3] + "\"";
        if (!"t".equals(i[5])) {
            line += ", invalid";
        }
        if ("t".equals(i[4])) {
            line += ", clustered";
        }
        footers.add(line);
    }

    /** Under a sequence: the column that owns it, if any. */
    private void sequenceFooter(String oid, List<String> footers) throws SQLException {
        List<String[]> owner = rows("SELECT n.nspname || '.' || c.relname || '.' || a.attname,"
                + " d.deptype FROM pg_catalog.pg_depend d"
                + " JOIN pg_catalog.pg_class c ON c.oid = d.refobjid"
                + " JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace"
                + " JOIN pg_catalog.pg_attribute a ON a.attrelid = c.oid"
                + " AND a.attnum = d.refobjsubid"
                + " WHERE d.classid = 'pg_catalog.pg_class'::pg_catalog.regclass"
                + " AND d.refclassid = 'pg_catalog.pg_class'::pg_catalog.regclass"
                + " AND d.objid = ?::oid AND d.deptype IN ('a', 'i')", oid, 2);
        if (!owner.isEmpty()) {
            footers.add(("i".equals(owner.get(0)[1]) ? "Sequence for identity column: "
                    : "Owned by: ") + owner.get(0)[0]);
        }
    }
}
