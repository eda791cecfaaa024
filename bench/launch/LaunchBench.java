import java.io.IOException;
import java.util.Arrays;
import org.orlet.jni.NativeShell;
import org.orlet.jni.NativeShellException;
import org.orlet.jni.ShellManager;

/**
 * Launch latency of ShellManager.exec and ShellManager.popen against ProcessBuilder.start, for
 * /bin/true: the time until the call returns. Waiting for the child, and closing its pipe, happen
 * outside the timed part. Each round runs the four launches once, in an order that rotates from
 * round to round, so that none of them always follows the same one.
 *
 * <p>Prints the median of each, the ratios of the matching pairs, and one RESULT line for scripts.
 *
 * <p>Usage: LaunchBench [rounds]   (default 1000, after rounds / 5 unrecorded warm-up rounds)
 */
public final class LaunchBench {
    private static final String[] TRUE = {"/bin/true"};

    private interface Launch {
        Object start() throws IOException, NativeShellException;

        void finish(Object started) throws IOException, InterruptedException, NativeShellException;
    }

    private static final ProcessBuilder INHERITING = new ProcessBuilder(TRUE).inheritIO();
    private static final ProcessBuilder PIPED =
            new ProcessBuilder(TRUE)
                    .redirectOutput(ProcessBuilder.Redirect.INHERIT)
                    .redirectError(ProcessBuilder.Redirect.INHERIT);

    private static final String[] NAMES = {
        "ShellManager.exec", "ProcessBuilder.start, inheritIO",
        "ShellManager.popen", "ProcessBuilder.start, piped stdin"
    };

    private static final Launch[] LAUNCHES = {
        new Launch() {
            @Override
            public Object start() throws NativeShellException {
                return ShellManager.exec(TRUE);
            }

            @Override
            public void finish(Object started) throws NativeShellException {
                ShellManager.waitPid(((NativeShell) started).pid());
            }
        },
        new Launch() {
            @Override
            public Object start() throws IOException {
                return INHERITING.start();
            }

            @Override
            public void finish(Object started) throws InterruptedException {
                ((Process) started).waitFor();
            }
        },
        new Launch() {
            @Override
            public Object start() throws NativeShellException {
                return ShellManager.popen(TRUE);
            }

            @Override
            public void finish(Object started) throws IOException, NativeShellException {
                NativeShell shell = (NativeShell) started;
                ShellManager.close(shell.fd());
                ShellManager.waitPid(shell.pid());
            }
        },
        new Launch() {
            @Override
            public Object start() throws IOException {
                return PIPED.start();
            }

            @Override
            public void finish(Object started) throws IOException, InterruptedException {
                Process process = (Process) started;
                process.getOutputStream().close();
                process.waitFor();
            }
        },
    };

    private LaunchBench() {}

    public static void main(String[] args) throws Exception {
        int rounds = args.length > 0 ? Integer.parseInt(args[0]) : 1000;
        int warmup = Math.max(rounds / 5, 50);
        long[][] samples = new long[LAUNCHES.length][rounds];
        for (int round = -warmup; round < rounds; round++) {
            for (int k = 0; k < LAUNCHES.length; k++) {
                int m = Math.floorMod(k + round, LAUNCHES.length);
                long t0 = System.nanoTime();
                Object started = LAUNCHES[m].start();
                long t1 = System.nanoTime();
                LAUNCHES[m].finish(started);
                if (round >= 0) {
                    samples[m][round] = t1 - t0;
                }
            }
        }

        double[] median = new double[LAUNCHES.length];
        for (int m = 0; m < LAUNCHES.length; m++) {
            Arrays.sort(samples[m]);
            median[m] = samples[m][rounds / 2] / 1000.0;
        }
        Runtime rt = Runtime.getRuntime();
        System.out.printf(
                "heap: max %d MiB, committed %d MiB; %d rounds after %d warm-up%n",
                rt.maxMemory() >> 20, rt.totalMemory() >> 20, rounds, warmup);
        for (int m = 0; m < LAUNCHES.length; m++) {
            System.out.printf("  %-34s median %9.1f us%n", NAMES[m], median[m]);
        }
        System.out.printf(
                "  ratio ProcessBuilder inheritIO / exec:    %5.2fx (goal >= 3.5x)%n",
                median[1] / median[0]);
        System.out.printf(
                "  ratio ProcessBuilder piped / popen:       %5.2fx (goal >= 6x)%n",
                median[3] / median[2]);
        System.out.printf(
                "RESULT exec_us=%.1f pb_inherit_us=%.1f popen_us=%.1f pb_piped_us=%.1f%n",
                median[0], median[1], median[2], median[3]);
    }
}
