// SPDX-License-Identifier: Apache-2.0
import java.io.FilterOutputStream;
import java.io.IOException;
import java.io.OutputStream;
import java.lang.reflect.Field;
import java.util.Arrays;
import org.orlet.jni.NativeShell;
import org.orlet.jni.ShellManager;

/**
 * Throughput of ShellManager.writeBytes against the raw output stream of a ProcessBuilder child,
 * both feeding the same program, at several write sizes; and the cost of a 16-byte write taken
 * from a 16 MiB array against one from a 16-byte array.
 *
 * <p>The two ways run interleaved in short turns, in alternating order; each pair of turns
 * gives one ratio, and the median ratio over the pairs is the figure. Needs --add-opens
 * java.base/java.io=ALL-UNNAMED to reach the stream under the Process's buffer.
 *
 * <p>Arguments: [pairs of turns per figure], 161 by default.
 */
public final class WriteBench {
    private static final String[] READER = {"/bin/sh", "-c", "exec cat > /dev/null"};
    private static final int[] SIZES = {1, 8 << 10, 64 << 10, 1 << 20};
    private static final long VOLUME = 32L << 20; // bytes per measurement, for the larger sizes
    private static final long ONE_BYTE_WRITES = 10_000;
    private static final long SMALL_WRITES = 10_000;

    private interface Sink {
        void write(byte[] b, int off, int len) throws IOException;
    }

    private WriteBench() {}

    /** The FileOutputStream on the pipe, under the BufferedOutputStream that Process hands out. */
    private static OutputStream raw(Process process) throws ReflectiveOperationException {
        OutputStream out = process.getOutputStream();
        Field inner = FilterOutputStream.class.getDeclaredField("out");
        inner.setAccessible(true);
        while (out instanceof FilterOutputStream) {
            out = (OutputStream) inner.get(out);
        }
        return out;
    }

    /** Nanoseconds for count writes of len bytes. */
    private static long time(Sink sink, byte[] buf, int len, long count) throws IOException {
        long start = System.nanoTime();
        for (long i = 0; i < count; i++) {
            sink.write(buf, 0, len);
        }
        return System.nanoTime() - start;
    }

    private static double median(double[] values) {
        double[] sorted = values.clone();
        Arrays.sort(sorted);
        int n = sorted.length;
        return n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    }

    private static double min(double[] values) {
        return Arrays.stream(values).min().orElse(Double.NaN);
    }

    private static double max(double[] values) {
        return Arrays.stream(values).max().orElse(Double.NaN);
    }

    private static String size(int bytes) {
        if (bytes >= 1 << 20) return (bytes >> 20) + " MiB";
        if (bytes >= 1 << 10) return (bytes >> 10) + " KiB";
        return bytes + " B";
    }

    public static void main(String[] args) throws Exception {
        int pairs = args.length > 0 ? Integer.parseInt(args[0]) : 161;

        NativeShell shell = ShellManager.popen(READER);
        long fd = shell.fd();
        Process process =
                new ProcessBuilder(READER)
                        .redirectOutput(ProcessBuilder.Redirect.DISCARD)
                        .redirectError(ProcessBuilder.Redirect.INHERIT)
                        .start();
        OutputStream stream = raw(process);
        Sink nativeSink = (b, off, len) -> ShellManager.writeBytes(fd, b, off, len);
        Sink processSink = stream::write;

        byte[] buf = new byte[SIZES[SIZES.length - 1]];
        Arrays.fill(buf, (byte) 'x');
        byte[] large = new byte[16 << 20];
        byte[] small = new byte[16];

        // Short measurements, the two ways taking turns and swapping order: a change in the
        // machine's load then touches both sides of a pair alike. The first pair of each series
        // warms up and is not counted.
        double[][] nativeRate = new double[SIZES.length][pairs];
        double[][] processRate = new double[SIZES.length][pairs];
        for (int s = 0; s < SIZES.length; s++) {
            int len = SIZES[s];
            long count = len == 1 ? ONE_BYTE_WRITES : VOLUME / len;
            long bytes = count * len;
            for (int pair = -1; pair < pairs; pair++) {
                long nativeNs;
                long processNs;
                if ((pair & 1) == 0) {
                    nativeNs = time(nativeSink, buf, len, count);
                    processNs = time(processSink, buf, len, count);
                } else {
                    processNs = time(processSink, buf, len, count);
                    nativeNs = time(nativeSink, buf, len, count);
                }
                if (pair >= 0) {
                    nativeRate[s][pair] = bytes * 1e3 / nativeNs; // MB/s
                    processRate[s][pair] = bytes * 1e3 / processNs;
                }
            }
        }
        double[] largeNs = new double[pairs];
        double[] smallNs = new double[pairs];
        for (int pair = -1; pair < pairs; pair++) {
            long largeTime;
            long smallTime;
            if ((pair & 1) == 0) {
                largeTime = time(nativeSink, large, 16, SMALL_WRITES);
                smallTime = time(nativeSink, small, 16, SMALL_WRITES);
            } else {
                smallTime = time(nativeSink, small, 16, SMALL_WRITES);
                largeTime = time(nativeSink, large, 16, SMALL_WRITES);
            }
            if (pair >= 0) {
                largeNs[pair] = (double) largeTime / SMALL_WRITES;
                smallNs[pair] = (double) smallTime / SMALL_WRITES;
            }
        }

        ShellManager.close(fd);
        int nativeExit = ShellManager.waitPid(shell.pid());
        process.getOutputStream().close();
        int processExit = process.waitFor();
        if (nativeExit != 0 || processExit != 0) {
            System.err.printf(
                    "reader exited with %d (popen) and %d (ProcessBuilder)%n",
                    nativeExit, processExit);
            System.exit(1);
        }

        System.out.printf(
                "writeBytes vs Process output stream (unbuffered), reader %s,"
                        + " %d interleaved pairs, medians%n",
                String.join(" ", READER), pairs);
        System.out.printf(
                "%-8s %14s %14s %8s %17s %s%n",
                "write", "writeBytes", "Process", "ratio", "ratio min..max", "goal >= 0.9");
        boolean parity = true;
        for (int s = 0; s < SIZES.length; s++) {
            double[] ratio = new double[pairs];
            for (int r = 0; r < pairs; r++) {
                ratio[r] = nativeRate[s][r] / processRate[s][r];
            }
            double m = median(ratio);
            parity &= m >= 0.9;
            System.out.printf(
                    "%-8s %9.1f MB/s %9.1f MB/s %8.3f %8.3f..%-8.3f %s%n",
                    size(SIZES[s]),
                    median(nativeRate[s]),
                    median(processRate[s]),
                    m,
                    min(ratio),
                    max(ratio),
                    m >= 0.9 ? "met" : "NOT MET");
        }
        double[] slowdown = new double[pairs];
        for (int r = 0; r < pairs; r++) {
            slowdown[r] = largeNs[r] / smallNs[r];
        }
        double m = median(slowdown);
        System.out.printf(
                "16-byte writeBytes: from a 16 MiB array %.0f ns, from a 16-byte array %.0f ns,"
                        + " ratio %.3f (%.3f..%.3f), goal <= 1.5 %s%n",
                median(largeNs),
                median(smallNs),
                m,
                min(slowdown),
                max(slowdown),
                m <= 1.5 ? "met" : "NOT MET");
        System.out.println(parity && m <= 1.5 ? "all goals met" : "goals NOT met");
    }
}
