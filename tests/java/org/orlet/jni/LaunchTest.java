// SPDX-License-Identifier: Apache-2.0
package org.orlet.jni;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assertions.fail;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.nio.charset.Charset;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.util.TreeMap;
import java.util.TreeSet;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.TimeUnit;
import java.util.stream.Collectors;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Tag;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.EnumSource;

/**
 * The launch methods against real programs, ShellManager's raw ones and NativeShell's (which encode
 * the arguments themselves and take the pidfd with the child): what the child gets, what comes
 * back.
 */
@Tag("native") // the raw launch methods
class LaunchTest {
    @TempDir Path dir;

    private Map<Integer, String> descriptorsBefore;
    private Set<Long> childrenBefore;

    @BeforeEach
    void recordResources() throws IOException {
        descriptorsBefore = ProcessResources.descriptors();
        childrenBefore = ProcessResources.childPids();
    }

    /** Every test closes every pipe it got and collects every child it started. */
    @AfterEach
    void nothingLeftBehind() throws IOException {
        Map<Integer, String> opened = new TreeMap<>(ProcessResources.descriptors());
        opened.entrySet().removeAll(descriptorsBefore.entrySet());
        opened.values().removeIf(target -> !target.startsWith("pipe:"));
        assertEquals(Map.of(), opened, "pipe descriptors left open");
        assertEquals(childrenBefore, ProcessResources.childPids(), "children (running or zombie)");
    }

    /** The launch methods, each with the way to end what it started. */
    enum Entry {
        EXEC(false, true, ShellManager::exec),
        POPEN(true, true, ShellManager::popen),
        NATIVE_SHELL_EXEC(false, false, NativeShell::exec),
        NATIVE_SHELL_POPEN(true, false, NativeShell::popen);

        private interface Launch {
            NativeShell start(String[] command) throws NativeShellException;
        }

        final boolean piped;
        /** A raw ShellManager method, whose child the caller collects by its id. */
        private final boolean raw;
        private final Launch launch;

        Entry(boolean piped, boolean raw, Launch launch) {
            this.piped = piped;
            this.raw = raw;
            this.launch = launch;
        }

        NativeShell start(String... command) throws NativeShellException {
            return launch.start(command);
        }

        /** Closes the child's pipe, if it has one, and returns its exit code. */
        int finish(NativeShell shell) throws Exception {
            if (raw) {
                if (piped) {
                    ShellManager.close(shell.fd());
                }
                return ShellManager.waitPid(shell.pid());
            }
            if (piped) {
                shell.getOutputStream().close();
            }
            return shell.waitFor();
        }
    }

    private static final String E_ACUTE = "\u00e9";
    private static final String GRINNING = "\ud83d\ude00";

    @ParameterizedTest
    @EnumSource(Entry.class)
    void theChildGetsEveryElementAsProcessBuilderPassesItAndTheEnvironment(Entry entry)
            throws Exception {
        // The JVM encodes file names and ProcessBuilder's arguments with this charset; so must
        // the launch, unpaired surrogates included.
        Charset jnu = Charset.forName(System.getProperty("sun.jnu.encoding"));
        // /bin/sh under a name that is more than ASCII, so that element 0 counts too, linked by
        // a program whose argument is the same name.
        String program = dir + "/sh-" + E_ACUTE + GRINNING;
        assertEquals(0, Entry.EXEC.finish(Entry.EXEC.start("/bin/ln", "-s", "/bin/sh", program)));
        String script =
                "cat /proc/$$/cmdline > " + dir.resolve("argv")
                        + "; cat /proc/$$/environ > " + dir.resolve("env") + "; exit 7";
        String[] command = {
            program, "-c", script, E_ACUTE, GRINNING, "\ud83d", "a\ude00b", "", "two words"
        };

        assertEquals(7, entry.finish(entry.start(command)));

        ByteArrayOutputStream expected = new ByteArrayOutputStream();
        for (String element : command) {
            expected.write(element.getBytes(jnu));
            expected.write(0);
        }
        assertArrayEquals(expected.toByteArray(), Files.readAllBytes(dir.resolve("argv")));

        // The JVM decodes its environment with the same charset; so does this.
        Set<String> childEnvironment = new TreeSet<>();
        String childText = new String(Files.readAllBytes(dir.resolve("env")), jnu);
        for (String entryText : childText.split("\u0000")) {
            if (entryText.indexOf('=') > 0) {
                childEnvironment.add(entryText);
            }
        }
        Set<String> hostEnvironment =
                System.getenv().entrySet().stream()
                        .map(e -> e.getKey() + "=" + e.getValue())
                        .collect(Collectors.toCollection(TreeSet::new));
        assertEquals(hostEnvironment, childEnvironment);
    }

    @ParameterizedTest
    @EnumSource(Entry.class)
    void anElementHoldingNulIsRefusedBeforeAnythingStarts(Entry entry) {
        IllegalArgumentException thrown =
                assertThrows(
                        IllegalArgumentException.class,
                        () -> entry.start("/bin/true", "a\u0000b"));
        assertEquals("invalid null character in command[1]", thrown.getMessage());
        // nothingLeftBehind: no child, no pipe.
    }

    /* The raw entries' specified behaviour; NativeShell's start throws (LaunchDescriptionTest). */
    @ParameterizedTest
    @EnumSource(
            value = Entry.class,
            names = {"EXEC", "POPEN"})
    void aProgramThatCannotStartStillGivesAShellWhoseChildExitsWithOne(Entry entry)
            throws Exception {
        // A bare name is a path in the current directory: "true" is found only in PATH.
        for (String path : new String[] {dir + "/missing", "true", dir.toString()}) {
            NativeShell shell = entry.start(path);
            assertTrue(shell.pid() > 0, path + ": pid " + shell.pid());
            assertEquals(entry.piped, shell.fd() >= 0, path + ": fd " + shell.fd());
            assertEquals(1, entry.finish(shell), path);
        }
    }

    @ParameterizedTest
    @EnumSource(Entry.class)
    void aNullCommandThrowsNullPointerExceptionAndStartsNothing(Entry entry) throws Exception {
        assertThrows(NullPointerException.class, () -> entry.start((String[]) null));
        // nothingLeftBehind: no child, no pipe.
    }

    @Test
    void popenFeedsTheChildThroughTheDescriptorItReturns() throws Exception {
        Path out = dir.resolve("out");
        NativeShell shell = ShellManager.popen(new String[] {"/bin/sh", "-c", "cat > " + out});
        int fd = (int) shell.fd();
        assertTrue(
                ProcessResources.descriptors().getOrDefault(fd, "").startsWith("pipe:"),
                "descriptor " + fd);

        byte[] text = "é through the pipe\n".getBytes(StandardCharsets.UTF_8);
        ShellManager.writeBytes(shell.fd(), text, 0, text.length);
        ShellManager.writeByte(shell.fd(), '!');
        ShellManager.close(shell.fd());
        assertEquals(0, ShellManager.waitPid(shell.pid()));

        assertArrayEquals(concat(text, ascii("!")), Files.readAllBytes(out));
    }

    @Test
    void concurrentLaunchesEachGetTheirOwnChild() throws Exception {
        int threads = 8;
        int rounds = 16;
        ExecutorService pool = Executors.newFixedThreadPool(threads);
        CountDownLatch start = new CountDownLatch(1);
        List<Future<?>> results = new ArrayList<>();
        for (int t = 0; t < threads; t++) {
            int thread = t;
            results.add(
                    pool.submit(
                            () -> {
                                start.await();
                                for (int r = 0; r < rounds; r++) {
                                    launchPair(1 + (thread * rounds + r) % 200);
                                }
                                return null;
                            }));
        }
        start.countDown();
        pool.shutdown();
        if (!pool.awaitTermination(120, TimeUnit.SECONDS)) {
            pool.shutdownNow();
            fail("launches still running after 120 s");
        }
        for (Future<?> result : results) {
            result.get(); // rethrows what failed in the thread
        }
    }

    /**
     * A popen child that exits with the number its own pipe brings, and an exec child that exits
     * with the number its own arguments bring: a crossed or shared child shows as a wrong code.
     * The popen child ends only at end of file, which it sees only if no child that another
     * thread started meanwhile holds this pipe's write end.
     */
    private static void launchPair(int code) throws Exception {
        NativeShell piped = ShellManager.popen(new String[] {"/bin/sh", "-c", "n=$(cat); exit $n"});
        String next = Integer.toString(code + 1);
        NativeShell shared = ShellManager.exec(new String[] {"/bin/sh", "-c", "exit $0", next});
        byte[] number = (code + "\n").getBytes(StandardCharsets.US_ASCII);
        ShellManager.writeBytes(piped.fd(), number, 0, number.length);
        ShellManager.close(piped.fd());
        assertEquals(code, ShellManager.waitPid(piped.pid()), "popen child");
        assertEquals(code + 1, ShellManager.waitPid(shared.pid()), "exec child");
    }

    // ---- helpers ----

    private static byte[] ascii(String s) {
        return s.getBytes(StandardCharsets.US_ASCII);
    }

    private static byte[] concat(byte[]... parts) {
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        for (byte[] part : parts) {
            out.writeBytes(part);
        }
        return out.toByteArray();
    }
}
