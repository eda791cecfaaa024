// SPDX-License-Identifier: Apache-2.0
import java.lang.invoke.MethodHandle;
import java.lang.invoke.MethodHandles;
import java.lang.invoke.MethodType;
import java.net.URL;
import java.net.URLClassLoader;
import java.nio.file.Path;
import java.util.Arrays;

/**
 * Launch latency of two builds of the library in one JVM: ShellManager.exec and ShellManager.popen
 * of /bin/true through a baseline library and through the library under test, in alternating
 * blocks, so that the drift of a shared machine falls on both alike. Each build gets a class
 * loader of its own over tavin.jar that loads its ShellManager, and with it the library file that
 * org.orlet.jni.library names; the two files must therefore differ, and both be of this jar's
 * version, which the loader insists on. Timed as in LaunchBench: until the call returns.
 *
 * <p>Prints the medians, the ratios under test / baseline, and one COMPARE line for scripts.
 *
 * <p>Usage: LaunchCompare tavin.jar baseline-lib.so tested-lib.so [launches]   (of each kind,
 * default 1000, after a tenth of that unrecorded)
 */
public final class LaunchCompare {
    private static final String[] TRUE = {"/bin/true"};

    /** One build: its ShellManager's exec, popen, close and waitPid, and NativeShell's pid and fd. */
    private static final class Build {
        final MethodHandle exec;
        final MethodHandle popen;
        final MethodHandle close;
        final MethodHandle waitPid;
        final MethodHandle pid;
        final MethodHandle fd;

        Build(URL jar, String library) throws Exception {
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
            MethodType launch = MethodType.methodType(shell, String[].class);
            exec = lookup.findStatic(manager, "exec", launch);
            popen = lookup.findStatic(manager, "popen", launch);
            close = lookup.findStatic(manager, "close", MethodType.methodType(void.class, long.class));
            waitPid = lookup.findStatic(manager, "waitPid", MethodType.methodType(int.class, long.class));
            pid = lookup.findVirtual(shell, "pid", MethodType.methodType(long.class));
            fd = lookup.findVirtual(shell, "fd", MethodType.methodType(long.class));
        }

        /** Nanoseconds until the launch returned; the child is then waited for, untimed. */
        long time(boolean piped) throws Throwable {
            long t0 = System.nanoTime();
            Object started = piped ? popen.invoke(TRUE) : exec.invoke(TRUE);
            long t1 = System.nanoTime();
            if (piped) {
                close.invoke((long) fd.invoke(started));
            }
            int code = (int) waitPid.invoke((long) pid.invoke(started));
            if (code != 0) {
                throw new IllegalStateException("/bin/true exited with " + code);
            }
            return t1 - t0;
        }
    }

    private LaunchCompare() {}

    public static void main(String[] args) throws Throwable {
        URL jar = Path.of(args[0]).toUri().toURL();
        Build[] builds = {new Build(jar, args[1]), new Build(jar, args[2])};
        int launches = args.length > 3 ? Integer.parseInt(args[3]) : 1000;
        int passes = 10;
        int block = Math.max(launches / passes, 1);
        launches = block * passes;
        // Kinds: baseline exec, tested exec, baseline popen, tested popen.
        int kinds = 4;
        long[][] samples = new long[kinds][launches];
        for (int k = 0; k < kinds; k++) {
            for (int i = 0; i < block; i++) {
                builds[k % 2].time(k >= 2); // warm-up
            }
        }
        for (int pass = 0; pass < passes; pass++) {
            for (int j = 0; j < kinds; j++) {
                int k = (j + pass) % kinds;
                for (int i = 0; i < block; i++) {
                    samples[k][pass * block + i] = builds[k % 2].time(k >= 2);
                }
            }
        }
        double[] median = new double[kinds];
        for (int k = 0; k < kinds; k++) {
            Arrays.sort(samples[k]);
            median[k] = samples[k][launches / 2] / 1000.0;
        }
        System.out.printf("%d launches of each, after %d warm-up%n", launches, block);
        System.out.printf("  baseline %s%n  tested   %s%n", args[1], args[2]);
        System.out.printf(
                "  exec:  baseline median %8.1f us, tested %8.1f us, tested / baseline %.3fx%n",
                median[0], median[1], median[1] / median[0]);
        System.out.printf(
                "  popen: baseline median %8.1f us, tested %8.1f us, tested / baseline %.3fx%n",
                median[2], median[3], median[3] / median[2]);
        System.out.printf(
                "COMPARE exec_base_us=%.1f exec_us=%.1f popen_base_us=%.1f popen_us=%.1f%n",
                median[0], median[1], median[2], median[3]);
    }
}
