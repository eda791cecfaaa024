package org.orlet.jni;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assertions.fail;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.Enumeration;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.util.TreeSet;
import java.util.concurrent.TimeUnit;
import java.util.function.UnaryOperator;
import java.util.spi.ToolProvider;
import java.util.stream.Collectors;
import java.util.stream.Stream;
import java.util.zip.ZipEntry;
import java.util.zip.ZipFile;
import java.util.zip.ZipOutputStream;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.condition.EnabledIfSystemProperty;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.EnumSource;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * How a JVM finds the library: each run is a fresh JVM of the JDK running this suite, started in
 * an empty directory with the probe program, tavin.jar and nothing else, so that what the loader
 * does at class initialisation is seen from outside: which file ended up mapped, what the
 * program's child got, what stayed on disk, what the JVM printed. The sanitized runs of the suite,
 * which test the library's code rather than how it is found, build no probes and skip these.
 */
@EnabledIfSystemProperty(named = "tavin.probe.jar", matches = ".+")
class LoadingTest {
    private static final Path JAVA = Path.of(System.getProperty("java.home"), "bin", "java");
    private static final Path LIB_DIR = Path.of(System.getProperty("tavin.lib.dir"));
    private static final String LIBRARY = System.mapLibraryName("tavin");
    private static final String PLATFORM =
            LibraryLoader.platform(System.getProperty("os.name"), System.getProperty("os.arch"));
    private static final String BUNDLED = "org/orlet/jni/native/" + PLATFORM + "/" + LIBRARY;

    @TempDir Path work;

    /** The jars, copied so that a test may tamper with its tavin.jar. */
    private Path app;
    /** The probe's working directory, empty. */
    private Path cwd;
    /** The probe's java.io.tmpdir, where the bundled copy is extracted by default. */
    private Path tmp;

    @BeforeEach
    void layOut() throws IOException {
        app = Files.createDirectory(work.resolve("app"));
        cwd = Files.createDirectory(work.resolve("cwd"));
        tmp = Files.createDirectory(work.resolve("tmp"));
        Files.copy(Path.of(System.getProperty("tavin.jar")), app.resolve("tavin.jar"));
        Files.copy(Path.of(System.getProperty("tavin.probe.jar")), app.resolve("tavin-probe.jar"));
        Files.copy(
                Path.of(System.getProperty("tavin.probe.module.jar")),
                app.resolve("tavin-probe-module.jar"));
    }

    /** The three ways a program meets the jar, each with the documented native-access switch. */
    enum Launch {
        CLASS_PATH("unnamed", "--enable-native-access=ALL-UNNAMED") {
            @Override
            List<String> command(Path app) {
                return List.of(
                        "-cp",
                        app.resolve("tavin.jar") + ":" + app.resolve("tavin-probe.jar"),
                        "org.orlet.probe.Probe");
            }
        },
        MODULE_PATH("org.orlet.jni", "--enable-native-access=org.orlet.jni") {
            @Override
            List<String> command(Path app) {
                return List.of(
                        "--module-path",
                        app.resolve("tavin.jar") + ":" + app.resolve("tavin-probe-module.jar"),
                        "--module",
                        "org.orlet.probe/org.orlet.probe.Probe");
            }
        },
        /** Its manifest has Class-Path: tavin.jar and Enable-Native-Access: ALL-UNNAMED. */
        EXECUTABLE_JAR("unnamed", null) {
            @Override
            List<String> command(Path app) {
                return List.of("-jar", app.resolve("tavin-probe.jar").toString());
            }
        };

        final String module;
        final String nativeAccess;

        Launch(String module, String nativeAccess) {
            this.module = module;
            this.nativeAccess = nativeAccess;
        }

        abstract List<String> command(Path app);
    }

    /** What a probe JVM did: its exit code, its "key=value" report and its standard error. */
    static final class Run {
        final int code;
        final List<String> out;
        final String err;

        Run(int code, List<String> out, String err) {
            this.code = code;
            this.out = out;
            this.err = err;
        }

        List<String> values(String key) {
            return out.stream()
                    .filter(line -> line.startsWith(key + "="))
                    .map(line -> line.substring(key.length() + 1))
                    .collect(Collectors.toList());
        }

        String value(String key) {
            List<String> found = values(key);
            assertEquals(1, found.size(), key + " in " + this);
            return found.get(0);
        }

        List<String> warnings() {
            return err.lines()
                    .filter(line -> line.contains("WARNING"))
                    .collect(Collectors.toList());
        }

        @Override
        public String toString() {
            return "exit code " + code + ", output " + out + ", standard error:\n" + err;
        }
    }

    private Process start(Launch launch, List<String> options, String name) throws IOException {
        return start(launch, true, options, name);
    }

    private Process start(Launch launch, boolean nativeAccess, List<String> options, String name)
            throws IOException {
        List<String> command = new ArrayList<>();
        command.add(JAVA.toString());
        command.add("-Xcheck:jni");
        command.add("-XX:TieredStopAtLevel=1");
        command.add("-Djava.io.tmpdir=" + tmp);
        if (nativeAccess && launch.nativeAccess != null) {
            command.add(launch.nativeAccess);
        }
        command.addAll(options);
        command.addAll(launch.command(app));
        ProcessBuilder builder = new ProcessBuilder(command).directory(cwd.toFile());
        Map<String, String> env = builder.environment();
        // Nothing from this JVM's environment may point the probe at a library or add options.
        env.keySet()
                .removeAll(
                        List.of(
                                "LD_LIBRARY_PATH",
                                "JAVA_TOOL_OPTIONS",
                                "JDK_JAVA_OPTIONS",
                                "_JAVA_OPTIONS"));
        builder.redirectOutput(work.resolve(name + ".out").toFile());
        builder.redirectError(work.resolve(name + ".err").toFile());
        return builder.start();
    }

    private Run finish(Process process, String name) throws Exception {
        if (!process.waitFor(120, TimeUnit.SECONDS)) {
            process.destroyForcibly().waitFor();
            fail(name + ": the probe JVM did not end within 120 s");
        }
        return new Run(
                process.exitValue(),
                Files.readAllLines(work.resolve(name + ".out")),
                Files.readString(work.resolve(name + ".err")));
    }

    private static void assertFedItsChild(Run run) {
        assertEquals(0, run.code, run.toString());
        assertTrue(run.out.contains("child read: fed through tavin"), run.toString());
        assertEquals("7", run.value("exit"), run.toString());
    }

    /** The one libtavin file mapped: the extracted copy, unlinked already, under {@code dir}. */
    private static void assertLoadedAnExtractedCopy(Run run, Path dir) {
        String mapped = run.value("mapped");
        String prefix = dir + "/tavin-";
        String suffix = "/" + LIBRARY + " (deleted)";
        assertTrue(mapped.startsWith(prefix) && mapped.endsWith(suffix), mapped);
        String name = mapped.substring(prefix.length(), mapped.length() - suffix.length());
        assertTrue(name.matches("[0-9]+"), "directory name " + name);
    }

    private static void assertEmpty(Path dir) throws IOException {
        try (Stream<Path> left = Files.list(dir)) {
            assertEquals(List.of(), left.collect(Collectors.toList()), "left in " + dir);
        }
    }

    @ParameterizedTest
    @EnumSource(Launch.class)
    void aProgramStartsAChildThroughTheJarAlone(Launch launch) throws Exception {
        Run run = finish(start(launch, List.of(), "probe"), "probe");
        assertFedItsChild(run);
        assertEquals(launch.module, run.value("module"));
        assertLoadedAnExtractedCopy(run, tmp);
        assertEquals(List.of(), run.warnings(), run.toString());
        assertEmpty(tmp);
        assertEmpty(cwd);
    }

    /**
     * What the switch above prevents, so that the check for warnings there is seen to bite. JDKs
     * before 24 need no switch and print nothing.
     */
    @Test
    void withoutNativeAccessCurrentJdksWarn() throws Exception {
        assumeTrue(Runtime.version().feature() >= 24, "JDK 24 and later warn");
        Run run = finish(start(Launch.CLASS_PATH, false, List.of(), "unflagged"), "unflagged");
        assertFedItsChild(run);
        String warning = "WARNING: A restricted method in java.lang.System has been called";
        assertTrue(run.warnings().contains(warning), run.toString());
    }

    /** Where the loaded copy should come from. */
    enum Source {
        PROPERTY_FILE,
        LIBRARY_PATH,
        BUNDLED,
        BUNDLED_IN_OWN_TMPDIR
    }

    static Stream<Arguments> places() {
        return Stream.of(
                Arguments.of(
                        "the property's file, over java.library.path",
                        List.of("-Dorg.orlet.jni.library={own}", "-Djava.library.path={lib}"),
                        Source.PROPERTY_FILE,
                        "FINE: libtavin loaded from {own} (org.orlet.jni.library)"),
                Arguments.of(
                        "java.library.path, over the bundled copy",
                        List.of("-Djava.library.path={lib}"),
                        Source.LIBRARY_PATH,
                        "FINE: libtavin not loaded from the system property"
                                + " org.orlet.jni.library: not set"),
                Arguments.of(
                        "a relative property is passed over",
                        List.of("-Dorg.orlet.jni.library=" + LIBRARY, "-Djava.library.path={lib}"),
                        Source.LIBRARY_PATH,
                        "org.orlet.jni.library=" + LIBRARY + ": not an absolute path"),
                Arguments.of(
                        "a property naming no file is passed over",
                        List.of("-Dorg.orlet.jni.library={own}.missing"),
                        Source.BUNDLED,
                        "org.orlet.jni.library={own}.missing: no such file"),
                Arguments.of(
                        "a property naming a file that is no library is passed over",
                        List.of("-Dorg.orlet.jni.library={text}"),
                        Source.BUNDLED,
                        "org.orlet.jni.library={text}: "),
                Arguments.of(
                        "the bundled copy, when java.library.path has none",
                        List.of("-Djava.library.path={empty}"),
                        Source.BUNDLED,
                        "System.loadLibrary(\"tavin\"): no tavin in java.library.path: {empty}"),
                Arguments.of(
                        "the bundled copy, extracted under org.orlet.jni.tmpdir",
                        List.of("-Dorg.orlet.jni.tmpdir={tmpdir}"),
                        Source.BUNDLED_IN_OWN_TMPDIR,
                        "FINE: libtavin loaded from bundled copy "
                                + BUNDLED
                                + " extracted to {tmpdir}/tavin-"));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("places")
    void theFirstPlaceThatLoadsWins(String name, List<String> options, Source source, String logged)
            throws Exception {
        Path own = Files.createDirectory(work.resolve("own")).resolve("libtavin-own.so");
        Files.copy(LIB_DIR.resolve(LIBRARY), own);
        Path text = Files.writeString(work.resolve("not-a-library.so"), "not a library\n");
        Path empty = Files.createDirectory(work.resolve("empty"));
        Path tmpdir = Files.createDirectory(work.resolve("tmpdir"));
        Path logging =
                Files.writeString(
                        work.resolve("logging.properties"),
                        "handlers=java.util.logging.ConsoleHandler\n"
                                + "java.util.logging.ConsoleHandler.level=FINE\n"
                                + "java.util.logging.SimpleFormatter.format=%4$s: %5$s%n\n"
                                + "org.orlet.jni.level=FINE\n");
        UnaryOperator<String> fill =
                s ->
                        s.replace("{own}", own.toString())
                                .replace("{lib}", LIB_DIR.toString())
                                .replace("{text}", text.toString())
                                .replace("{empty}", empty.toString())
                                .replace("{tmpdir}", tmpdir.toString());
        List<String> jvmOptions = new ArrayList<>();
        jvmOptions.add("-Djava.util.logging.config.file=" + logging);
        options.forEach(option -> jvmOptions.add(fill.apply(option)));

        Run run = finish(start(Launch.CLASS_PATH, jvmOptions, "place"), "place");

        assertFedItsChild(run);
        switch (source) {
            case PROPERTY_FILE:
                assertEquals(own.toString(), run.value("mapped"), run.toString());
                break;
            case LIBRARY_PATH:
                assertEquals(
                        LIB_DIR.resolve(LIBRARY).toRealPath(),
                        Path.of(run.value("mapped")).toRealPath(),
                        run.toString());
                break;
            case BUNDLED:
                assertLoadedAnExtractedCopy(run, tmp);
                break;
            case BUNDLED_IN_OWN_TMPDIR:
                assertLoadedAnExtractedCopy(run, tmpdir);
                break;
        }
        assertTrue(run.err.contains(fill.apply(logged)), run.toString());
        assertEquals(List.of(), run.warnings(), run.toString());
        assertEmpty(tmp);
        assertEmpty(tmpdir);
    }

    static Stream<Arguments> refusals() {
        // Still a library that would load: the loader must refuse it for its checksum alone.
        byte[] tail = "tampered".getBytes(StandardCharsets.US_ASCII);
        UnaryOperator<byte[]> append =
                library -> {
                    byte[] longer = Arrays.copyOf(library, library.length + tail.length);
                    System.arraycopy(tail, 0, longer, library.length, tail.length);
                    return longer;
                };
        return Stream.of(
                Arguments.of(
                        "bytes appended to the bundled copy",
                        Map.of(BUNDLED, append),
                        List.of(),
                        PLATFORM,
                        "the bundled copy " + BUNDLED + ": its SHA-256 "),
                Arguments.of(
                        "no checksum beside the bundled copy",
                        Collections.singletonMap(BUNDLED + ".sha256", null),
                        List.of(),
                        PLATFORM,
                        "the bundled copy " + BUNDLED + ": no SHA-256 recorded beside it"),
                Arguments.of(
                        "an extraction directory that does not exist",
                        Map.of(),
                        List.of("-Dorg.orlet.jni.tmpdir=/proc/no-such-directory"),
                        PLATFORM,
                        "the bundled copy "
                                + BUNDLED
                                + ": java.nio.file.NoSuchFileException:"
                                + " /proc/no-such-directory/tavin-"),
                Arguments.of(
                        "a platform the jar has no copy for",
                        Map.of(),
                        List.of("-Dos.arch=sparcv9"),
                        "linux-sparcv9",
                        "the bundled copy org/orlet/jni/native/linux-sparcv9/"
                                + LIBRARY
                                + ": not in the jar"));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("refusals")
    void whenNothingLoadsTheErrorNamesEveryPlaceTried(
            String name,
            Map<String, UnaryOperator<byte[]>> tampering,
            List<String> options,
            String platform,
            String bundledReason)
            throws Exception {
        Path jar = app.resolve("tavin.jar");
        rewrite(jar, tampering);

        Run run = finish(start(Launch.CLASS_PATH, options, "refused"), "refused");

        assertEquals(3, run.code, run.toString());
        List<String> tried = Arrays.asList(run.value("error").split(" \\|   "));
        assertEquals(4, tried.size(), run.toString());
        assertEquals(
                "libtavin could not be loaded on " + platform + "; tried, in order:", tried.get(0));
        assertEquals("the system property org.orlet.jni.library: not set", tried.get(1));
        String loadLibrary = "System.loadLibrary(\"tavin\"): no tavin in java.library.path";
        assertTrue(tried.get(2).startsWith(loadLibrary), tried.get(2));
        assertTrue(tried.get(3).startsWith(bundledReason), tried.get(3));
        assertEquals(List.of(), run.values("mapped"), "nothing of libtavin is mapped");
        assertEquals(List.of(), run.warnings(), run.toString());
        assertEmpty(tmp);
    }

    /** Copies the jar with the named entries transformed, or left out where the map gives null. */
    private static void rewrite(Path jar, Map<String, UnaryOperator<byte[]>> tampering)
            throws IOException {
        Path copy = jar.resolveSibling("rewritten.jar");
        try (ZipFile in = new ZipFile(jar.toFile());
                ZipOutputStream out = new ZipOutputStream(Files.newOutputStream(copy))) {
            Set<String> seen = new TreeSet<>();
            for (Enumeration<? extends ZipEntry> e = in.entries(); e.hasMoreElements(); ) {
                ZipEntry entry = e.nextElement();
                byte[] bytes;
                try (InputStream data = in.getInputStream(entry)) {
                    bytes = data.readAllBytes();
                }
                if (tampering.containsKey(entry.getName())) {
                    seen.add(entry.getName());
                    UnaryOperator<byte[]> change = tampering.get(entry.getName());
                    if (change == null) {
                        continue;
                    }
                    bytes = change.apply(bytes);
                }
                out.putNextEntry(new ZipEntry(entry.getName()));
                out.write(bytes);
                out.closeEntry();
            }
            assertEquals(new TreeSet<>(tampering.keySet()), seen, "entries of " + jar);
        }
        Files.move(copy, jar, StandardCopyOption.REPLACE_EXISTING);
    }

    @Test
    void sixteenJvmsStartingAtOnceEachLoadTheirOwnCopy() throws Exception {
        List<Process> processes = new ArrayList<>();
        for (int i = 0; i < 16; i++) {
            processes.add(start(Launch.CLASS_PATH, List.of(), "jvm" + i));
        }
        Set<String> directories = new TreeSet<>();
        for (int i = 0; i < 16; i++) {
            Run run = finish(processes.get(i), "jvm" + i);
            assertFedItsChild(run);
            assertLoadedAnExtractedCopy(run, tmp);
            directories.add(Path.of(run.value("mapped")).getParent().toString());
        }
        assertEquals(16, directories.size(), "extraction directories " + directories);
        assertEmpty(tmp);
    }

    @Test
    void theJarIsTheModuleOrgOrletJni() throws IOException {
        ToolProvider jar = ToolProvider.findFirst("jar").orElseThrow();
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        ByteArrayOutputStream err = new ByteArrayOutputStream();
        int code =
                jar.run(
                        new PrintStream(out, true, StandardCharsets.UTF_8),
                        new PrintStream(err, true, StandardCharsets.UTF_8),
                        "--describe-module",
                        "--file",
                        app.resolve("tavin.jar").toString());
        String description = out.toString(StandardCharsets.UTF_8);
        assertEquals(0, code, description + err.toString(StandardCharsets.UTF_8));
        List<String> lines =
                description
                        .lines()
                        .map(String::strip)
                        .filter(line -> !line.isEmpty())
                        .collect(Collectors.toList());
        assertTrue(lines.get(0).startsWith("org.orlet.jni "), lines.get(0));
        assertEquals(
                List.of("exports org.orlet.jni", "requires java.base mandated"),
                lines.subList(1, lines.size()));
    }

    /** The jar carries this build's library unchanged, with the checksum of those bytes. */
    @Test
    void theJarCarriesThisBuildsLibraryAndItsChecksum() throws Exception {
        try (ZipFile jar = new ZipFile(app.resolve("tavin.jar").toFile())) {
            ZipEntry library = jar.getEntry(BUNDLED);
            ZipEntry checksum = jar.getEntry(BUNDLED + ".sha256");
            assertTrue(library != null && checksum != null, BUNDLED + " and its checksum");
            byte[] bytes;
            try (InputStream in = jar.getInputStream(library)) {
                bytes = in.readAllBytes();
            }
            // The bundled copy is the build's library stripped: the same build ID, fewer bytes.
            byte[] built = Files.readAllBytes(LIB_DIR.resolve(LIBRARY));
            assertEquals(
                    buildId(built),
                    buildId(bytes),
                    "the bundled copy's build ID against " + LIB_DIR.resolve(LIBRARY));
            assertTrue(bytes.length < built.length, "the bundled copy is stripped");
            String recorded;
            try (InputStream in = jar.getInputStream(checksum)) {
                recorded = new String(in.readAllBytes(), StandardCharsets.US_ASCII);
            }
            assertEquals(LibraryLoaderTest.sha256(bytes) + "  " + LIBRARY + "\n", recorded);
        }
    }

    /**
     * The GNU build ID of a little-endian ELF file in hex: the descriptor of the note whose name is
     * "GNU" and whose type is NT_GNU_BUILD_ID (3), found by its header (name size 4, then the
     * descriptor's size, the type and the name).
     */
    private static String buildId(byte[] elf) {
        byte[] type = {3, 0, 0, 0, 'G', 'N', 'U', 0};
        for (int at = 8; at + type.length <= elf.length; at++) {
            boolean note = Arrays.equals(elf, at, at + type.length, type, 0, type.length);
            if (note && elf[at - 8] == 4) {
                int size = elf[at - 4] & 0xff;
                StringBuilder hex = new StringBuilder();
                for (int i = 0; i < size; i++) {
                    hex.append(String.format("%02x", elf[at + type.length + i] & 0xff));
                }
                return hex.toString();
            }
        }
        return fail("no GNU build ID note in the ELF file");
    }
}
