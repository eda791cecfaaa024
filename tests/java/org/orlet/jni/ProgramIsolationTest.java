// SPDX-License-Identifier: Apache-2.0
package org.orlet.jni;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.BufferedReader;
import java.io.FileInputStream;
import java.io.FileOutputStream;
import java.io.InputStreamReader;
import java.io.OutputStream;
import java.net.InetAddress;
import java.net.ServerSocket;
import java.net.Socket;
import java.nio.ByteBuffer;
import java.nio.channels.FileChannel;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardOpenOption;
import java.util.Map;
import java.util.TreeMap;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.TimeUnit;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import org.junit.jupiter.api.Tag;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.EnumSource;

/**
 * What a launched program does not receive of the JVM: the files, sockets and pipes that the JDK
 * opens without close-on-exec, the signals its threads block, its signal handlers.
 */
@Tag("native") // what the native launch hands a program
class ProgramIsolationTest {
    @TempDir Path dir;

    private static final int SIGINT = 2;
    private static final int SIGQUIT = 3;

    /** The program {@link #startWaiting} runs for the entry. */
    private static String waitingProgram(LaunchTest.Entry entry) {
        return entry.piped ? "/bin/cat" : "/bin/sleep";
    }

    /** A program that runs until it is ended: killed (exec) or at the end of its input (popen). */
    private static NativeShell startWaiting(LaunchTest.Entry entry) throws Exception {
        return entry.piped
                ? entry.start(waitingProgram(entry))
                : entry.start(waitingProgram(entry), "60");
    }

    /** Ends the program and collects it, through the entry that started it. */
    private static void end(LaunchTest.Entry entry, NativeShell shell) throws Exception {
        if (!entry.piped) {
            ProcessHandle.of(shell.pid()).ifPresent(ProcessHandle::destroy);
        }
        entry.finish(shell);
    }

    /*
     * The child's descriptors once its program runs. The launch may return before the child has
     * executed: the kernel lets the caller of vfork go on from within execve, and where vfork is
     * a copying fork (qemu-user) the raw entries return before the child has even set up its
     * standard input. So this waits, up to the deadline that only ends a hung test, first for the
     * child to be the program (its /proc exe link, which the kernel sets in execve, whatever an
     * emulator shows of /proc/self to the JVM), then for the kernel to have closed the
     * close-on-exec descriptors, which it does a moment later in the same execve.
     */
    private static Map<Integer, String> programDescriptors(long pid, String program)
            throws Exception {
        long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(30);
        Path exe = Path.of("/proc/" + pid + "/exe");
        Path expected = Path.of(program).toRealPath();
        while (!expected.equals(Files.readSymbolicLink(exe))) {
            assertTrue(System.nanoTime() < deadline, program + " never started as " + pid);
            Thread.sleep(5);
        }
        Map<Integer, String> fds = ProcessResources.descriptorsOf(pid);
        while (fds.size() > 3 && System.nanoTime() < deadline) {
            Thread.sleep(5);
            fds = ProcessResources.descriptorsOf(pid);
        }
        return fds;
    }

    private static long countTargets(Map<Integer, String> fds, String prefix) {
        return fds.values().stream().filter(target -> target.startsWith(prefix)).count();
    }

    @ParameterizedTest
    @EnumSource(LaunchTest.Entry.class)
    void theProgramGetsOnlyTheStandardDescriptorsAndTheJvmKeepsAllOfItsOwn(
            LaunchTest.Entry entry) throws Exception {
        Path data = dir.resolve("data");
        Files.write(data, "abc".getBytes(StandardCharsets.US_ASCII));
        InetAddress loopback = InetAddress.getLoopbackAddress();
        try (FileInputStream in = new FileInputStream(data.toFile());
                FileOutputStream out = new FileOutputStream(dir.resolve("out").toFile());
                FileChannel channel =
                        FileChannel.open(
                                dir.resolve("channel"),
                                StandardOpenOption.CREATE,
                                StandardOpenOption.READ,
                                StandardOpenOption.WRITE);
                ServerSocket listening = new ServerSocket(0, 1, loopback);
                Socket client = new Socket(loopback, listening.getLocalPort());
                Socket server = listening.accept()) {
            Process cat = new ProcessBuilder("/bin/cat").start();
            try {
                Map<Integer, String> jvm = ProcessResources.descriptors();
                // All of it is open in the JVM: three files, three sockets, cat's three pipes.
                assertTrue(countTargets(jvm, dir.toString()) >= 3, jvm::toString);
                assertTrue(countTargets(jvm, "socket:") >= 3, jvm::toString);
                assertTrue(countTargets(jvm, "pipe:") >= 3, jvm::toString);

                NativeShell shell = startWaiting(entry);
                Map<Integer, String> program;
                String pipe;
                try {
                    program = programDescriptors(shell.pid(), waitingProgram(entry));
                    pipe = ProcessResources.descriptors().get((int) shell.fd());
                } finally {
                    end(entry, shell);
                }
                Map<Integer, String> expected = new TreeMap<>();
                expected.put(0, entry.piped ? pipe : jvm.get(0));
                expected.put(1, jvm.get(1));
                expected.put(2, jvm.get(2));
                assertEquals(expected, program);

                Map<Integer, String> after = ProcessResources.descriptors();
                jvm.forEach(
                        (fd, target) -> {
                            if (target.startsWith(dir.toString())
                                    || target.startsWith("socket:")
                                    || target.startsWith("pipe:")) {
                                assertEquals(target, after.get(fd), "descriptor " + fd);
                            }
                        });
                // And they still serve.
                assertEquals('a', in.read());
                out.write('x');
                assertEquals(1, channel.write(ByteBuffer.wrap(new byte[] {'y'})));
                client.getOutputStream().write(7);
                assertEquals(7, server.getInputStream().read());
                OutputStream toCat = cat.getOutputStream();
                toCat.write("ping\n".getBytes(StandardCharsets.US_ASCII));
                toCat.flush();
                BufferedReader fromCat =
                        new BufferedReader(
                                new InputStreamReader(
                                        cat.getInputStream(), StandardCharsets.US_ASCII));
                assertEquals("ping", fromCat.readLine());
            } finally {
                cat.destroy();
                cat.waitFor();
            }
        }
    }

    @ParameterizedTest
    @EnumSource(LaunchTest.Entry.class)
    void aProcessBuilderChildSeesEndOfFileWhileTheLibrarysChildRuns(LaunchTest.Entry entry)
            throws Exception {
        Process cat =
                new ProcessBuilder("/bin/cat")
                        .redirectOutput(ProcessBuilder.Redirect.DISCARD)
                        .start();
        // Started while cat's input pipe is open in the JVM, so it would hold a copy of it.
        NativeShell shell = entry.start("/bin/sleep", "60");
        boolean ended;
        boolean libraryChildRunning;
        try {
            cat.getOutputStream().close();
            // Well within the other child's minute; only a guard against waiting for it.
            ended = cat.waitFor(20, TimeUnit.SECONDS);
            libraryChildRunning =
                    ProcessHandle.of(shell.pid()).map(ProcessHandle::isAlive).orElse(false);
        } finally {
            ProcessHandle.of(shell.pid()).ifPresent(ProcessHandle::destroy);
            end(entry, shell);
            cat.destroyForcibly();
            cat.waitFor();
        }
        assertTrue(ended, "cat did not see end of file");
        assertTrue(libraryChildRunning, "the library's child ended first");
    }

    private static long sigField(String status, String name) {
        Matcher m = Pattern.compile("(?m)^" + name + ":\\s*([0-9a-f]+)$").matcher(status);
        assertTrue(m.find(), name + " in\n" + status);
        return Long.parseUnsignedLong(m.group(1), 16);
    }

    private static long bit(int signal) {
        return 1L << (signal - 1);
    }

    /** The calling thread's status, the JVM's, and that of a program it starts. */
    private static String[] statusesAroundALaunch() throws Exception {
        String own = Files.readString(Path.of("/proc/thread-self/status"));
        NativeShell shell = startWaiting(LaunchTest.Entry.EXEC);
        try {
            return new String[] {
                own,
                Files.readString(Path.of("/proc/self/status")),
                programStatus(shell.pid(), "sleep")
            };
        } finally {
            end(LaunchTest.Entry.EXEC, shell);
        }
    }

    /*
     * The status once the child is the program. The kernel lets the caller of vfork go on from
     * within execv, a moment before the new program has its name; where vfork is a plain fork
     * (under an emulator) the child may not have reached execv at all yet.
     */
    private static String programStatus(long pid, String name) throws Exception {
        Path path = Path.of("/proc/" + pid + "/status");
        long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(30);
        String status = Files.readString(path);
        while (!status.startsWith("Name:\t" + name + "\n") && System.nanoTime() < deadline) {
            Thread.sleep(5);
            status = Files.readString(path);
        }
        return status;
    }

    @Test
    void theProgramStartsWithNoSignalBlockedAndNoHandlerOfTheJvms() throws Exception {
        ExecutorService thread = Executors.newSingleThreadExecutor();
        try {
            // A Java thread of its own, whose mask HotSpot sets (SIGQUIT blocked).
            String[] statuses = thread.submit(ProgramIsolationTest::statusesAroundALaunch)
                    .get(60, TimeUnit.SECONDS);
            String launcher = statuses[0];
            String jvm = statuses[1];
            String program = statuses[2];
            assertNotEquals(0, sigField(launcher, "SigBlk") & bit(SIGQUIT), launcher);
            // The JVM's SIGINT handler runs the shutdown hooks.
            assertNotEquals(0, sigField(jvm, "SigCgt") & bit(SIGINT), jvm);

            assertEquals(0, sigField(program, "SigBlk"), program);
            assertEquals(0, sigField(program, "SigCgt"), program);
            assertEquals(sigField(jvm, "SigIgn"), sigField(program, "SigIgn"), program);
        } finally {
            thread.shutdown();
        }
    }
}
