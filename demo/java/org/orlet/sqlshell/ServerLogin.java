// SPDX-License-Identifier: Apache-2.0
package org.orlet.sqlshell;

import java.io.IOException;
import java.net.URLDecoder;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermission;
import java.util.List;
import java.util.Map;
import java.util.Properties;
import java.util.Set;

/**
 * Where a PostgreSQL server is and who logs in, as libpq works it out for psql: a {@code
 * postgresql://} URL, else {@code -h}, {@code -p}, {@code -U} and {@code -d}, else {@code
 * PGHOST}, {@code PGPORT}, {@code PGUSER} and {@code PGDATABASE}, else localhost, 5432 and the
 * login's name; the password from {@code PGPASSWORD} or else the first line of {@code
 * ~/.pgpass} ({@code PGPASSFILE}) that matches, a file read only when nobody but its owner may.
 * The driver speaks TCP alone: where psql would use its socket (no host, or a directory), the
 * shell connects to localhost. A {@code jdbc:} URL goes to the driver as it is.
 */
final class ServerLogin {
    /** Refused: what was given cannot name a server. */
    static final class Refused extends Exception {
        private static final long serialVersionUID = 1L;

        Refused(String message) {
            super(message, null, false, false);
        }
    }

    String host = "localhost";
    String port = "5432";
    String user;
    String database;
    /** A jdbc: URL given as it is, or null. */
    String jdbcUrl;
    /** What the URL adds for the driver (sslmode, application_name), by the driver's names. */
    final Properties extra = new Properties();

    /** Never printed, never logged: only handed to the driver. */
    private char[] password;

    private static final List<String> NAMING = List.of("PGHOST", "PGPORT", "PGUSER",
            "PGDATABASE", "PGPASSWORD");

    /**
     * The server that the options and the environment name.
     *
     * @param url a {@code postgresql://}, {@code postgres://} or {@code jdbc:} URL, or null
     * @return null when nothing names a server: the shell opens H2
     */
    static ServerLogin of(String url, String host, String port, String user, String database,
            Map<String, String> env) throws Refused {
        boolean named = url != null || host != null || port != null || user != null
                || database != null || NAMING.stream().anyMatch(env::containsKey);
        if (!named) {
            return null;
        }
        if (url == null && database != null && isUrl(database)) {
            url = database;
            database = null;
        }
        ServerLogin login = new ServerLogin();
        login.host = first(host, env.get("PGHOST"), login.host);
        login.port = first(port, env.get("PGPORT"), login.port);
        login.user = first(user, env.get("PGUSER"), System.getProperty("user.name"));
        login.database = first(database, env.get("PGDATABASE"), null);
        if (url != null && url.startsWith("jdbc:")) {
            login.jdbcUrl = url;
            login.readJdbcUrl(url);
        } else if (url != null) {
            login.readUrl(url);
        }
        if (login.database == null) {
            login.database = login.user;
        }
        if (login.host.isEmpty() || login.host.startsWith("/")) {
            // A socket's directory: the driver has no sockets, and the server's TCP port is
            // on this machine.
            login.host = "localhost";
        }
        String given = env.get("PGPASSWORD");
        login.password = given != null ? given.toCharArray()
                : passwordFile(env, login.host, login.port, login.database, login.user);
        return login;
    }

    static boolean isUrl(String text) {
        return text.startsWith("postgresql://") || text.startsWith("postgres://")
                || text.startsWith("jdbc:");
    }

    private static String first(String a, String b, String otherwise) {
        return a != null ? a : b != null ? b : otherwise;
    }

    /** {@code postgresql://[user@][host][:port][/database][?name=value&...]}. */
    private void readUrl(String url) throws Refused {
        String rest = url.substring(url.indexOf("://") + 3);
        int query = rest.indexOf('?');
        String params = query < 0 ? "" : rest.substring(query + 1);
        rest = query < 0 ? rest : rest.substring(0, query);
        int slash = rest.indexOf('/');
        String authority = slash < 0 ? rest : rest.substring(0, slash);
        if (slash >= 0 && slash + 1 < rest.length()) {
            database = decode(rest.substring(slash + 1));
        }
        int at = authority.lastIndexOf('@');
        if (at >= 0) {
            String userPart = authority.substring(0, at);
            if (userPart.indexOf(':') >= 0) {
                // It would stay in the process list and the history for all to read.
                throw new Refused("a password in the URL is not taken: give it in PGPASSWORD"
                        + " or ~/.pgpass");
            }
            if (!userPart.isEmpty()) {
                user = decode(userPart);
            }
            authority = authority.substring(at + 1);
        }
        int colon = authority.startsWith("[") ? authority.indexOf(':', authority.indexOf(']'))
                : authority.lastIndexOf(':');
        if (colon >= 0) {
            port = authority.substring(colon + 1);
            authority = authority.substring(0, colon);
        }
        if (authority.startsWith("[") && authority.endsWith("]")) {
            host = authority.substring(1, authority.length() - 1);
        } else if (!authority.isEmpty()) {
            host = decode(authority);
        }
        for (String param : params.isEmpty() ? new String[0] : params.split("&")) {
            int equals = param.indexOf('=');
            if (equals <= 0) {
                throw new Refused("missing \"=\" after \"" + param + "\" in connection info"
                        + " string");
            }
            String name = param.substring(0, equals);
            String value = decode(param.substring(equals + 1));
            switch (name) {
                case "host":
                    host = value;
                    break;
                case "port":
                    port = value;
                    break;
                case "user":
                    user = value;
                    break;
                case "dbname":
                    database = value;
                    break;
                case "sslmode":
                    extra.setProperty("sslmode", value);
                    break;
                case "application_name":
                    extra.setProperty("ApplicationName", value);
                    break;
                case "connect_timeout":
                    extra.setProperty("connectTimeout", value);
                    break;
                case "password":
                    throw new Refused("a password in the URL is not taken: give it in"
                            + " PGPASSWORD or ~/.pgpass");
                default:
                    throw new Refused("invalid URI query parameter: \"" + name + "\"");
            }
        }
        if (!port.matches("[0-9]{1,5}")) {
            throw new Refused("invalid integer value \"" + port + "\" for connection option"
                    + " \"port\"");
        }
    }

    /**
     * The host, port and database of a jdbc: URL, for {@code \\conninfo} and the password
     * file; the driver reads the rest itself.
     */
    private void readJdbcUrl(String url) {
        java.util.regex.Matcher m = java.util.regex.Pattern
                .compile("jdbc:postgresql://(\\[[^]]*]|[^:/?]*)(?::([0-9]+))?(?:/([^?]*))?.*")
                .matcher(url);
        if (!m.matches()) {
            return;
        }
        if (!m.group(1).isEmpty()) {
            host = m.group(1);
        }
        if (m.group(2) != null) {
            port = m.group(2);
        }
        if (m.group(3) != null && !m.group(3).isEmpty()) {
            database = decode(m.group(3));
        }
        java.util.regex.Matcher u = java.util.regex.Pattern.compile("[?&]user=([^&]*)")
                .matcher(url);
        if (u.find()) {
            user = decode(u.group(1));
        }
    }

    private static String decode(String text) {
        return URLDecoder.decode(text.replace("+", "%2B"), StandardCharsets.UTF_8);
    }

    /** The URL the driver is given: no user and no password, which go as properties. */
    String url() {
        if (jdbcUrl != null) {
            return jdbcUrl;
        }
        String h = host.indexOf(':') >= 0 && !host.startsWith("[") ? "[" + host + "]" : host;
        return "jdbc:postgresql://" + h + ":" + port + "/"
                + java.net.URLEncoder.encode(database, StandardCharsets.UTF_8);
    }

    /** The properties the driver is given; the password among them only while connecting. */
    Properties properties() {
        Properties p = new Properties();
        p.putAll(extra);
        if (user != null) {
            p.setProperty("user", user);
        }
        if (password != null) {
            p.setProperty("password", new String(password));
        }
        // The shell's statements go whole, as psql sends them; nothing is prepared behind them.
        p.setProperty("preferQueryMode", "simple");
        p.setProperty("ApplicationName", p.getProperty("ApplicationName", "tavin"));
        return p;
    }

    boolean hasPassword() {
        return password != null;
    }

    void password(char[] typed) {
        password = typed;
    }

    /** The same server as another user, database, host or port ({@code \c}). */
    ServerLogin with(String newDatabase, String newUser, String newHost, String newPort,
            Map<String, String> env) {
        ServerLogin next = new ServerLogin();
        next.extra.putAll(extra);
        next.jdbcUrl = newDatabase == null && newUser == null && newHost == null
                && newPort == null ? jdbcUrl : null;
        next.database = newDatabase != null ? newDatabase : database;
        next.user = newUser != null ? newUser : user;
        next.host = newHost != null ? newHost : host;
        next.port = newPort != null ? newPort : port;
        boolean sameLogin = next.user.equals(user) && next.host.equals(host)
                && next.port.equals(port);
        // As psql: the password typed or found before is used again for the same login.
        next.password = sameLogin ? password : env.containsKey("PGPASSWORD")
                ? env.get("PGPASSWORD").toCharArray()
                : passwordFile(env, next.host, next.port, next.database, next.user);
        return next;
    }

    /**
     * The password of the first line of the password file that matches, {@code *} matching
     * anything, {@code \:} and {@code \\} standing for themselves. A file that its group or
     * others may read is passed over with libpq's warning.
     */
    static char[] passwordFile(Map<String, String> env, String host, String port,
            String database, String user) {
        String named = env.get("PGPASSFILE");
        String home = env.getOrDefault("HOME", System.getProperty("user.home"));
        Path file = named != null ? Path.of(named) : Path.of(home, ".pgpass");
        if (!Files.isRegularFile(file)) {
            return null;
        }
        try {
            Set<PosixFilePermission> mode = Files.getPosixFilePermissions(file,
                    LinkOption.NOFOLLOW_LINKS);
            for (PosixFilePermission bit : mode) {
                if (bit != PosixFilePermission.OWNER_READ
                        && bit != PosixFilePermission.OWNER_WRITE
                        && bit != PosixFilePermission.OWNER_EXECUTE) {
                    System.err.println("WARNING: password file \"" + file + "\" has group or"
                            + " world access; permissions should be u=rw (0600) or less");
                    return null;
                }
            }
            String[] wanted = {host, port, database, user};
            for (String line : Files.readAllLines(file, StandardCharsets.UTF_8)) {
                if (line.startsWith("#")) {
                    continue;
                }
                List<String> fields = passwordFields(line);
                if (fields.size() < 5) {
                    continue;
                }
                boolean matches = true;
                for (int i = 0; i < 4 && matches; i++) {
                    matches = fields.get(i).equals("*") || fields.get(i).equals(wanted[i]);
                }
                if (matches) {
                    return fields.get(4).toCharArray();
                }
            }
        } catch (IOException | UnsupportedOperationException e) {
            return null;
        }
        return null;
    }

    /** A password file's line in its fields: the fifth is the rest of the line. */
    static List<String> passwordFields(String line) {
        List<String> fields = new java.util.ArrayList<>();
        StringBuilder field = new StringBuilder();
        for (int i = 0; i < line.length(); i++) {
            char c = line.charAt(i);
            if (c == '\\' && i + 1 < line.length()) {
                field.append(line.charAt(++i));
            } else if (c == ':' && fields.size() < 4) {
                fields.add(field.toString());
                field.setLength(0);
            } else {
                field.append(c);
            }
        }
        fields.add(field.toString());
        return fields;
    }
}
