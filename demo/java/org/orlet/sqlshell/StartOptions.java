// SPDX-License-Identifier: Apache-2.0
package org.orlet.sqlshell;

import java.util.ArrayList;
import java.util.List;

/**
 * The command line, read as psql reads its own: short options may be joined ({@code -At},
 * {@code -Atc 'SELECT 1'}), a value may follow its letter at once ({@code -F;}) or as the next
 * argument, long options take theirs after {@code =} or as the next argument.
 */
final class StartOptions {
    static final String USAGE = "usage: tavin-demo [OPTION]... [-c COMMAND | -f FILE]...\n"
            + "  --db PATH              open (or create) the database in PATH.mv.db, not in " +
                    "memory;\n"
            + "                         a new one starts with the sample tables, one there as it " +
                    "is\n"
            + "  -h, --host=HOST        the PostgreSQL server's host (localhost where psql\n"
            + "                         would use its socket)\n"
            + "  -p, --port=PORT        the server's port (5432)\n"
            + "  -U, --username=USER    the user to log in as (the login's name)\n"
            + "  -d, --dbname=DBNAME    the database on the server, or a postgresql:// URL\n"
            + "  URL, or DBNAME [USER]  a postgresql:// or jdbc: URL; without any of these, nor\n"
            + "                         a PG* variable, the shell opens H2\n"
            + "  -c, --command=COMMAND  run the statements and backslash commands of COMMAND\n"
            + "  -f, --file=FILE        run the statements and backslash commands of FILE (- for\n"
            + "                         standard input)\n"
            + "  -v, --set=, --variable=NAME=VALUE\n"
            + "                         set a variable, as \\set does (ON_ERROR_STOP=1: stop at " +
                    "the\n"
            + "                         first error)\n"
            + "  -X, --no-psqlrc        do not read the start-up file ~/.tavinrc\n"
            + "  -q, --quiet            no messages, only the results of statements\n"
            + "  -A, --no-align         unaligned output: values between separators\n"
            + "  --csv                  CSV output\n"
            + "  -t, --tuples-only      rows only: no header, title or footer\n"
            + "  -x, --expanded         records, one after the other\n"
            + "  -F, --field-separator=STRING  between the values of unaligned output (|)\n"
            + "  -R, --record-separator=STRING after each row of unaligned output (newline)\n"
            + "  -P, --pset=NAME[=VALUE]       an output option, as \\pset does\n"
            + "  -?, --help             this help\n"
            + "  -c and -f run in their order, then the shell exits: 0, 1 after an error in the " +
                    "last\n"
            + "  -c or when output failed, 3 when ON_ERROR_STOP stopped a file\n";

    /** Refused: the message goes with the usage to standard error, and the status is 2. */
    static final class Refused extends Exception {
        private static final long serialVersionUID = 1L;

        Refused(String message) {
            super(message, null, false, false);
        }
    }

    String database;
    /** The server: -h, -p, -U and -d, and a URL (or a database and a user) given alone. */
    String host;
    String port;
    String user;
    String dbname;
    String url;
    private int positional;
    /** {@code -c} and {@code -f} in their order: {@code {"-c", COMMAND}} or {@code {"-f", FILE}}.
     * */
    final List<String[]> actions = new ArrayList<>();
    /** {@code -v}: {@code {NAME, VALUE}} in their order. */
    final List<String[]> variables = new ArrayList<>();
    /** Output options, each as {@code \pset} takes them: {@code {NAME, VALUE}}. */
    final List<String[]> psets = new ArrayList<>();
    boolean quiet;
    boolean noStartupFile;
    boolean help;

    private static final String WITH_VALUE = "cfvFRPhpUd";
    private static final String FLAGS = "AtqXx?";

    static StartOptions read(String[] args) throws Refused {
        StartOptions options = new StartOptions();
        for (int i = 0; i < args.length; i++) {
            String arg = args[i];
            if (arg.startsWith("--")) {
                int equals = arg.indexOf('=');
                String name = equals < 0 ? arg : arg.substring(0, equals);
                String value = equals < 0 ? null : arg.substring(equals + 1);
                String letter = LONG.get(name);
                if (letter == null) {
                    throw new Refused("unknown option '" + arg + "'");
                }
                if (letter.length() == 1 && WITH_VALUE.indexOf(letter.charAt(0)) >= 0
                        || letter.equals("db")) {
                    if (value == null) {
                        if (i + 1 >= args.length) {
                            throw new Refused("option '" + name + "' requires an argument");
                        }
                        value = args[++i];
                    }
                } else if (value != null) {
                    throw new Refused("option '" + name + "' takes no argument");
                }
                options.take(letter, value, arg);
            } else if (arg.startsWith("-") && arg.length() > 1) {
                for (int k = 1; k < arg.length(); k++) {
                    char c = arg.charAt(k);
                    if (WITH_VALUE.indexOf(c) >= 0) {
                        String value;
                        if (k + 1 < arg.length()) {
                            value = arg.substring(k + 1);
                        } else if (i + 1 < args.length) {
                            value = args[++i];
                        } else {
                            throw new Refused("option requires an argument -- '" + c + "'");
                        }
                        options.take(String.valueOf(c), value, "-" + c);
                        break;
                    }
                    if (FLAGS.indexOf(c) < 0) {
                        throw new Refused("invalid option -- '" + c + "'");
                    }
                    options.take(String.valueOf(c), null, "-" + c);
                }
            } else if (options.positional == 0) {
                options.positional++;
                if (ServerLogin.isUrl(arg)) {
                    options.url = arg;
                } else if (options.dbname == null) {
                    options.dbname = arg;
                }
            } else if (options.positional == 1) {
                options.positional++;
                if (options.user == null) {
                    options.user = arg;
                }
            } else {
                throw new Refused("extra command-line argument \"" + arg + "\" ignored");
            }
        }
        return options;
    }

    private static final java.util.Map<String, String> LONG = java.util.Map.ofEntries(
            java.util.Map.entry("--db", "db"),
            java.util.Map.entry("--command", "c"),
            java.util.Map.entry("--file", "f"),
            java.util.Map.entry("--set", "v"),
            java.util.Map.entry("--variable", "v"),
            java.util.Map.entry("--field-separator", "F"),
            java.util.Map.entry("--record-separator", "R"),
            java.util.Map.entry("--pset", "P"),
            java.util.Map.entry("--host", "h"),
            java.util.Map.entry("--port", "p"),
            java.util.Map.entry("--username", "U"),
            java.util.Map.entry("--dbname", "d"),
            java.util.Map.entry("--no-align", "A"),
            java.util.Map.entry("--csv", "csv"),
            java.util.Map.entry("--tuples-only", "t"),
            java.util.Map.entry("--quiet", "q"),
            java.util.Map.entry("--no-psqlrc", "X"),
            java.util.Map.entry("--expanded", "x"),
            java.util.Map.entry("--help", "?"));

    private void take(String option, String value, String given) throws Refused {
        switch (option) {
            case "db":
                database = value;
                break;
            case "c":
            case "f":
                actions.add(new String[] {"-" + option, value});
                break;
            case "v": {
                int equals = value.indexOf('=');
                if (equals <= 0) {
                    throw new Refused(given + " " + value + ": expected NAME=VALUE");
                }
                variables.add(new String[] {value.substring(0, equals), value.substring(equals
                        + 1)});
                break;
            }
            case "P": {
                int equals = value.indexOf('=');
                psets.add(equals < 0
                        ? new String[] {value}
                        : new String[] {value.substring(0, equals), value.substring(equals + 1)});
                break;
            }
            case "F":
                psets.add(new String[] {"fieldsep", value});
                break;
            case "R":
                psets.add(new String[] {"recordsep", value});
                break;
            case "A":
                psets.add(new String[] {"format", "unaligned"});
                break;
            case "csv":
                psets.add(new String[] {"format", "csv"});
                break;
            case "t":
                psets.add(new String[] {"tuples_only", "on"});
                break;
            case "x":
                psets.add(new String[] {"expanded", "on"});
                break;
            case "q":
                quiet = true;
                break;
            case "X":
                noStartupFile = true;
                break;
            case "?":
                help = true;
                break;
            case "h":
                host = value;
                break;
            case "p":
                port = value;
                break;
            case "U":
                user = value;
                break;
            case "d":
                if (ServerLogin.isUrl(value)) {
                    url = value;
                } else {
                    dbname = value;
                }
                break;
            default:
                throw new Refused("unknown option '" + given + "'");
        }
    }
}
