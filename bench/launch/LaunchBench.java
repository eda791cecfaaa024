import java.io.IOException;
import java.util.Arrays;
import org.orlet.jni.NativeShell;
import org.orlet.jni.NativeShellException;
import org.orlet.jni.ShellManager;

/**
 * Launch latency of ShellManager.exec and ShellManager.popen against ProcessBuilder.start, for
 * /bin/true: the time until the call returns. Waiting for the child, and closing its pipe, happen
 * outside the timed part. Each kind runs in blocks of consecutive launches: timed right after a
 * ProcessBuilder launch, a ShellManager launch takes about twice as long as among its own kind, so
 * interleaving would charge one kind with another's aftermath. Ten passes over the four kinds, in
 * an order that rotates from pass to pass, spread any drift of the machine over all of them.
 *
 * <p>Prints the median of each, the ratios of the matching pairs, and one RESULT line for scripts.
 *
 * <p>Usage: LaunchBench [launches]   (of each kind, default 1000, after a tenth of that unrecorded)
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

    /** Nanoseconds until the launch returned; the child is then waited for, untimed. */
    private static long time(Launch launch) throws Exception {
        long t0 = System.nanoTime();
        Object started = launch.start();
        long t1 = System.nanoTime();
        launch.finish(started);
        return t1 - t0;
    }

    public static void main(String[] args) throws Exception {
        int launches = args.length > 0 ? Integer.parseInt(args[0]) : 1000;
        int passes = 10;
        int block = Math.max(launches / passes, 1);
        launches = block * passes;
        long[][] samples = new long[LAUNCHES.length][launches];
        for (int m = 0; m < LAUNCHES.length; m++) {
            for (int i = 0; i < block; i++) {
                time(LAUNCHES[m]); // warm-up
            }
        }
        for (int pass = 0; pass < passes; pass++) {
            for (int k = 0; k < LAUNCHES.length; k++) {
                int m = (k + pass) % LAUNCHES.length;
                for (int i = 0; i < block; i++) {
                    samples[m][pass * block + i] = time(LAUNCHES[m]);
                }
            }
        }

        double[] median = new double[LAUNCHES.length];
        for (int m = 0; m < LAUNCHES.length; m++) {
            Arrays.sort(samples[m]);
            median[m] = samples[m][launches / 2] / 1000.0;
        }
        Runtime rt = Runtime.getRuntime();
        System.out.printf(
                "heap: max %d MiB, committed %d MiB; %d launches of each, after %d warm-up%n",
                rt.maxMemory() >> 20, rt.totalMemory() >> 20, launches, block);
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
