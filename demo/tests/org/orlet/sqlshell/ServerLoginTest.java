// SPDX-License-Identifier: Apache-2.0
package org.orlet.sqlshell;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.List;
import java.util.Map;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/** Where a server is and who logs in, read as libpq reads it; the caret under the position. */
class ServerLoginTest {
    @TempDir
    Path home;

    private Map<String, String> env(String... pairs) {
        java.util.HashMap<String, String> env = new java.util.HashMap<>();
        env.put("HOME", home.toString());
        for (int i = 0; i < pairs.length; i += 2) {
            env.put(pairs[i], pairs[i + 1]);
        }
        return env;
    }

    @ParameterizedTest(name = "{0}")
    @CsvSource(delimiter = '|', value = {
        "all parts | postgresql://ann@db.example:6543/sales | db.example | 6543 | ann | sales",
        "scheme postgres | postgres://h/d | h | 5432 | me | d",
        "no database: user's | postgresql://ann@h | h | 5432 | ann | ann",
        "IPv6 and a port | postgresql://[::1]:7000/d | ::1 | 7000 | me | d",
        "percent-encoded | postgresql://a%40b@h/my%20db | h | 5432 | a@b | my db",
        "parameters win | postgresql://h/d?port=6000&user=bob | h | 6000 | bob | d",
        "socket: localhost | postgresql:///d?host=/run/postgresql | localhost | 5432 | me | d",
    })
    void readsUrlsAsLibpq(String what, String url, String host, String port, String user,
            String database) throws ServerLogin.Refused {
        // "me": the login's own name, which libpq takes when none is given.
        String me = System.getProperty("user.name");
        ServerLogin login = ServerLogin.of(url, null, null, null, null, env());
        assertEquals(host, login.host, what);
        assertEquals(port, login.port, what);
        assertEquals(user.replace("me", me), login.user, what);
        assertEquals(database.replace("me", me), login.database, what);
    }

    @ParameterizedTest(name = "{0}")
    @CsvSource(delimiter = '|', value = {
        "password, user part | postgresql://ann:secret@h/d | a password in the URL is not taken",
        "password, parameter | postgresql://h/d?password=x | a password in the URL is not taken",
        "unknown parameter   | postgresql://h/d?c=red      | invalid URI query parameter: \"c\"",
        "port not a number          | postgresql://h:http/d       | invalid integer value \"http\"",
    })
    void refusesWhatLibpqRefusesOrWouldShow(String what, String url, String message) {
        ServerLogin.Refused e = assertThrows(ServerLogin.Refused.class,
                () -> ServerLogin.of(url, null, null, null, null, env()), what);
        assertTrue(e.getMessage().startsWith(message), what + ": " + e.getMessage());
        assertTrue(!e.getMessage().contains("secret"), what);
    }

    @Test
    void namesAServerOnlyWhenSomethingDoes() throws ServerLogin.Refused {
        assertNull(ServerLogin.of(null, null, null, null, null, env()));
        ServerLogin login = ServerLogin.of(null, null, null, null, null,
                env("PGPORT", "6001", "PGHOST", "/var/run/postgresql"));
        assertEquals("localhost", login.host);
        assertEquals("6001", login.port);
        // The options come before the variables.
        login = ServerLogin.of(null, "opt-host", null, "opt-user", null, env("PGHOST", "env"));
        assertEquals("opt-host", login.host);
        assertEquals("opt-user", login.database);
    }

    @Test
    void jdbcUrlGoesAsItIs() throws ServerLogin.Refused {
        String url = "jdbc:postgresql://10.0.0.1:6100/shop?user=ann&ssl=true";
        ServerLogin login = ServerLogin.of(url, null, null, null, null, env());
        assertEquals(url, login.url());
        assertEquals("10.0.0.1", login.host);
        assertEquals("6100", login.port);
        assertEquals("shop", login.database);
        assertEquals("ann", login.user);
    }

    @ParameterizedTest(name = "{0}")
    @CsvSource(delimiter = '|', value = {
        "plain               | h:5432:d:u:pw           | h,5432,d,u,pw",
        "escaped colon       | h:5432:d:u:p\\:w        | h,5432,d,u,p:w",
        "escaped backslash   | h\\\\x:1:d:u:pw         | h\\x,1,d,u,pw",
        "colons in password  | h:1:d:u:a:b             | h,1,d,u,a:b",
    })
    void readsPasswordFileFields(String what, String line, String fields) {
        assertEquals(List.of(fields.split(",")), ServerLogin.passwordFields(line), what);
    }

    private Path passwordFile(String mode, String... lines) throws IOException {
        Path file = home.resolve(".pgpass");
        Files.write(file, List.of(lines));
        Files.setPosixFilePermissions(file, PosixFilePermissions.fromString(mode));
        return file;
    }

    @Test
    void takesTheFirstMatchingLineOfAPrivatePasswordFile() throws IOException {
        passwordFile("rw-------", "# a comment", "other:5432:*:ann:no", "*:5432:*:ann:first",
                "h:5432:d:ann:second");
        assertArrayEquals("first".toCharArray(),
                ServerLogin.passwordFile(env(), "h", "5432", "d", "ann"));
        assertNull(ServerLogin.passwordFile(env(), "h", "5433", "d", "ann"));
    }

    @Test
    void passesOverAPasswordFileOthersMayRead() throws IOException {
        passwordFile("rw-r--r--", "*:*:*:*:pw");
        assertNull(ServerLogin.passwordFile(env(), "h", "5432", "d", "ann"));
        Path named = passwordFile("rw-------", "*:*:*:*:named");
        Map<String, String> elsewhere = env("PGPASSFILE", named.toString(), "HOME", "/none");
        assertArrayEquals("named".toCharArray(),
                ServerLogin.passwordFile(elsewhere, "h", "5432", "d", "ann"));
    }

    /** The line shown after {@code LINE n: }, and the cells before the caret below it. */
    @ParameterizedTest(name = "{0}")
    @CsvSource(delimiter = '|', value = {
        "first line      | SELECT nosuch;             | 8  | LINE 1: SELECT nosuch;        | 15",
        "CR LF, line 2   | SELECT 1,<CR><NL>  nosuch; | 14 | LINE 2:   nosuch;             | 10",
        "tab as a blank  | SELECT<TAB>nosuch;         | 8  | LINE 1: SELECT nosuch;        | 15",
        "wide characters | SELECT 東京, nosuch;       | 12 | LINE 1: SELECT 東京, nosuch;  | 21",
        "end of input    | SELECT 1 +                 | 11 | LINE 1: SELECT 1 +            | 18",
    })
    void putsTheCaretWhereLibpqDoes(String what, String sql, int position, String line,
            int cells) {
        String text = sql.replace("<NL>", "\n").replace("<CR>", "\r").replace("<TAB>", "\t");
        assertEquals(line + "\n" + " ".repeat(cells) + "^\n", ServerRun.caret(text, position),
                what);
    }

    @Test
    void showsNoCaretPastTheEnd() {
        assertEquals("", ServerRun.caret("SELECT", 9));
    }

    @Test
    void cutsALongLineAroundTheCaret() {
        String head = "SELECT " + "x, ".repeat(30);
        // Near the start: the line is cut after sixty cells.
        String early = ServerRun.caret(head + "y", 8);
        assertEquals("LINE 1: " + (head + "y").substring(0, 60) + "...\n" + " ".repeat(15)
                + "^\n", early);
        // Far along: cut before, and ten cells kept after the spot.
        String sql = head + "nosuch, " + "z, ".repeat(20);
        int at = head.length() + 1;
        String[] late = ServerRun.caret(sql, at).split("\n");
        assertTrue(late[0].startsWith("LINE 1: ...") && late[0].endsWith("..."), late[0]);
        assertEquals(late[0].indexOf("nosuch"), late[1].indexOf('^'));
        assertEquals(60 + "LINE 1: ......".length(), late[0].length());
    }
}
