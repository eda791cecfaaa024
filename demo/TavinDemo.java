import java.io.IOException;
import java.io.OutputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.OptionalInt;
import org.orlet.jni.NativeShell;
import org.orlet.jni.NativeShellException;
import org.orlet.jni.ShellManager;

/**
 * What a SQL shell needs libtavin for: it formats a query's result to the terminal's width and
 * shows it through a pager that shares the terminal, fed through a pipe.
 */
public final class TavinDemo {
    private static final int DEFAULT_WIDTH = 80;
    private static final int ROWS = 14;
    private static final String[] HEADER = {
        "id", "name", "city", "signed_up", "balance", "last_order",
    };
    private static final boolean[] RIGHT_ALIGNED = {true, false, false, false, true, false};

    private TavinDemo() {}

    /**
     * Prints the terminal's width, pages a generated result table formatted to it, and prints the
     * pager's exit code; exits with that code when it is not 0.
     *
     * @param args not used
     * @throws NativeShellException when the pager could not be started or waited for
     * @throws IOException when the pager's input pipe could not be closed
     * @throws InterruptedException when interrupted while waiting for the pager
     */
    public static void main(String[] args)
            throws NativeShellException, IOException, InterruptedException {
        OptionalInt columns = ShellManager.terminalWidth();
        int width = columns.orElse(DEFAULT_WIDTH);
        boolean terminal = ShellManager.getScreenWidth() >= 0;
        if (columns.isPresent()) {
            System.out.println("terminal width: " + width + " columns");
        } else {
            String why =
                    terminal ? "the terminal reports none" : "standard output is not a terminal";
            System.out.println("terminal width: none (" + why + "), using " + width + " columns");
        }

        List<String> page = new ArrayList<>();
        page.add("tavin> SELECT * FROM customers ORDER BY id;");
        page.addAll(format(HEADER, RIGHT_ALIGNED, rows(), width));
        page.add("(" + ROWS + " rows)");

        String[] pager = pager(terminal);
        // The pager writes to the same standard output: what is buffered here must go first.
        System.out.flush();
        int code;
        try (NativeShell shell = NativeShell.popen(pager)) {
            feed(shell.getOutputStream(), page);
            // The pager reads until end of file: its input must be closed before it can end.
            shell.getOutputStream().close();
            code = shell.waitFor();
        }
        System.out.println("pager " + pager[0] + ": exit code " + code);
        if (code != 0) {
            System.exit(code);
        }
    }

    /** less where a person reads the output, cat where it goes to a file or another program. */
    private static String[] pager(boolean terminal) {
        if (terminal) {
            // The library runs a path, not a name: PATH is searched here.
            String path = System.getenv("PATH");
            for (String dir : (path == null ? "" : path).split(":")) {
                Path less = Path.of(dir.isEmpty() ? "." : dir, "less");
                if (Files.isRegularFile(less) && Files.isExecutable(less)) {
                    // -F: quit at once when the page fits the screen; -X: leave it on the screen.
                    return new String[] {less.toString(), "-F", "-X"};
                }
            }
        }
        return new String[] {"/bin/cat"};
    }

    private static void feed(OutputStream pager, List<String> lines) throws IOException {
        try {
            for (String line : lines) {
                pager.write((line + "\n").getBytes(StandardCharsets.UTF_8));
            }
        } catch (IOException e) {
            // A reader who quits less early closes the pipe; the rest of the page is not wanted.
            if (!"Broken pipe".equals(e.getMessage())) {
                throw e;
            }
        }
    }

    /** A made-up customers table, the same on every run. */
    private static List<String[]> rows() {
        String[] first = {"Ada", "Grace", "Alan", "Edsger", "Barbara", "Donald", "Frances", "John"};
        String[] last = {
            "Lovelace", "Hopper", "Turing", "Dijkstra", "Liskov", "Knuth", "Allen", "Backus",
        };
        String[] cities = {
            "London", "New York", "Manchester", "Rotterdam", "Los Angeles", "Milwaukee", "Peru, NY",
        };
        String[] items = {
            "2 x mechanical keyboard, express delivery",
            "box of punched cards",
            "compiler textbook (3rd edition), gift wrapped",
            "one spare vacuum tube",
            "printer paper, 5 reams",
            "USB-C cable",
        };
        List<String[]> rows = new ArrayList<>();
        for (int i = 1; i <= ROWS; i++) {
            int cents = (i * 7919 * 31) % 500000;
            rows.add(
                    new String[] {
                        Integer.toString(i),
                        first[i % first.length] + " " + last[(i * 3) % last.length],
                        cities[(i * 5) % cities.length],
                        String.format("2024-%02d-%02d", 1 + (i * 5) % 12, 1 + (i * 11) % 28),
                        String.format("%d.%02d", cents / 100, cents % 100),
                        items[(i * 7) % items.length],
                    });
        }
        return rows;
    }

    /**
     * Lays the table out in the manner of a SQL shell. When its natural width exceeds the
     * terminal's, the widest column gives up one character at a time, and cut cells end in "~",
     * until every line fits or each column is down to three characters.
     */
    private static List<String> format(
            String[] header, boolean[] right, List<String[]> rows, int width) {
        int n = header.length;
        int[] w = new int[n];
        for (int c = 0; c < n; c++) {
            w[c] = header[c].length();
            for (String[] row : rows) {
                w[c] = Math.max(w[c], row[c].length());
            }
        }
        while (lineWidth(w) > width) {
            int widest = 0;
            for (int c = 1; c < n; c++) {
                if (w[c] > w[widest]) {
                    widest = c;
                }
            }
            if (w[widest] <= 3) {
                break;
            }
            w[widest]--;
        }
        List<String> lines = new ArrayList<>();
        lines.add(line(header, new boolean[n], w));
        StringBuilder rule = new StringBuilder();
        for (int c = 0; c < n; c++) {
            rule.append(c == 0 ? "-" : "-+-").append("-".repeat(w[c]));
        }
        lines.add(rule.append('-').toString());
        for (String[] row : rows) {
            lines.add(line(row, right, w));
        }
        return lines;
    }

    private static int lineWidth(int[] w) {
        int sum = 2 + 3 * (w.length - 1);
        for (int x : w) {
            sum += x;
        }
        return sum;
    }

    private static String line(String[] cells, boolean[] right, int[] w) {
        StringBuilder b = new StringBuilder();
        for (int c = 0; c < cells.length; c++) {
            String cell = cells[c];
            if (cell.length() > w[c]) {
                cell = cell.substring(0, w[c] - 1) + "~";
            }
            String pad = " ".repeat(w[c] - cell.length());
            b.append(c == 0 ? " " : " | ").append(right[c] ? pad + cell : cell + pad);
        }
        return b.toString().stripTrailing();
    }
}
