// SPDX-License-Identifier: Apache-2.0
package org.orlet.jni;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.TimeUnit;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import org.junit.jupiter.api.Tag;
import org.junit.jupiter.api.Test;

/**
 * The terminal's signals reach Java actions through {@link NativeTerminal#handle}, in a JVM that
 * runs on a pseudo-terminal the test opens ({@link TerminalSignalsProbe}): a resize with the new
 * size, a continue after a stop, Ctrl-Z's action before the stop it would have made, a handler
 * installed before still called, and a burst of resizes that leaves nothing behind and the last
 * size seen.
 */
@Tag("native") // the probe JVM runs on a pseudo-terminal
class TerminalSignalsTest extends LeavesNothingBehind {
    private static NativeShell probe(String... scenario) throws Exception {
        Launch launch =
                new Launch(
                                ProbeJvm.commandOf(
                                        ProbeJvm.classPath(), TerminalSignalsProbe.class, scenario))
                        .pseudoTerminal(80, 24);
        return NativeShell.start(launch);
    }

    @Test
    void aResizeReachesTheActionWithTheNewSize() throws Exception {
        try (NativeShell jvm = probe("winch")) {
            Transcript out = new Transcript(jvm.getInputStream());
            int at = out.await("foreground true", 0);
            at = out.await("ready", at);
            jvm.resize(100, 30);
            at = out.await("winch 30x100", at);
            out.await("seen true", at);
            assertEquals(0, jvm.waitFor(), out.text());
        }
    }

    @Test
    void aContinueAfterAStopReachesTheAction() throws Exception {
        try (NativeShell jvm = probe("cont")) {
            Transcript out = new Transcript(jvm.getInputStream());
            int at = out.await("ready", 0);
            jvm.signal("STOP");
            awaitState(jvm.pid(), "T");
            jvm.signal("CONT");
            out.await("continued true", at);
            assertEquals(0, jvm.waitFor(), out.text());
        }
    }

    @Test
    void ctrlZRunsTheActionThenStopsTheJvmAndTheContinueRunsItsOwn() throws Exception {
        List<String> job = new ArrayList<>(List.of("job"));
        job.addAll(ProbeJvm.commandOf(ProbeJvm.classPath(), TerminalSignalsProbe.class, "tstp"));
        try (NativeShell jvm = probe(job.toArray(new String[0]))) {
            Transcript out = new Transcript(jvm.getInputStream());
            int at = out.await("\n", out.await("ready ", 0));
            Matcher ready = Pattern.compile("ready (\\d+)").matcher(out.text());
            ready.find();
            long stopped = Long.parseLong(ready.group(1));
            jvm.getOutputStream().write(CTRL_Z);
            at = out.await("stopping", at);
            awaitState(stopped, "T");
            Process cont = new ProcessBuilder("/bin/kill", "-CONT", Long.toString(stopped)).start();
            assertEquals(0, cont.waitFor());
            at = out.await("continued", at);
            at = out.await("went on true", at);
            out.await("job ended 0", at);
            assertEquals(0, jvm.waitFor(), out.text());
        }
    }

    private static final byte CTRL_Z = 26;

    @Test
    void aHandlerInstalledBeforeIsStillCalled() throws Exception {
        String helper = System.getProperty("tavin.signal.storm.lib");
        // Built for this machine's JVM alone, and named only to the suites that run on it.
        assumeTrue(helper != null, "no helper named by tavin.signal.storm.lib");
        try (NativeShell jvm = probe("earlier", helper)) {
            Transcript out = new Transcript(jvm.getInputStream());
            int at = out.await("installed: true", 0);
            at = out.await("ready", at);
            jvm.resize(100, 30);
            at = out.await("action true", at);
            out.await("earlier handler calls 1", at);
            assertEquals(0, jvm.waitFor(), out.text());
        }
    }

    /*
     * The reader waits in native code, where the JVM would give it 300 ms to come back before it
     * exits: at the exit it is told to end.
     */
    @Test
    void theReaderOfTheSignalsEndsAtTheJvmsExit() throws Exception {
        try (NativeShell jvm = probe("exit")) {
            Transcript out = new Transcript(jvm.getInputStream());
            out.await("reader ended true", out.await("ready", 0));
            assertEquals(0, jvm.waitFor(), out.text());
        }
    }

    @Test
    void aBurstOfResizesLeavesNothingBehindAndTheLastSizeSeen() throws Exception {
        try (NativeShell jvm = probe("burst")) {
            Transcript out = new Transcript(jvm.getInputStream());
            int at = out.await("ready", 0);
            for (int i = 0; i < 10_000; i++) {
                jvm.resize(80 + i % 2, 24);
            }
            jvm.resize(123, 45);
            jvm.getOutputStream().write("\n".getBytes(StandardCharsets.US_ASCII));
            at = out.await("last 45x123 of 45x123", at);
            at = out.await("threads 0", at);
            out.await("descriptors 0 {}", at);
            assertEquals(0, jvm.waitFor(), out.text());
        }
    }

    private static void awaitState(long pid, String state) throws Exception {
        long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(Transcript.PATIENCE_SECONDS);
        while (!stateOf(pid).equals(state)) {
            if (System.nanoTime() > deadline) {
                throw new AssertionError("process " + pid + " is " + stateOf(pid));
            }
            Thread.sleep(5);
        }
    }

    private static String stateOf(long pid) throws Exception {
        String line = Files.readString(Path.of("/proc/" + pid + "/stat"));
        return line.substring(line.lastIndexOf(')') + 2).split(" ")[0];
    }
}
