// SPDX-License-Identifier: Apache-2.0
package org.orlet.jni;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.TreeMap;
import java.util.function.Consumer;
import java.util.stream.Stream;
import org.junit.jupiter.api.Tag;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * What a {@link Launch} describes reaches the program, and what cannot be started fails the
 * start with a message that names it, on both launchers: the suite runs once with the library and
 * once without (java_suite_without_native), where ProcessBuilder starts the programs.
 */
class LaunchDescriptionTest extends LeavesNothingBehind {
    @TempDir Path dir;

    /** What /proc shows of a running program: where it started and what environment it got. */
    private static final class Seen {
        final Path directory;
        final Map<String, String> environment;

        Seen(Path directory, Map<String, String> environment) {
            this.directory = directory;
            this.environment = environment;
        }
    }

    /*
     * cat waits on its pipe while its entries in /proc are read: the environment it was executed
     * with, decoded in the charset the launch encodes in, and its working directory.
     */
    private static Seen started(Launch launch) throws Exception {
        NativeShell cat = NativeShell.start(launch.piped(true));
        try {
            Path proc = executing(cat.pid(), "/bin/cat");
            byte[] block = Files.readAllBytes(proc.resolve("environ"));
            Map<String, String> environment = new TreeMap<>();
            int from = 0;
            for (int i = 0; i < block.length; i++) {
                if (block[i] == 0) {
                    String entry = new String(block, from, i - from, ArgumentBlock.CHARSET);
                    int eq = entry.indexOf('=');
                    environment.put(entry.substring(0, eq), entry.substring(eq + 1));
                    from = i + 1;
                }
            }
            return new Seen(Files.readSymbolicLink(proc.resolve("cwd")), environment);
        } finally {
            cat.close();
            assertEquals(0, cat.exitValue(), "cat's code");
        }
    }

    /*
     * The launch may return while the kernel is still in execve (a vfork caller goes on from
     * there, and under an emulator vfork is a plain fork): the new program's arguments and
     * environment are in place once /proc shows its command line.
     */
    static Path executing(long pid, String program) throws Exception {
        Path proc = Path.of("/proc", Long.toString(pid));
        byte[] expected = (program + "\0").getBytes(StandardCharsets.UTF_8);
        long deadline = System.nanoTime() + java.util.concurrent.TimeUnit.SECONDS.toNanos(30);
        while (!java.util.Arrays.equals(expected, Files.readAllBytes(proc.resolve("cmdline")))) {
            assertTrue(System.nanoTime() < deadline, program + " never started as " + pid);
            Thread.sleep(1);
        }
        return proc;
    }

    /** A string as the program receives it: through the launch's charset and back. */
    private static String received(String text) {
        return new String(text.getBytes(ArgumentBlock.CHARSET), ArgumentBlock.CHARSET);
    }

    static Stream<Arguments> environments() {
        String some = System.getenv().keySet().iterator().next();
        String odd = "a=b==c é 日本 \ud83d\ude00";
        Map<String, String> withOdd = new TreeMap<>(System.getenv());
        withOdd.put("TAVIN_ODD", received(odd));
        withOdd.put("TAVIN_EMPTY", "");
        Map<String, String> withoutSome = new TreeMap<>(System.getenv());
        withoutSome.remove(some);
        return Stream.of(
                Arguments.of(
                        "the JVM's, untouched",
                        (Consumer<Launch>) launch -> {},
                        new TreeMap<>(System.getenv())),
                Arguments.of(
                        "the JVM's, as a map never changed",
                        (Consumer<Launch>) Launch::environment,
                        new TreeMap<>(System.getenv())),
                Arguments.of(
                        "empty",
                        (Consumer<Launch>) launch -> launch.environment().clear(),
                        Map.of()),
                Arguments.of(
                        "without " + some,
                        (Consumer<Launch>) launch -> launch.environment().remove(some),
                        withoutSome),
                Arguments.of(
                        "with '=' and characters beyond ASCII in a value, and an empty one",
                        (Consumer<Launch>)
                                launch -> {
                                    launch.environment().put("TAVIN_ODD", odd);
                                    launch.environment().put("TAVIN_EMPTY", "");
                                },
                        withOdd),
                Arguments.of(
                        "edited, then the JVM's again",
                        (Consumer<Launch>)
                                launch -> {
                                    launch.environment().clear();
                                    launch.inheritEnvironment();
                                },
                        new TreeMap<>(System.getenv())));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("environments")
    void theEnvironmentReachesTheProgram(
            String what, Consumer<Launch> setting, Map<String, String> expected) throws Exception {
        Launch launch = new Launch("/bin/cat");
        setting.accept(launch);
        assertEquals(expected, started(launch).environment, what);
    }

    @Test
    void theDirectoryReachesTheProgramAndTheDefaultIsTheJvms() throws Exception {
        Path jvms = Path.of("").toRealPath();
        assertEquals(jvms, started(new Launch("/bin/cat")).directory, "the JVM's");
        // Beyond ASCII where file names can be (a JVM in the C locale has ASCII names alone).
        boolean wide = ArgumentBlock.CHARSET.newEncoder().canEncode('\u00e9');
        Path named = Files.createDirectory(dir.resolve(wide ? "named \u00e9" : "named"));
        assertEquals(
                named.toRealPath(),
                started(new Launch("/bin/cat").directory(named)).directory,
                "a directory given");
        Path relative = jvms.relativize(named.toRealPath());
        assertEquals(
                named.toRealPath(),
                started(new Launch("/bin/cat").directory(relative)).directory,
                "a relative directory, to the JVM's: " + relative);
    }

    @Test
    void aDescriptionIsReadAtTheStartAndCanStartAgain() throws Exception {
        Launch launch = new Launch("/bin/cat");
        launch.environment().clear();
        launch.environment().put("ROUND", "1");
        NativeShell first = NativeShell.start(launch.piped(true));
        launch.environment().put("ROUND", "2");
        try {
            executing(first.pid(), "/bin/cat");
            assertEquals(Map.of("ROUND", "2"), started(launch).environment, "the second start");
            String environ =
                    Files.readString(
                            Path.of("/proc", Long.toString(first.pid()), "environ"),
                            StandardCharsets.ISO_8859_1);
            assertEquals("ROUND=1\0", environ, "the first program's");
        } finally {
            first.close();
        }
    }

    /** The ways of starting a program, each given the same command. */
    interface Way {
        void start(String program, Path directory) throws Exception;
    }

    static List<Arguments> ways() {
        List<Arguments> ways = new ArrayList<>();
        ways.add(
                Arguments.of(
                        "exec", (Way) (p, d) -> NativeShell.start(new Launch(p).directory(d))));
        ways.add(
                Arguments.of(
                        "popen",
                        (Way) (p, d) -> NativeShell.start(new Launch(p).directory(d).piped(true))));
        ways.add(
                Arguments.of(
                        "popenInForeground",
                        (Way)
                                (p, d) ->
                                        NativeShell.start(
                                                new Launch(p)
                                                        .directory(d)
                                                        .piped(true)
                                                        .foreground(true))));
        ways.add(
                Arguments.of(
                        "runInForeground",
                        (Way)
                                (p, d) ->
                                        NativeShell.run(
                                                new Launch(p).directory(d).foreground(true))));
        return ways;
    }

    static Stream<Arguments> unstartable() {
        Object[][] cases = {
            {"a missing program", "missing", null, "No such file or directory"},
            {"a file that may not be executed", "plain", null, "Permission denied"},
            {"a directory for a program", "folder", null, "Permission denied"},
            {"a missing directory", "/bin/true", "gone", "No such file or directory"},
            {"a file for a directory", "/bin/true", "plain", "Not a directory"},
            // ProcessBuilder alone would hand it to /bin/sh as a script.
            {"an executable the kernel knows no format of", "unknown", null, "Exec format error"},
            // An empty path is no directory at all, not the JVM's.
            {"an empty directory path", "/bin/true", "", "No such file or directory"},
        };
        List<Arguments> rows = new ArrayList<>();
        for (Arguments way : ways()) {
            for (Object[] c : cases) {
                rows.add(Arguments.of(way.get()[0] + ": " + c[0], way.get()[1], c[1], c[2], c[3]));
            }
        }
        return rows.stream();
    }

    /*
     * The message is what the caller has to go on: the program, the directory where one was given,
     * and the system's text. Nothing is left behind: no child, no pipe (the base class looks after
     * each test), no pidfd or other descriptor.
     */
    @ParameterizedTest(name = "{0}")
    @MethodSource("unstartable")
    void whatCannotBeStartedFailsTheStartNamingItWithTheSystemsText(
            String what, Way way, String program, String directoryName, String systemText)
            throws Exception {
        Files.writeString(dir.resolve("plain"), "#!/bin/sh\nexit 0\n");
        Files.createDirectory(dir.resolve("folder"));
        Files.writeString(dir.resolve("unknown"), "exit 0\n");
        Files.setPosixFilePermissions(
                dir.resolve("unknown"), PosixFilePermissions.fromString("rwxr-xr-x"));
        Path path = program.startsWith("/") ? Path.of(program) : dir.resolve(program);
        Path directory =
                directoryName == null
                        ? null
                        : directoryName.isEmpty() ? Path.of("") : dir.resolve(directoryName);
        Map<Integer, String> before = ProcessResources.descriptorsBesidesTheJvmsOwn();
        NativeShellException e =
                assertThrows(
                        NativeShellException.class,
                        () -> way.start(path.toString(), directory),
                        what);
        String expected =
                "Cannot run program \""
                        + path
                        + "\""
                        + (directory == null
                                ? ": "
                                : " (in directory \""
                                        + directory
                                        + "\"): cannot enter the directory: ")
                        + systemText;
        assertEquals(expected, e.getMessage(), what);
        assertEquals(
                before, ProcessResources.descriptorsBesidesTheJvmsOwn(), what + ": descriptors");
    }

    /*
     * A program named without a slash is taken in the directory it starts in, as execve takes
     * it, and never looked for on PATH: "id" is a program there, and not in the directory.
     */
    @ParameterizedTest(name = "{0}")
    @MethodSource("ways")
    void aProgramWithoutASlashIsTakenInItsDirectoryAndNeverSearchedFor(String way, Way start)
            throws Exception {
        Path empty = Files.createDirectory(dir.resolve("empty"));
        NativeShellException e =
                assertThrows(NativeShellException.class, () -> start.start("id", empty), way);
        assertEquals(
                "Cannot run program \"id\" (in directory \""
                        + empty
                        + "\"): No such file or directory",
                e.getMessage(),
                way);
        Path own = Files.createDirectory(dir.resolve("own"));
        Path id = own.resolve("id");
        Files.writeString(id, "#!/bin/sh\necho \"$0\" > ran\n");
        Files.setPosixFilePermissions(id, PosixFilePermissions.fromString("rwxr-xr-x"));
        int code = NativeShell.run(new Launch("id").directory(own));
        assertEquals(0, code, way);
        assertTrue(Files.exists(own.resolve("ran")), way + ": the directory's id did not run");
    }

    /*
     * Search permission is what root never lacks: as root the probe JVM runs as nobody, the
     * directory closed to it.
     */
    @Tag("native") // its probe JVMs load the library
    @ParameterizedTest(name = "{0}")
    @MethodSource("org.orlet.jni.ProbeJvm#launchers")
    void aDirectoryTheUserMayNotEnterFailsTheStartNamingIt(String name, List<String> launcher)
            throws Exception {
        List<String> prefix = new ArrayList<>(launcher);
        if (ProbeJvm.root()) {
            assumeTrue(ProbeJvm.nobodyCanRun(), "an ordinary user cannot run this JVM");
            prefix.addAll(ProbeJvm.AS_NOBODY);
        }
        Files.setPosixFilePermissions(dir, PosixFilePermissions.fromString("rwxr-xr-x"));
        Path closed =
                Files.createDirectory(
                        dir.resolve("closed"),
                        PosixFilePermissions.asFileAttribute(
                                PosixFilePermissions.fromString("---------")));
        ProbeJvm.Run run =
                ProbeJvm.runOn(
                        dir,
                        ProbeJvm.classPathCopiedInto(dir),
                        prefix,
                        "directory",
                        closed.toString());
        assertEquals(
                "Cannot run program \"/bin/true\" (in directory \""
                        + closed
                        + "\"): cannot enter the directory: Permission denied",
                run.value("thrown"),
                name + ": " + run);
        assertEquals("0", run.value("children"), name + ": " + run);
        run.assertFinished();
    }

    static Stream<Arguments> refused() {
        return Stream.of(
                Arguments.of(
                        "a NUL in an argument",
                        (Consumer<Launch>) launch -> launch.command().add("a\0b"),
                        IllegalArgumentException.class,
                        "invalid null character in command[1]"),
                Arguments.of(
                        "an empty name",
                        (Consumer<Launch>) launch -> launch.environment().put("", "x"),
                        IllegalArgumentException.class,
                        "invalid environment variable name: \"\""),
                Arguments.of(
                        "a name with '='",
                        (Consumer<Launch>) launch -> launch.environment().put("A=B", "x"),
                        IllegalArgumentException.class,
                        "invalid environment variable name: \"A=B\""),
                Arguments.of(
                        "a NUL in a value",
                        (Consumer<Launch>) launch -> launch.environment().put("A", "x\0y"),
                        IllegalArgumentException.class,
                        "invalid null character in the value of variable A"),
                Arguments.of(
                        "a null value",
                        (Consumer<Launch>) launch -> launch.environment().put("A", null),
                        NullPointerException.class,
                        "the value of variable A is null"),
                Arguments.of(
                        "a null name",
                        (Consumer<Launch>)
                                launch -> {
                                    Map<String, String> withNull = new LinkedHashMap<>();
                                    withNull.put(null, "x");
                                    launch.environment().putAll(withNull);
                                },
                        NullPointerException.class,
                        "a variable's name is null"));
    }

    /* Refused before anything starts: the base class finds no child and no pipe afterwards. */
    @ParameterizedTest(name = "{0}")
    @MethodSource("refused")
    void aBrokenDescriptionIsRefusedBeforeAnythingStarts(
            String what,
            Consumer<Launch> breaking,
            Class<? extends Throwable> thrown,
            String message) {
        Launch launch = new Launch("/bin/true");
        Throwable e =
                assertThrows(
                        thrown,
                        () -> {
                            breaking.accept(launch);
                            NativeShell.start(launch);
                        },
                        what);
        assertEquals(message, e.getMessage(), what);
    }

    @Test
    void aPipedRunReadsEndOfFileAndItsCodeComesBack() throws Exception {
        assertEquals(
                3,
                NativeShell.run(
                        new Launch("/bin/sh", "-c", "[ -z \"$(cat)\" ] && exit 3").piped(true)));
        assertEquals(9, NativeShell.run(new Launch("/bin/sh", "-c", "exit 9")), "an unpiped run");
    }
}
