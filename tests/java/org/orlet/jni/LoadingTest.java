// SPDX-License-Identifier: Apache-2.0
package org.orlet.jni;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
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
import java.nio.file.attribute.PosixFilePermissions;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.Enumeration;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.util.TreeSet;
import java.util.concurrent.TimeUnit;
import java.util.function.UnaryOperator;
import java.util.spi.ToolProvider;
import java.util.stream.Collectors;
import java.util.stream.Stream;
import java.util.jar.Attributes;
import java.util.jar.JarFile;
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
    /*
     * Built for the host alone: a run on another platform's JVM (the i386 one, say) has none of
     * them, and the cases that need them show as skipped there. The loader is the same Java code
     * on every platform.
     */
    /** A libtavin.so whose constructor reports that it ran, and nothing else. */
    private static final Path PLANTED = optionalPath("tavin.planted.dir");
    /** This library's sources built as version 0.9.0. */
    private static final Path OTHER_VERSION = optionalPath("tavin.other.version.dir");
    /** tavin.jar without the bundled natives. */
    private static final Path CLASSES_JAR = optionalPath("tavin.classes.jar");

    private static Path optionalPath(String property) {
        String value = System.getProperty(property);
        return value == null ? null : Path.of(value);
    }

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
        return start(launch, true, options, Map.of(), name);
    }

    private Process start(
            Launch launch,
            boolean nativeAccess,
            List<String> options,
            Map<String, String> extraEnv,
            String name)
            throws IOException {
        List<String> program = new ArrayList<>();
        if (nativeAccess && launch.nativeAccess != null) {
            program.add(launch.nativeAccess);
        }
        program.addAll(launch.command(app));
        return startProgram(options, program, extraEnv, name);
    }

    /** Starts java with the options, then the rest of the command line as {@code program}. */
    private Process startProgram(
            List<String> options, List<String> program, Map<String, String> extraEnv, String name)
            throws IOException {
        List<String> command = new ArrayList<>();
        command.add(JAVA.toString());
        command.add("-Xcheck:jni");
        command.add("-XX:TieredStopAtLevel=1");
        command.add("-Djava.io.tmpdir=" + tmp);
        command.addAll(options);
        command.addAll(program);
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
        env.put("TAVIN_PLANTED_MARKER", work.resolve("planted-ran").toString());
        env.putAll(extraEnv);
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

    /**
     * A program starts a child through the jar alone, whichever way it meets the jar; and loading
     * the library starts neither the logging system nor the security providers, each of which
     * would cost a program's first launch more than the rest of it (the JVM's own log of the
     * classes it loaded tells).
     */
    @ParameterizedTest
    @EnumSource(Launch.class)
    void aProgramStartsAChildThroughTheJarAlone(Launch launch) throws Exception {
        Path classes = work.resolve("classes.log");
        Run run =
                finish(
                        start(launch, List.of("-Xlog:class+load=info:file=" + classes), "probe"),
                        "probe");
        assertFedItsChild(run);
        assertEquals(launch.module, run.value("module"));
        assertLoadedAnExtractedCopy(run, tmp);
        assertEquals(List.of(), run.warnings(), run.toString());
        assertEmpty(tmp);
        assertEmpty(cwd);
        List<String> loaded = Files.readAllLines(classes);
        assertTrue(
                loaded.stream().anyMatch(line -> line.contains(" org.orlet.jni.LibraryLoader ")),
                "the class log names the loader's class");
        List<String> started =
                loaded.stream()
                        .filter(
                                line ->
                                        line.contains(" java.util.logging.")
                                                || line.contains(" sun.security.jca.Providers ")
                                                || line.contains(" java.security.SecureRandom "))
                        .collect(Collectors.toList());
        assertEquals(List.of(), started, "logging or the security providers started");
    }

    /**
     * What the switch above prevents, so that the check for warnings there is seen to bite. JDKs
     * before 24 need no switch and print nothing.
     */
    @Test
    void withoutNativeAccessCurrentJdksWarn() throws Exception {
        assumeTrue(Runtime.version().feature() >= 24, "JDK 24 and later warn");
        Run run =
                finish(
                        start(Launch.CLASS_PATH, false, List.of(), Map.of(), "unflagged"),
                        "unflagged");
        assertFedItsChild(run);
        String warning = "WARNING: A restricted method in java.lang.System has been called";
        assertTrue(run.warnings().contains(warning), run.toString());
    }

    /** Where the loaded copy should come from. */
    enum Source {
        PROPERTY_FILE,
        BUNDLED,
        BUNDLED_IN_OWN_TMPDIR,
        LIBRARY_PATH
    }

    /** The jar the probe runs with: as built, or the variant without bundled copies. */
    enum Jar {
        BUNDLING,
        CLASSES_ONLY
    }

    /** The places a row's options name, laid out afresh for each test. */
    private UnaryOperator<String> places() throws IOException {
        assumeTrue(
                PLANTED != null && OTHER_VERSION != null,
                "the planted and other-version libraries are built for the host's JVM only");
        Path own = Files.createDirectory(work.resolve("own")).resolve("libtavin-own.so");
        Files.copy(LIB_DIR.resolve(LIBRARY), own);
        Path text = Files.writeString(work.resolve("not-a-library.so"), "not a library\n");
        Path empty = Files.createDirectory(work.resolve("empty"));
        Path tmpdir = Files.createDirectory(work.resolve("tmpdir"));
        // A copy that would load, in a directory anybody may write.
        Path open = Files.createDirectory(work.resolve("open"));
        Files.copy(LIB_DIR.resolve(LIBRARY), open.resolve(LIBRARY));
        Files.setPosixFilePermissions(open, PosixFilePermissions.fromString("rwxrwxrwx"));
        // The planted library waits in the probe's working directory too.
        Files.copy(PLANTED.resolve(LIBRARY), cwd.resolve(LIBRARY));
        return s ->
                s.replace("{own}", own.toString())
                        .replace("{lib}", LIB_DIR.toString())
                        .replace("{text}", text.toString())
                        .replace("{empty}", empty.toString())
                        .replace("{tmpdir}", tmpdir.toString())
                        .replace("{open}", open.toString())
                        .replace("{planted}", PLANTED.toString())
                        .replace("{other}", OTHER_VERSION.toString());
    }

    /** Options with the row's places filled in, after the logging configuration. */
    private List<String> options(List<String> row, UnaryOperator<String> fill) throws IOException {
        Path logging =
                Files.writeString(
                        work.resolve("logging.properties"),
                        "handlers=java.util.logging.ConsoleHandler\n"
                                + "java.util.logging.ConsoleHandler.level=FINE\n"
                                + "java.util.logging.SimpleFormatter.format=%4$s: %5$s%n\n"
                                + "org.orlet.jni.level=FINE\n");
        List<String> options = new ArrayList<>();
        options.add("-Djava.util.logging.config.file=" + logging);
        row.forEach(option -> options.add(fill.apply(option)));
        return options;
    }

    /** Puts the jar the row asks for where the probe finds tavin.jar. */
    private void useJar(Jar jar) throws IOException {
        if (jar == Jar.CLASSES_ONLY) {
            assumeTrue(CLASSES_JAR != null, "no tavin.classes.jar given");
            Files.copy(
                    CLASSES_JAR,
                    app.resolve("tavin.jar"),
                    StandardCopyOption.REPLACE_EXISTING);
        }
    }

    private static final String NOT_IN_JAR = "the bundled copy " + BUNDLED + ": not in the jar";

    static Stream<Arguments> loads() {
        return Stream.of(
                Arguments.of(
                        "the property's file, over the jar's copy and java.library.path",
                        Jar.BUNDLING,
                        List.of("-Dorg.orlet.jni.library={own}", "-Djava.library.path={lib}"),
                        Map.of(),
                        Source.PROPERTY_FILE),
                Arguments.of(
                        "the jar's copy, over others of another version on java.library.path",
                        Jar.BUNDLING,
                        List.of("-Djava.library.path={other}:{planted}:{lib}"),
                        Map.of(),
                        Source.BUNDLED),
                Arguments.of(
                        "the jar's copy, over a planted one behind an empty LD_LIBRARY_PATH entry",
                        Jar.BUNDLING,
                        List.of(),
                        Map.of("LD_LIBRARY_PATH", "/nonexistent:"),
                        Source.BUNDLED),
                Arguments.of(
                        "the jar's copy, extracted under org.orlet.jni.tmpdir",
                        Jar.BUNDLING,
                        List.of("-Dorg.orlet.jni.tmpdir={tmpdir}"),
                        Map.of(),
                        Source.BUNDLED_IN_OWN_TMPDIR),
                Arguments.of(
                        "without a bundled copy, one on java.library.path",
                        Jar.CLASSES_ONLY,
                        List.of("-Djava.library.path={empty}:{lib}"),
                        Map.of(),
                        Source.LIBRARY_PATH),
                Arguments.of(
                        "without a bundled copy, past empty, relative and writable entries",
                        Jar.CLASSES_ONLY,
                        List.of("-Djava.library.path=:.:{open}:{lib}"),
                        Map.of(),
                        Source.LIBRARY_PATH));
    }

    /**
     * The copy mapped is the one of the first place in order, the library tells where it came
     * from, and a load that succeeds logs nothing, even with the logger at its finest level.
     */
    @ParameterizedTest(name = "{0}")
    @MethodSource("loads")
    void theLibraryComesFromTheFirstPlaceInOrder(
            String name, Jar jar, List<String> row, Map<String, String> env, Source source)
            throws Exception {
        UnaryOperator<String> fill = places();
        useJar(jar);

        Run run = finish(start(Launch.CLASS_PATH, true, options(row, fill), env, "place"), "place");

        assertFedItsChild(run);
        assertEquals("1.0.0", run.value("version"), run.toString());
        String mapped = run.value("mapped");
        switch (source) {
            case PROPERTY_FILE:
                assertEquals(fill.apply("{own}"), mapped, run.toString());
                assertReported(run, "PROPERTY", Path.of(mapped).toUri().toString(), mapped);
                break;
            case LIBRARY_PATH:
                assertEquals(
                        LIB_DIR.resolve(LIBRARY).toRealPath(),
                        Path.of(mapped).toRealPath(),
                        run.toString());
                String installed = LIB_DIR.resolve(LIBRARY).toString();
                assertReported(
                        run, "LIBRARY_PATH", Path.of(installed).toUri().toString(), installed);
                break;
            case BUNDLED:
            case BUNDLED_IN_OWN_TMPDIR:
                assertLoadedAnExtractedCopy(
                        run, source == Source.BUNDLED ? tmp : Path.of(fill.apply("{tmpdir}")));
                String entry = "jar:" + app.resolve("tavin.jar").toUri().toURL() + "!/" + BUNDLED;
                String file = mapped.substring(0, mapped.length() - " (deleted)".length());
                assertReported(run, "JAR", entry, file);
                break;
        }
        assertEquals("", run.err, "logged by a load that succeeded");
        assertPlantedNeverRan(run);
        assertEmpty(tmp);
        assertEmpty(Path.of(fill.apply("{tmpdir}")));
    }

    private static void assertReported(Run run, String source, String origin, String file) {
        assertEquals(
                List.of(source, origin, file),
                List.of(run.value("source"), run.value("origin"), run.value("file")),
                run.toString());
    }

    private void assertPlantedNeverRan(Run run) {
        assertFalse(run.err.contains("planted libtavin ran"), run.toString());
        assertFalse(Files.exists(work.resolve("planted-ran")), "the planted library's marker");
    }

    static Stream<Arguments> refusals() throws IOException {
        // Still a library that would load: the loader must refuse it for its checksum alone.
        byte[] tail = "tampered".getBytes(StandardCharsets.US_ASCII);
        UnaryOperator<byte[]> append =
                library -> {
                    byte[] longer = Arrays.copyOf(library, library.length + tail.length);
                    System.arraycopy(tail, 0, longer, library.length, tail.length);
                    return longer;
                };
        String property = "the system property org.orlet.jni.library=";
        String otherVersion =
                ": refused: it is libtavin 0.9.0, but these classes are libtavin 1.0.0";
        String ule = "java.lang.UnsatisfiedLinkError";
        return Stream.concat(
                otherCLibraryOnly(),
                refusalsOfEveryPlatform(append, property, otherVersion, ule));
    }

    /**
     * A jar with the copy for the other C library of this machine alone (the glibc copy taken
     * out, on glibc): that copy is not tried, and the failure names both. Where the jar carries
     * no such copy there is no row.
     */
    private static Stream<Arguments> otherCLibraryOnly() throws IOException {
        if (!PLATFORM.startsWith("linux-")) {
            return Stream.empty();
        }
        boolean musl = PLATFORM.startsWith("linux-musl-");
        String other =
                "org/orlet/jni/native/"
                        + (musl
                                ? "linux-" + PLATFORM.substring("linux-musl-".length())
                                : "linux-musl-" + PLATFORM.substring("linux-".length()))
                        + "/"
                        + LIBRARY;
        try (ZipFile jar = new ZipFile(System.getProperty("tavin.jar"))) {
            if (jar.getEntry(other) == null) {
                return Stream.empty();
            }
        }
        Map<String, UnaryOperator<byte[]>> withoutOwn = new HashMap<>();
        withoutOwn.put(BUNDLED, null);
        withoutOwn.put(BUNDLED + ".sha256", null);
        return Stream.of(
                Arguments.of(
                        "a jar with the other C library's copy alone",
                        Jar.BUNDLING,
                        withoutOwn,
                        List.of("-Djava.library.path={empty}"),
                        PLATFORM,
                        List.of(
                                NOT_IN_JAR,
                                "the bundled copy "
                                        + other
                                        + ": passed over: it is built for "
                                        + (musl ? "glibc" : "musl")
                                        + ", and this JVM runs on "
                                        + (musl ? "musl" : "glibc")
                                        + " (the program interpreter of /proc/self/exe is *",
                                "java.library.path entry \"{empty}\": no " + LIBRARY),
                        List.of(),
                        null));
    }

    private static Stream<Arguments> refusalsOfEveryPlatform(
            UnaryOperator<byte[]> append, String property, String otherVersion, String ule) {
        return Stream.of(
                Arguments.of(
                        "a relative org.orlet.jni.library, with a library of that name at hand",
                        Jar.BUNDLING,
                        Map.of(),
                        List.of("-Dorg.orlet.jni.library=" + LIBRARY),
                        PLATFORM,
                        List.of(property + LIBRARY + ": not an absolute path"),
                        List.of(),
                        null),
                Arguments.of(
                        "an org.orlet.jni.library naming no file",
                        Jar.BUNDLING,
                        Map.of(),
                        List.of("-Dorg.orlet.jni.library={own}.missing"),
                        PLATFORM,
                        List.of(property + "{own}.missing: no such file"),
                        List.of(),
                        null),
                Arguments.of(
                        "an org.orlet.jni.library naming a file that is no library",
                        Jar.BUNDLING,
                        Map.of(),
                        List.of("-Dorg.orlet.jni.library={text}"),
                        PLATFORM,
                        List.of(property + "{text}: *"),
                        List.of(ule),
                        null),
                Arguments.of(
                        "an org.orlet.jni.library without the version entry (it runs: the control)",
                        Jar.BUNDLING,
                        Map.of(),
                        List.of("-Dorg.orlet.jni.library={planted}/" + LIBRARY),
                        PLATFORM,
                        List.of(
                                property
                                        + "{planted}/"
                                        + LIBRARY
                                        + ": refused: it has no version entry, so it is not"
                                        + " libtavin 1.0.0, the version of these classes"),
                        List.of(ule),
                        "{planted}/" + LIBRARY),
                Arguments.of(
                        "an org.orlet.jni.library of another version",
                        Jar.BUNDLING,
                        Map.of(),
                        List.of("-Dorg.orlet.jni.library={other}/" + LIBRARY),
                        PLATFORM,
                        List.of(property + "{other}/" + LIBRARY + otherVersion),
                        List.of(),
                        "{other}/" + LIBRARY),
                Arguments.of(
                        "bytes appended to the bundled copy, with a good copy on java.library.path",
                        Jar.BUNDLING,
                        Map.of(BUNDLED, append),
                        List.of("-Djava.library.path={lib}"),
                        PLATFORM,
                        List.of("the bundled copy " + BUNDLED + ": its SHA-256 *"),
                        List.of("java.io.IOException"),
                        null),
                Arguments.of(
                        "no checksum beside the bundled copy",
                        Jar.BUNDLING,
                        Collections.singletonMap(BUNDLED + ".sha256", null),
                        List.of("-Djava.library.path={lib}"),
                        PLATFORM,
                        List.of("the bundled copy " + BUNDLED + ": no SHA-256 recorded beside it"),
                        List.of(),
                        null),
                Arguments.of(
                        "an extraction directory that does not exist",
                        Jar.BUNDLING,
                        Map.of(),
                        List.of("-Dorg.orlet.jni.tmpdir=/proc/no-such-directory"),
                        PLATFORM,
                        List.of(
                                "the bundled copy "
                                        + BUNDLED
                                        + ": java.nio.file.NoSuchFileException:"
                                        + " /proc/no-such-directory"),
                        List.of("java.nio.file.NoSuchFileException"),
                        null),
                Arguments.of(
                        "an empty extraction directory setting, which would be the working"
                                + " directory",
                        Jar.BUNDLING,
                        Map.of(),
                        List.of("-Dorg.orlet.jni.tmpdir="),
                        PLATFORM,
                        List.of(
                                "the bundled copy "
                                        + BUNDLED
                                        + ": -Dorg.orlet.jni.tmpdir is empty: set it to a"
                                        + " directory, or leave it unset"),
                        List.of("java.io.IOException"),
                        null),
                Arguments.of(
                        "without a bundled copy, one of another version on java.library.path",
                        Jar.CLASSES_ONLY,
                        Map.of(),
                        List.of("-Djava.library.path={other}:{lib}"),
                        PLATFORM,
                        List.of(
                                NOT_IN_JAR,
                                "java.library.path entry \"{other}\", {other}/"
                                        + LIBRARY
                                        + otherVersion),
                        List.of(),
                        "{other}/" + LIBRARY),
                Arguments.of(
                        "without a bundled copy, only entries that are passed over",
                        Jar.CLASSES_ONLY,
                        Map.of(),
                        List.of("-Djava.library.path={empty}::.:{open}"),
                        PLATFORM,
                        List.of(
                                NOT_IN_JAR,
                                "java.library.path entry \"{empty}\": no " + LIBRARY,
                                "java.library.path entry \"\": passed over: an empty entry stands"
                                        + " for the working directory",
                                "java.library.path entry \".\": passed over: not an absolute path",
                                "java.library.path entry \"{open}\": passed over: group or others"
                                        + " may write {open} (rwxrwxrwx)"),
                        List.of(),
                        null),
                Arguments.of(
                        "a platform the jar has no copy for",
                        Jar.BUNDLING,
                        Map.of(),
                        List.of("-Dos.arch=sparcv9", "-Djava.library.path={empty}"),
                        "linux-sparcv9",
                        List.of(
                                "the bundled copy org/orlet/jni/native/linux-sparcv9/"
                                        + LIBRARY
                                        + ": not in the jar",
                                "java.library.path entry \"{empty}\": no " + LIBRARY),
                        List.of(),
                        null));
    }

    /**
     * When nothing loads, the error lists exactly the places tried with their reasons ("*" ends a
     * reason that is matched as a prefix), carries the underlying exceptions, and nothing but a
     * refused library (which the JVM cannot unload) is mapped.
     */
    @ParameterizedTest(name = "{0}")
    @MethodSource("refusals")
    void whenNothingLoadsTheErrorNamesEveryPlaceTried(
            String name,
            Jar jar,
            Map<String, UnaryOperator<byte[]>> tampering,
            List<String> row,
            String platform,
            List<String> places,
            List<String> suppressed,
            String refusedMapped)
            throws Exception {
        UnaryOperator<String> fill = places();
        useJar(jar);
        rewrite(app.resolve("tavin.jar"), tampering);

        Run run =
                finish(
                        start(Launch.CLASS_PATH, true, options(row, fill), Map.of(), "refused"),
                        "refused");

        assertEquals(3, run.code, run.toString());
        assertEquals(
                List.of(
                        "FINE: NativeShell runs programs through ProcessBuilder: "
                                + run.value("error").split(" \\| ")[0]),
                run.err
                        .lines()
                        .filter(line -> line.startsWith("FINE: "))
                        .collect(Collectors.toList()),
                "the one record of the failure, at debug level");
        List<String> tried = Arrays.asList(run.value("error").split(" \\|   "));
        assertEquals(
                "libtavin 1.0.0 could not be loaded on " + platform + "; tried, in order:",
                tried.get(0));
        List<String> expected = new ArrayList<>();
        List<String> actual = new ArrayList<>();
        for (int i = 0; i < Math.max(places.size(), tried.size() - 1); i++) {
            String want = i < places.size() ? fill.apply(places.get(i)) : "(nothing)";
            String got = i + 1 < tried.size() ? tried.get(i + 1) : "(nothing)";
            expected.add(want);
            boolean prefix =
                    want.endsWith("*") && got.startsWith(want.substring(0, want.length() - 1));
            actual.add(prefix ? want : got);
        }
        assertEquals(expected, actual, run.toString());
        assertEquals(suppressed, run.values("suppressed"), run.toString());
        if (refusedMapped == null) {
            assertEquals(List.of(), run.values("mapped"), "nothing of libtavin is mapped");
        } else {
            // The file itself, where the row names the soname link to it.
            String file = Path.of(fill.apply(refusedMapped)).toRealPath().toString();
            assertEquals(List.of(file), run.values("mapped"), run.toString());
        }
        if (refusedMapped != null && refusedMapped.startsWith("{planted}")) {
            assertTrue(run.err.contains("planted libtavin ran"), run.toString());
            assertTrue(Files.exists(work.resolve("planted-ran")), "the planted library's marker");
        } else {
            assertPlantedNeverRan(run);
        }
        assertEquals(List.of(), run.warnings(), run.toString());
        assertEmpty(tmp);
    }

    static Stream<Arguments> fallbacks() {
        return Stream.of(
                Arguments.of(
                        "no copy anywhere",
                        Jar.CLASSES_ONLY,
                        List.of("-Djava.library.path={empty}")),
                Arguments.of(
                        "the native part turned off",
                        Jar.BUNDLING,
                        List.of("-Dorg.orlet.jni.native=false")));
    }

    /**
     * A program that runs without the native part prints nothing of it under the logging
     * system's defaults: the one record of the failure is at debug level.
     */
    @ParameterizedTest(name = "{0}")
    @MethodSource("fallbacks")
    void withoutTheNativePartNothingIsPrinted(String name, Jar jar, List<String> row)
            throws Exception {
        UnaryOperator<String> fill = places();
        useJar(jar);
        List<String> options = new ArrayList<>();
        row.forEach(option -> options.add(fill.apply(option)));

        // No native-access switch, which Java 11 refuses: nothing is loaded, so nothing warns.
        Run run =
                finish(start(Launch.CLASS_PATH, false, options, Map.of(), "fallback"), "fallback");

        assertEquals(3, run.code, run.toString());
        assertTrue(run.value("error").startsWith("libtavin "), run.toString());
        assertEquals("", run.err, "printed by a JVM without the native part");
    }

    static Stream<Arguments> loaders() {
        return Stream.of(
                Arguments.of("the jar's copy", Jar.BUNDLING, List.of(), false),
                Arguments.of(
                        "the property's file",
                        Jar.BUNDLING,
                        List.of("-Dorg.orlet.jni.library={own}"),
                        true),
                Arguments.of(
                        "an installed copy on java.library.path",
                        Jar.CLASSES_ONLY,
                        List.of("-Djava.library.path={lib}"),
                        true));
    }

    /**
     * Two class loaders of one JVM that load these classes each get a copy of the library of
     * their own, since the JVM binds a library file to one class loader: both are native and both
     * start children. The first loads the place's file itself where it is not the jar's, the
     * second a private copy of it, removed once loaded.
     */
    @ParameterizedTest(name = "{0}")
    @MethodSource("loaders")
    void eachClassLoaderGetsItsOwnCopy(
            String name, Jar jar, List<String> row, boolean firstLoadsTheFileItself)
            throws Exception {
        UnaryOperator<String> fill = places();
        useJar(jar);
        List<String> options = new ArrayList<>();
        row.forEach(option -> options.add(fill.apply(option)));
        List<String> program = new ArrayList<>();
        if (Runtime.version().feature() >= 17) {
            // Java 11 knows no such switch, and needs none.
            program.add("--enable-native-access=ALL-UNNAMED");
        }
        program.addAll(
                List.of(
                        "-cp",
                        app.resolve("tavin-probe.jar").toString(),
                        "org.orlet.probe.TwoLoaders",
                        app.resolve("tavin.jar").toString()));

        Run run = finish(startProgram(options, program, Map.of(), "loaders"), "loaders");

        assertEquals(0, run.code, run.toString());
        assertEquals(
                List.of("true", "7", "true", "7"),
                List.of(
                        run.value("native1"),
                        run.value("exit1"),
                        run.value("native2"),
                        run.value("exit2")),
                run.toString());
        assertEquals(
                List.of(String.valueOf(!firstLoadsTheFileItself), "true"),
                List.of(run.value("copy1"), run.value("copy2")),
                run.toString());
        List<String> mapped = run.values("mapped");
        assertEquals(2, new TreeSet<>(mapped).size(), "two files mapped: " + run);
        String second = run.value("file2");
        assertTrue(second.startsWith(tmp + "/tavin-"), run.toString());
        assertTrue(mapped.contains(second + " (deleted)"), run.toString());
        assertEquals(List.of(), run.warnings(), run.toString());
        assertPlantedNeverRan(run);
        assertEmpty(tmp);
    }

    /**
     * The jar's macOS copy handed to this JVM by the property is refused with a reason that names
     * the file and this platform, instead of the dynamic loader's words about an ELF header.
     */
    @Test
    void aMacOsCopyHandedToThisJvmIsRefusedByNameAndPlatform() throws Exception {
        assumeTrue(!PLATFORM.startsWith("darwin-"), "a macOS JVM loads the macOS copy");
        Path macos = Files.createDirectory(work.resolve("macos")).resolve("libtavin.dylib");
        try (ZipFile jar = new ZipFile(app.resolve("tavin.jar").toFile())) {
            ZipEntry entry = jar.getEntry("org/orlet/jni/native/darwin-aarch64/libtavin.dylib");
            assumeTrue(entry != null, "this build made no macOS copy");
            try (InputStream in = jar.getInputStream(entry)) {
                Files.copy(in, macos);
            }
        }
        UnaryOperator<String> fill = places();
        useJar(Jar.BUNDLING);

        Run run =
                finish(
                        start(
                                Launch.CLASS_PATH,
                                // Java 11 knows no --enable-native-access; the refusal is the same.
                                Runtime.version().feature() >= 17,
                                options(List.of("-Dorg.orlet.jni.library=" + macos), fill),
                                Map.of(),
                                "refused"),
                        "refused");

        assertEquals(3, run.code, run.toString());
        assertEquals(
                "libtavin 1.0.0 could not be loaded on "
                        + PLATFORM
                        + "; tried, in order: |   the system property org.orlet.jni.library="
                        + macos
                        + ": refused: "
                        + macos
                        + " is a library for macOS (Mach-O), which a "
                        + PLATFORM
                        + " JVM cannot load",
                run.value("error"),
                run.toString());
        assertEquals(List.of(), run.values("mapped"), "nothing of libtavin is mapped");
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

    /**
     * Both jars are the module org.orlet.jni at 1.0.0 with the Maven coordinates org.orlet:tavin,
     * the manifest's implementation entries and the licence; only tavin.jar carries natives.
     */
    @ParameterizedTest
    @EnumSource(Jar.class)
    void theJarIsTheModuleOrgOrletJniWithItsCoordinates(Jar which) throws IOException {
        useJar(which);
        Path file = app.resolve("tavin.jar");
        ToolProvider jar = ToolProvider.findFirst("jar").orElseThrow();
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        ByteArrayOutputStream err = new ByteArrayOutputStream();
        int code =
                jar.run(
                        new PrintStream(out, true, StandardCharsets.UTF_8),
                        new PrintStream(err, true, StandardCharsets.UTF_8),
                        "--describe-module",
                        "--file",
                        file.toString());
        String description = out.toString(StandardCharsets.UTF_8);
        assertEquals(0, code, description + err.toString(StandardCharsets.UTF_8));
        List<String> lines =
                description
                        .lines()
                        .map(String::strip)
                        .filter(line -> !line.isEmpty())
                        .collect(Collectors.toList());
        assertTrue(lines.get(0).startsWith("org.orlet.jni@1.0.0 "), lines.get(0));
        assertEquals(
                List.of("exports org.orlet.jni", "requires java.base mandated"),
                lines.subList(1, lines.size()));

        try (JarFile archive = new JarFile(file.toFile())) {
            Attributes main = archive.getManifest().getMainAttributes();
            assertEquals(
                    List.of("libtavin", "1.0.0", "libtavin developers"),
                    List.of(
                            String.valueOf(main.getValue("Implementation-Title")),
                            String.valueOf(main.getValue("Implementation-Version")),
                            String.valueOf(main.getValue("Implementation-Vendor"))));
            assertEquals(
                    "groupId=org.orlet\nartifactId=tavin\nversion=1.0.0\n",
                    entryText(archive, "META-INF/maven/org.orlet/tavin/pom.properties"));
            String pom = entryText(archive, "META-INF/maven/org.orlet/tavin/pom.xml");
            assertTrue(
                    pom.contains("<groupId>org.orlet</groupId>")
                            && pom.contains("<artifactId>tavin</artifactId>")
                            && pom.contains("<version>1.0.0</version>"),
                    pom);
            String licence = entryText(archive, "META-INF/LICENSE");
            assertTrue(
                    licence.contains("Apache License")
                            && licence.contains("Version 2.0, January 2004"),
                    licence.substring(0, Math.min(200, licence.length())));
            List<String> natives =
                    archive.stream()
                            .map(ZipEntry::getName)
                            .filter(e -> e.startsWith("org/orlet/jni/native/") && !e.endsWith("/"))
                            .collect(Collectors.toList());
            if (which == Jar.CLASSES_ONLY) {
                assertEquals(List.of(), natives);
            } else {
                assertTrue(natives.contains(BUNDLED), natives.toString());
            }
        }
    }

    private static String entryText(ZipFile archive, String name) throws IOException {
        ZipEntry entry = archive.getEntry(name);
        assertTrue(entry != null, name + " in " + archive.getName());
        try (InputStream in = archive.getInputStream(entry)) {
            return new String(in.readAllBytes(), StandardCharsets.UTF_8);
        }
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
