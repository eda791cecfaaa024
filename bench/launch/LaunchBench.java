// SPDX-License-Identifier: Apache-2.0
import java.io.FileInputStream;
import java.io.IOException;
import java.nio.file.DirectoryStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Locale;
import org.orlet.jni.NativeShell;
import org.orlet.jni.ShellManager;

/**
 * Call latency of a launch of /bin/true, with the JVM holding a given number of open descriptors:
 * NativeShell.exec and NativeShell.popen, the raw ShellManager.exec and ShellManager.popen, and
 * ProcessBuilder.start (inheritIO). Timed until the call returns; waiting for the child, and
 * closing its pipe, happen outside the timed part. Each kind runs in blocks of consecutive
 * launches (right after a ProcessBuilder launch, a ShellManager launch takes about twice as long
 * as among its own kind), ten passes over the kinds in an order that rotates from pass to pass,
 * so that any drift of the machine spreads over all of them.
 *
 * <p>Prints the median of each, one RESULT line for bench/launch/run and one ROUNDS line with the
 * median of each pass.
 *
 * <p>Usage: LaunchBench launches descriptors   (launches of each kind after a tenth of that
 * unrecorded; ProcessBuilder, which closes every descriptor one by one, gets a tenth of them)
 */
public final class LaunchBench {
    private static final String[] TRUE = {"/bin/true"};

    /** One kind of launch: how it starts, and how what it started is ended, untimed. */
    private static final class Launch {
        interface Start {
            Object start() throws Exception;
        }

        interface Finish {
            void finish(Object started) throws Exception;
        }

        final Start start;
        final Finish finish;

        Launch(Start start, Finish finish) {
            this.start = start;
            this.finish = finish;
        }
    }

    private static final ProcessBuilder INHERITING = new ProcessBuilder(TRUE).inheritIO();

    private static final String[] KEYS = {
        "native_shell_exec_us", "native_shell_popen_us", "raw_exec_us", "raw_popen_us", "pb_us"
    };
    private static final String[] NAMES = {
        "NativeShell.exec", "NativeShell.popen", "ShellManager.exec (raw)",
        "ShellManager.popen (raw)", "ProcessBuilder.start, inheritIO"
    };

    private static final Launch[] LAUNCHES = {
        new Launch(() -> NativeShell.exec(TRUE), started -> ((NativeShell) started).waitFor()),
        new Launch(
                () -> NativeShell.popen(TRUE),
                started -> {
                    NativeShell shell = (NativeShell) started;
                    shell.getOutputStream().close();
                    shell.waitFor();
                }),
        new Launch(
                () -> ShellManager.exec(TRUE),
                started -> ShellManager.waitPid(((NativeShell) started).pid())),
        new Launch(
                () -> ShellManager.popen(TRUE),
                started -> {
                    NativeShell shell = (NativeShell) started;
                    ShellManager.close(shell.fd());
                    ShellManager.waitPid(shell.pid());
                }),
        new Launch(INHERITING::start, started -> ((Process) started).waitFor()),
    };

    private LaunchBench() {}

    /** Nanoseconds until the launch returned; the child is then waited for, untimed. */
    private static long time(Launch launch) throws Exception {
        long t0 = System.nanoTime();
        Object started = launch.start.start();
        long t1 = System.nanoTime();
        launch.finish.finish(started);
        return t1 - t0;
    }

    private static int openDescriptors() throws IOException {
        int n = 0;
        try (DirectoryStream<Path> fds = Files.newDirectoryStream(Paths.get("/proc/self/fd"))) {
            for (Path ignored : fds) {
                n++;
            }
        }
        return n - 1; // the listing's own
    }

    public static void main(String[] args) throws Exception {
        int launches = Integer.parseInt(args[0]);
        int wanted = Integer.parseInt(args[1]);
        // The library loaded first, as by a tool's first program, before its descriptors pile up:
        // it then holds low slots for the pipes of the launches that come later.
        NativeShell.exec(TRUE).waitFor();
        List<FileInputStream> held = new ArrayList<>();
        for (int missing = wanted - openDescriptors(); missing > 0; missing--) {
            held.add(new FileInputStream("/dev/null"));
        }
        int open = openDescriptors();

        int passes = 10;
        int[] block = new int[LAUNCHES.length];
        long[][] samples = new long[LAUNCHES.length][];
        for (int m = 0; m < LAUNCHES.length; m++) {
            int n = m == LAUNCHES.length - 1 ? Math.max(launches / 10, passes) : launches;
            block[m] = Math.max(n / passes, 1);
            samples[m] = new long[block[m] * passes];
            for (int i = 0; i < block[m]; i++) {
                time(LAUNCHES[m]); // warm-up
            }
        }
        for (int pass = 0; pass < passes; pass++) {
            for (int k = 0; k < LAUNCHES.length; k++) {
                int m = (k + pass) % LAUNCHES.length;
                for (int i = 0; i < block[m]; i++) {
                    samples[m][pass * block[m] + i] = time(LAUNCHES[m]);
                }
            }
        }

        // The median of each pass as well, in the order of the passes: how far the machine
        // drifted over the run, which the plot of the run shows as each median's spread.
        StringBuilder rounds = new StringBuilder("ROUNDS fds=" + open);
        for (int m = 0; m < LAUNCHES.length; m++) {
            rounds.append(' ').append(KEYS[m]).append('=');
            for (int pass = 0; pass < passes; pass++) {
                Arrays.sort(samples[m], pass * block[m], (pass + 1) * block[m]);
                rounds.append(pass == 0 ? "" : ",")
                        .append(String.format(
                                Locale.ROOT,
                                "%.1f",
                                samples[m][pass * block[m] + block[m] / 2] / 1000.0));
            }
        }

        StringBuilder result = new StringBuilder("RESULT fds=" + open);
        System.out.printf("JVM with %d open descriptors:%n", open);
        for (int m = 0; m < LAUNCHES.length; m++) {
            Arrays.sort(samples[m]);
            double median = samples[m][samples[m].length / 2] / 1000.0;
            System.out.printf(
                    "  %-32s median %9.1f us  (%d launches)%n",
                    NAMES[m],
                    median,
                    samples[m].length);
            result.append(String.format(" %s=%.1f", KEYS[m], median));
        }
        System.out.println(result);
        System.out.println(rounds);
        for (FileInputStream in : held) {
            in.close();
        }
    }
}
