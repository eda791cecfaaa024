// SPDX-License-Identifier: Apache-2.0
import java.io.OutputStream;
import java.lang.management.ManagementFactory;
import java.lang.management.ThreadMXBean;
import java.lang.invoke.MethodHandle;
import java.lang.invoke.MethodHandles;
import java.lang.invoke.MethodType;
import java.net.URL;
import java.net.URLClassLoader;
import java.nio.file.Path;
import java.util.Arrays;

/**
 * Launch latency of two builds of the library, each with its own jar, in one JVM: NativeShell.exec
 * and NativeShell.popen, and the raw ShellManager.exec and ShellManager.popen, of /bin/true through
 * a baseline build and through the build under test, in alternating blocks, so that the drift of a
 * shared machine falls on both alike. Each build gets a class loader of its own over its tavin.jar,
 * which loads that build's classes and, through them, the library file that org.orlet.jni.library
 * names; the two files must therefore differ, and each be of its jar's version, which the loader
 * insists on. Timed as in LaunchBench: until the call returns; waiting for the child, and closing
 * its pipe, happen outside the timed part.
 *
 * <p>Each launch is also timed in the launching thread's CPU time: the parent's own work (the
 * Java side, the JNI entry, the clone and what follows it in the parent), without the time the
 * parent waits for the child to reach its exec or for a CPU. On a loaded machine the wall-clock
 * medians of two identical builds differ by tens of percent; the CPU-time medians less, though
 * a heavy load moves them too.
 *
 * <p>Prints the medians, the ratios under test / baseline, and one COMPARE line for scripts.
 *
 * <p>Usage: LaunchCompare baseline-build-dir tested-build-dir [launches]   (each directory holds
 * tavin.jar and lib/libtavin.so; launches of each kind, default 1000, after a tenth of that
 * unrecorded)
 */
public final class LaunchCompare {
    private static final String[] TRUE = {"/bin/true"};
    private static final ThreadMXBean THREADS = ManagementFactory.getThreadMXBean();
    private static final String[] KINDS = {
        "NativeShell.exec", "NativeShell.popen", "ShellManager.exec", "ShellManager.popen"
    };
    private static final String[] KEYS = {
        "native_shell_exec", "native_shell_popen", "raw_exec", "raw_popen"
    };

    /** One build: its four launches, and what ends each of their children. */
    private static final class Build {
        private final MethodHandle[] launch = new MethodHandle[KINDS.length];
        private final MethodHandle waitFor;
        private final MethodHandle input;
        private final MethodHandle waitPid;
        private final MethodHandle close;
        private final MethodHandle pid;
        private final MethodHandle fd;

        Build(Path dir) throws Exception {
            URL jar = dir.resolve("tavin.jar").toUri().toURL();
            String library = dir.resolve("lib/libtavin.so").toRealPath().toString();
            ClassLoader loader =
                    new URLClassLoader(new URL[] {jar}, ClassLoader.getPlatformClassLoader());
            // The loader takes the file the property names over the jar's own copy; each class
            // loader's ShellManager reads it once, while it initialises.
            System.setProperty("org.orlet.jni.library", library);
            Class<?> manager;
            try {
                manager = Class.forName("org.orlet.jni.ShellManager", true, loader);
            } finally {
                System.clearProperty("org.orlet.jni.library");
            }
            Class<?> shell = Class.forName("org.orlet.jni.NativeShell", true, loader);
            MethodHandles.Lookup lookup = MethodHandles.publicLookup();
            MethodType starts = MethodType.methodType(shell, String[].class);
            launch[0] = lookup.findStatic(shell, "exec", starts);
            launch[1] = lookup.findStatic(shell, "popen", starts);
            launch[2] = lookup.findStatic(manager, "exec", starts);
            launch[3] = lookup.findStatic(manager, "popen", starts);
            waitFor = lookup.findVirtual(shell, "waitFor", MethodType.methodType(int.class));
            input =
                    lookup.findVirtual(
                            shell, "getOutputStream", MethodType.methodType(OutputStream.class));
            waitPid =
                    lookup.findStatic(
                            manager, "waitPid", MethodType.methodType(int.class, long.class));
            close =
                    lookup.findStatic(
                            manager, "close", MethodType.methodType(void.class, long.class));
            pid = lookup.findVirtual(shell, "pid", MethodType.methodType(long.class));
            fd = lookup.findVirtual(shell, "fd", MethodType.methodType(long.class));
        }

        /*
         * Nanoseconds until the launch returned, in wall-clock time into wall[at] and in this
         * thread's CPU time into cpu[at]; the child is then waited for, untimed.
         */
        void time(int kind, long[] wall, long[] cpu, int at) throws Throwable {
            long c0 = THREADS.getCurrentThreadCpuTime();
            long t0 = System.nanoTime();
            Object started = launch[kind].invoke(TRUE);
            long t1 = System.nanoTime();
            long c1 = THREADS.getCurrentThreadCpuTime();
            int code;
            if (kind < 2) {
                if (kind == 1) {
                    ((OutputStream) input.invoke(started)).close();
                }
                code = (int) waitFor.invoke(started);
            } else {
                if (kind == 3) {
                    close.invoke((long) fd.invoke(started));
                }
                code = (int) waitPid.invoke((long) pid.invoke(started));
            }
            if (code != 0) {
                throw new IllegalStateException("/bin/true exited with " + code);
            }
            wall[at] = t1 - t0;
            cpu[at] = c1 - c0;
        }
    }

    private LaunchCompare() {}

    public static void main(String[] args) throws Throwable {
        Build[] builds = {new Build(Path.of(args[0])), new Build(Path.of(args[1]))};
        int launches = args.length > 2 ? Integer.parseInt(args[2]) : 1000;
        int passes = 10;
        int block = Math.max(launches / passes, 1);
        launches = block * passes;
        // Series 2k is kind k through the baseline, 2k + 1 through the build under test.
        int series = 2 * KINDS.length;
        if (!THREADS.isCurrentThreadCpuTimeSupported()) {
            throw new IllegalStateException("this JVM cannot tell a thread's CPU time");
        }
        THREADS.setThreadCpuTimeEnabled(true);
        long[][] samples = new long[series][launches];
        long[][] cpuSamples = new long[series][launches];
        long[] warmWall = new long[block];
        long[] warmCpu = new long[block];
        for (int s = 0; s < series; s++) {
            for (int i = 0; i < block; i++) {
                builds[s % 2].time(s / 2, warmWall, warmCpu, i);
            }
        }
        for (int pass = 0; pass < passes; pass++) {
            for (int j = 0; j < series; j++) {
                int s = (j + pass) % series;
                for (int i = 0; i < block; i++) {
                    builds[s % 2].time(s / 2, samples[s], cpuSamples[s], pass * block + i);
                }
            }
        }
        double[] median = new double[series];
        double[] cpuMedian = new double[series];
        for (int s = 0; s < series; s++) {
            Arrays.sort(samples[s]);
            median[s] = samples[s][launches / 2] / 1000.0;
            Arrays.sort(cpuSamples[s]);
            cpuMedian[s] = cpuSamples[s][launches / 2] / 1000.0;
        }
        System.out.printf("%d launches of each, after %d warm-up%n", launches, block);
        System.out.printf("  baseline %s%n  tested   %s%n", args[0], args[1]);
        StringBuilder line = new StringBuilder("COMPARE");
        print(median, "", line);
        System.out.println("  the launching thread's CPU time:");
        print(cpuMedian, "_cpu", line);
        System.out.println(line);
    }

    /* Each kind's medians and their ratio, and the same onto the COMPARE line, its keys marked. */
    private static void print(double[] median, String mark, StringBuilder line) {
        for (int k = 0; k < KINDS.length; k++) {
            double base = median[2 * k];
            double tested = median[2 * k + 1];
            System.out.printf(
                    "  %-19s baseline median %8.1f us, tested %8.1f us, tested / baseline %.3fx%n",
                    KINDS[k] + ":", base, tested, tested / base);
            line.append(
                    String.format(
                            " %s%s_base_us=%.1f %s%s_us=%.1f",
                            KEYS[k],
                            mark,
                            base,
                            KEYS[k],
                            mark,
                            tested));
        }
    }
}
