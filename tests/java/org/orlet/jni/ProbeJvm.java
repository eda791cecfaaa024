// SPDX-License-Identifier: Apache-2.0
package org.orlet.jni;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeFalse;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.io.IOException;
import java.net.URISyntaxException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.concurrent.TimeUnit;
import java.util.stream.Collectors;
import java.util.stream.Stream;
import org.junit.jupiter.params.provider.Arguments;

/**
 * Starts {@link LifecycleProbe} in a JVM of its own, behind a prefix (unshare, setpriv, tmux) that
 * puts it where the test's JVM cannot go, and reads back what it reported.
 */
final class ProbeJvm {
    private ProbeJvm() {}

    static boolean root() throws IOException {
        return Files.readAllLines(Path.of("/proc/self/status")).stream()
                .anyMatch(line -> line.matches("Uid:\\s+0\\s.*"));
    }

    /**
     * The probe's command line: java with -Xcheck:jni and the library, then the scenario. A probe
     * is a plain java, which cannot load a library built with the address sanitizer: under one,
     * the test is skipped.
     */
    static List<String> command(String... scenario) throws IOException {
        return commandOn(classPath(), scenario);
    }

    /** The prefix that runs a probe as an ordinary user, nobody. */
    static final List<String> AS_NOBODY =
            List.of("setpriv", "--reuid=65534", "--regid=65534", "--clear-groups");

    /**
     * Whether nobody can run this JVM's java (it may live under a private directory), asked once.
     * The question is asked by a child with no pipe at all: the JDK closes a child's pipes on a
     * thread of its own some time after the child ends, and a test that skips on the answer would
     * find them still open when its descriptors are counted.
     */
    static boolean nobodyCanRun() {
        return NobodyCanRun.ANSWER;
    }

    private static final class NobodyCanRun {
        static final boolean ANSWER = ask();

        private static boolean ask() {
            List<String> command = new ArrayList<>(AS_NOBODY);
            command.addAll(List.of(JAVA, "-version"));
            try {
                Process process =
                        new ProcessBuilder(command)
                                .redirectErrorStream(true)
                                .redirectOutput(ProcessBuilder.Redirect.DISCARD)
                                .redirectInput(
                                        ProcessBuilder.Redirect.from(new java.io.File("/dev/null")))
                                .start();
                if (!process.waitFor(60, TimeUnit.SECONDS)) {
                    process.destroyForcibly().waitFor();
                    return false;
                }
                return process.exitValue() == 0;
            } catch (IOException e) {
                return false;
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
                return false;
            }
        }
    }

    /**
     * The build tree may lie in a directory only root may enter: an ordinary user runs the probe
     * from copies of its jars in dir, which it must be able to enter.
     */
    static String classPathCopiedInto(Path dir) throws IOException {
        List<String> jars = new ArrayList<>();
        for (String jar : classPath().split(":")) {
            Path copy = dir.resolve(Path.of(jar).getFileName());
            Files.copy(Path.of(jar), copy, StandardCopyOption.REPLACE_EXISTING);
            Files.setPosixFilePermissions(
                    copy, PosixFilePermissions.fromString("rw-r--r--"));
            jars.add(copy.toString());
        }
        String library = System.getProperty(LibraryLoader.LIBRARY_PROPERTY);
        if (library != null) {
            // The library the suite runs against lies in the build tree too.
            Path copy = dir.resolve(Path.of(library).getFileName());
            Files.copy(Path.of(library), copy, StandardCopyOption.REPLACE_EXISTING);
            Files.setPosixFilePermissions(copy, PosixFilePermissions.fromString("rwxr-xr-x"));
        }
        return String.join(":", jars);
    }

    /**
     * The two launchers as a probe JVM's prefix: the library's, and ProcessBuilder's in a JVM told
     * not to load the library.
     */
    static Stream<Arguments> launchers() {
        return Stream.of(
                Arguments.of("the library's launch", List.of()),
                Arguments.of(
                        "ProcessBuilder's, without the library",
                        List.of("/usr/bin/env", "JAVA_TOOL_OPTIONS=-Dorg.orlet.jni.native=false")));
    }

    /** The jars a probe runs from: the library's and the suite's own. */
    static String classPath() {
        return System.getProperty("tavin.jar") + ":" + testJar();
    }

    /** As {@link #command}, with the probe's classes taken from {@code classPath}. */
    static List<String> commandOn(String classPath, String... scenario) throws IOException {
        return commandOf(classPath, LifecycleProbe.class, scenario);
    }

    /** As {@link #commandOn}, for another probe program of the suite. */
    static List<String> commandOf(String classPath, Class<?> probe, String... scenario)
            throws IOException {
        assumeFalse(
                Files.readString(Path.of("/proc/self/maps")).contains("libasan"),
                "a plain JVM cannot load the address-sanitized library");
        assumeTrue(
                Startable.JAVA,
                "this JVM's java does not start from here (a JVM of another architecture, run by"
                        + " an emulator that runs only the JVM it was given)");
        List<String> command = new ArrayList<>();
        command.add(JAVA);
        command.add("-Xcheck:jni");
        if (Runtime.version().feature() >= 17) {
            // Without it current JDKs warn when the library loads; JDK 11 knows no such option.
            command.add("--enable-native-access=ALL-UNNAMED");
        }
        command.add("-XX:-UsePerfData");
        command.add("-Djava.library.path=" + System.getProperty("tavin.lib.dir"));
        // The library this suite runs against (the portable build's, say), for the probe too.
        String library = System.getProperty(LibraryLoader.LIBRARY_PROPERTY);
        if (library != null) {
            // A probe run from copies an ordinary user can read takes the library's copy there.
            Path beside =
                    Path.of(classPath.split(":")[0]).resolveSibling(Path.of(library).getFileName());
            if (!beside.equals(Path.of(library)) && Files.exists(beside)) {
                library = beside.toString();
            }
            command.add("-D" + LibraryLoader.LIBRARY_PROPERTY + "=" + library);
        }
        command.add("-cp");
        command.add(classPath);
        command.add(probe.getName());
        command.addAll(List.of(scenario));
        return command;
    }

    private static final String JAVA =
            Path.of(System.getProperty("java.home"), "bin", "java").toString();

    /** Whether this JVM's java starts as a child, asked once. */
    private static final class Startable {
        static final boolean JAVA = startable();

        private static boolean startable() {
            try {
                // No pipe at all: the JDK closes a child's input pipe on its own thread some time
                // after the child ends, under the feet of a test that counts this JVM's pipes.
                Process java =
                        new ProcessBuilder(ProbeJvm.JAVA, "-version")
                                .redirectErrorStream(true)
                                .redirectOutput(ProcessBuilder.Redirect.DISCARD)
                                .redirectInput(
                                        ProcessBuilder.Redirect.from(new java.io.File("/dev/null")))
                                .start();
                return java.waitFor(60, TimeUnit.SECONDS) && java.exitValue() == 0;
            } catch (IOException | InterruptedException e) {
                return false;
            }
        }
    }

    private static String testJar() {
        try {
            return Path.of(
                            LifecycleProbe.class
                                    .getProtectionDomain()
                                    .getCodeSource()
                                    .getLocation()
                                    .toURI())
                    .toString();
        } catch (URISyntaxException e) {
            throw new IllegalStateException(e);
        }
    }

    /** What a probe run left: its exit code, its report and the rest of its output. */
    static final class Run {
        final int code;
        final String output;
        final Map<String, List<String>> values = new LinkedHashMap<>();

        Run(int code, String output) {
            this.code = code;
            this.output = output;
            for (String line : output.split("\n")) {
                int eq = line.indexOf('=');
                if (eq > 0) {
                    values.computeIfAbsent(line.substring(0, eq), k -> new ArrayList<>())
                            .add(line.substring(eq + 1));
                }
            }
        }

        /** The one value reported for key, or null. */
        String value(String key) {
            List<String> all = values.get(key);
            return all == null ? null : String.join(",", all);
        }

        /** Fails unless the probe printed "done" and nothing the JVM warns with. */
        Run assertFinished() {
            assertEquals(0, code, toString());
            assertTrue(output.endsWith("done\n"), toString());
            return assertNoWarning();
        }

        Run assertNoWarning() {
            String rest = output;
            if (Runtime.version().feature() < 17) {
                rest = withoutJdk11SignalReport(rest);
            }
            assertTrue(!rest.contains("WARNING") && !rest.contains("Warning"), toString());
            return this;
        }

        /*
         * JDK 11 under -Xcheck:jni compares its SIGINT and SIGQUIT handlers with its own now and
         * then, and reports once, with its table of handlers, that a foreground run's handler
         * that does nothing holds them, or that the shell that started it left SIGINT ignored
         * (0x1, SIG_IGN) (JDK 17 and later no longer do). Only that report goes.
         */
        private static String withoutJdk11SignalReport(String output) {
            return Arrays.stream(output.split("\n", -1))
                    .filter(
                            line ->
                                    !line.matches(
                                                    "Warning: SIG(INT|QUIT) handler expected:\\S+"
                                                            + " +found:(libtavin\\S*|0x0*1)")
                                            && !line.equals(
                                                    "Running in non-interactive shell, SIGINT"
                                                            + " handler is replaced by shell")
                                            && !line.equals("Signal Handlers:")
                                            && !line.matches("SIG[A-Z0-9]+: \\[.*"))
                    .collect(Collectors.joining("\n"));
        }

        @Override
        public String toString() {
            return "exit code " + code + ", output:\n" + output;
        }
    }

    /**
     * Runs prefix + the probe's command, output and error merged into a file, stdin as given; a
     * probe that hangs is killed after two minutes, and the run shows it.
     */
    static Run run(Path dir, List<String> prefix, String... scenario)
            throws IOException, InterruptedException {
        return runOn(dir, classPath(), prefix, scenario);
    }

    /** As {@link #run}, with the probe's classes taken from {@code classPath}. */
    static Run runOn(Path dir, String classPath, List<String> prefix, String... scenario)
            throws IOException, InterruptedException {
        List<String> command = new ArrayList<>(prefix);
        command.addAll(commandOn(classPath, scenario));
        Path output = Files.createTempFile(dir, "probe", ".out");
        Process process =
                new ProcessBuilder(command)
                        .redirectErrorStream(true)
                        .redirectOutput(output.toFile())
                        .redirectInput(ProcessBuilder.Redirect.from(new java.io.File("/dev/null")))
                        .start();
        if (!process.waitFor(120, TimeUnit.SECONDS)) {
            process.destroyForcibly();
        }
        int code = process.waitFor();
        return new Run(code, Files.readString(output, StandardCharsets.UTF_8));
    }
}
