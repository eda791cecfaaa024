// SPDX-License-Identifier: Apache-2.0
import java.io.BufferedReader;
import java.io.ByteArrayOutputStream;
import java.io.FileInputStream;
import java.io.FileOutputStream;
import java.io.InputStream;
import java.io.InputStreamReader;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.util.Arrays;
import org.orlet.jni.Launch;
import org.orlet.jni.NativeShell;

/**
 * The Java contenders of bench/pty/run, in one JVM kept warm between the driver's blocks: a
 * program on a pseudo-terminal of its own through NativeShell (start until the first byte read
 * from getInputStream, and until end of file with waitFor returned), and the same program started
 * by NativeShell.exec without a terminal (start until waitFor returned), the two taking turns
 * round by round.
 *
 * <p>Arguments: COMMANDS REPORT EXPECTED PROGRAM [ARG...]. Each line read from COMMANDS is a
 * number of rounds to run; for each round a line {@code SAMPLE contender first-ns end-ns} (first
 * -1 where nothing is read) goes to REPORT, then {@code DONE} once the block is over. The program
 * on the terminal must write exactly EXPECTED and exit with 0, or the benchmark stops: a figure of
 * a start that failed would be no figure. Its standard output is this JVM's (the driver points it
 * at /dev/null), and so is that of the exec'd program.
 */
public final class PtyBench {
    private PtyBench() {}

    public static void main(String[] args) throws Exception {
        if (!NativeShell.isNative()) {
            throw new IllegalStateException("the native library did not load: nothing to measure");
        }
        byte[] expected = args[2].getBytes(StandardCharsets.UTF_8);
        String[] command = Arrays.copyOfRange(args, 3, args.length);
        Launch terminal = new Launch(command).pseudoTerminal(80, 24);
        byte[] buffer = new byte[4096];
        ByteArrayOutputStream output = new ByteArrayOutputStream();
        long round = 0;
        try (BufferedReader commands =
                        new BufferedReader(
                                new InputStreamReader(
                                        new FileInputStream(args[0]), StandardCharsets.UTF_8));
                PrintStream report =
                        new PrintStream(new FileOutputStream(args[1]), false, "UTF-8")) {
            for (String line; (line = commands.readLine()) != null; ) {
                int rounds = Integer.parseInt(line.trim());
                for (int i = 0; i < rounds; i++, round++) {
                    // Each goes first in every other round: neither always follows the other.
                    if (round % 2 == 0) {
                        onTerminal(terminal, buffer, output, expected, report);
                        exec(command, report);
                    } else {
                        exec(command, report);
                        onTerminal(terminal, buffer, output, expected, report);
                    }
                }
                report.println("DONE");
                report.flush();
            }
        }
    }

    private static void onTerminal(
            Launch launch,
            byte[] buffer,
            ByteArrayOutputStream output,
            byte[] expected,
            PrintStream report)
            throws Exception {
        output.reset();
        long start = System.nanoTime();
        long first;
        long end;
        int code;
        try (NativeShell program = NativeShell.start(launch)) {
            InputStream in = program.getInputStream();
            int n = in.read(buffer);
            first = System.nanoTime();
            while (n >= 0) {
                output.write(buffer, 0, n);
                n = in.read(buffer);
            }
            code = program.waitFor();
            end = System.nanoTime();
        }
        if (code != 0 || !Arrays.equals(output.toByteArray(), expected)) {
            throw new IllegalStateException(
                    "on the terminal the program exited with "
                            + code
                            + " after writing "
                            + Arrays.toString(output.toByteArray()));
        }
        report.printf("SAMPLE native_shell_pty %d %d%n", first - start, end - start);
    }

    private static void exec(String[] command, PrintStream report) throws Exception {
        long start = System.nanoTime();
        int code = NativeShell.exec(command).waitFor();
        long end = System.nanoTime();
        if (code != 0) {
            throw new IllegalStateException("exec'd, the program exited with " + code);
        }
        report.printf("SAMPLE native_shell_exec -1 %d%n", end - start);
    }
}
