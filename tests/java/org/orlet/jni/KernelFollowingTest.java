// SPDX-License-Identifier: Apache-2.0
package org.orlet.jni;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.List;
import java.util.Map;
import java.util.TreeMap;
import org.junit.jupiter.api.Tag;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/**
 * Children followed through the kernel where /proc cannot be trusted to show them: mounted
 * hidepid=2 with setuid programs, covered by an empty tmpfs, and ids that a small pid namespace
 * hands out again at once. Each needs root to build its setting (a private mount or pid
 * namespace) and is skipped without it; the probe JVM inside runs as the test says.
 */
@Tag("native") // its probe JVMs load the library
class KernelFollowingTest {
    /** Whether the kernel under test gives pidfds; java_suite_without_pidfd says it does not. */
    private static final boolean PIDFDS =
            !"false".equals(System.getProperty("tavin.test.pidfds"));

    @TempDir Path dir;

    private static void assertReported(Map<String, String> expected, ProbeJvm.Run run) {
        Map<String, String> got = new TreeMap<>();
        for (String key : expected.keySet()) {
            got.put(key, run.value(key));
        }
        assertEquals(new TreeMap<>(expected), got, run.toString());
        run.assertFinished();
    }

    /** Runs script in sh in a mount namespace of its own, with args, then the probe's command. */
    private static List<String> inPrivateMounts(String script, String... args) {
        List<String> prefix =
                new java.util.ArrayList<>(
                        List.of(
                                "unshare", "-m", "--propagation", "private", "sh", "-c", script,
                                "sh"));
        prefix.addAll(List.of(args));
        return prefix;
    }

    /*
     * The watcher waits in native code, where the JVM would give it 300 ms to come back before it
     * exits: at the exit it is woken and ends, and programs started by a shutdown hook after that
     * are still followed to their ends.
     */
    @Test
    void theWatcherEndsAtTheJvmsExitAndHooksStillFollowTheirPrograms() throws Exception {
        ProbeJvm.Run run = ProbeJvm.run(dir, List.of(), "exit");
        Map<String, String> expected =
                Map.of(
                        "code", "0",
                        "watcher", Boolean.toString(PIDFDS),
                        "watcherEnded", "true",
                        "fromHook", "7",
                        "catFromHook", "0");
        Map<String, String> got = new TreeMap<>();
        for (String key : expected.keySet()) {
            got.put(key, run.value(key));
        }
        assertEquals(new TreeMap<>(expected), got, run.toString());
        // What the hook tells comes after the probe's "done".
        assertTrue(run.toString().startsWith("exit code 0,"), run.toString());
        run.assertNoWarning();
    }

    @Test
    void anOrdinaryUserFollowsSetuidProgramsUnderHidepid() throws Exception {
        assumeTrue(ProbeJvm.root(), "needs root for a private mount namespace");
        assumeTrue(
                ProbeJvm.nobodyCanRun(),
                "an ordinary user cannot run this JVM (it lives under a private directory)");
        // cat made setuid root: it reads its input as long as the test likes, hidden all along.
        Files.setPosixFilePermissions(dir, PosixFilePermissions.fromString("rwxr-xr-x"));
        Path cat = dir.resolve("cat");
        Files.copy(Path.of("/bin/cat"), cat, StandardCopyOption.COPY_ATTRIBUTES);
        Files.setAttribute(cat, "unix:mode", 04755);
        List<String> prefix =
                inPrivateMounts(
                        "mount -t proc -o hidepid=2 proc /proc && exec "
                                + String.join(" ", ProbeJvm.AS_NOBODY)
                                + " \"$@\"");

        ProbeJvm.Run run =
                ProbeJvm.runOn(
                        dir, ProbeJvm.classPathCopiedInto(dir), prefix, "setuid", cat.toString());

        assertReported(
                Map.of(
                        "hidden", "true",
                        "zeros", "200",
                        "children", "No child processes",
                        "alive", "true",
                        "timedWait", "false",
                        "withinASecond", "true",
                        "aliveAfterWait", "true",
                        "code", "0",
                        "childrenAtTheEnd", "No child processes"),
                run);
    }

    @Test
    void withProcCoveredAfterStartWaitsAndSignalsStillWork() throws Exception {
        assumeTrue(ProbeJvm.root(), "needs root for a private mount namespace");
        Path ready = dir.resolve("ready");
        String script =
                // The probe runs in the foreground: a background job of sh starts with SIGINT
                // ignored, which its JVM would report.
                "ready=$1; shift; mkfifo \"$ready.go\";"
                        + " { exec 3> \"$ready.go\";"
                        + " while [ ! -e \"$ready\" ]; do sleep 0.05; done;"
                        + " mount -t tmpfs tmpfs /proc; echo go >&3; } &"
                        + " exec \"$@\" < \"$ready.go\"";
        List<String> prefix = inPrivateMounts(script, ready.toString());

        ProbeJvm.Run run = ProbeJvm.run(dir, prefix, "covered", ready.toString());

        assertReported(
                Map.of(
                        "alive", "true",
                        "timedWait", "false",
                        "withinASecond", "true",
                        "code", "143",
                        "endedWithinASecond", "true",
                        "aliveAfter", "false",
                        "onExit", "0"),
                run);
    }

    /*
     * Ids come back within a thousand launches in a pid namespace of their own, which keeps its own
     * pid_max on Linux 6.14 and later; on an older kernel the limit would be the whole machine's.
     * (The kernel takes no pid_max below 301 and, once round, hands out ids from 300 up.)
     */
    @Test
    void noWaitSignalOrCollectionReachesTheNextOwnerOfAnId() throws Exception {
        assumeTrue(ProbeJvm.root(), "needs root for a private pid namespace");
        assumeTrue(perNamespacePidMax(), "pid_max is per pid namespace from Linux 6.14 on");
        List<String> prefix =
                List.of(
                        "unshare",
                        "--pid",
                        "--fork",
                        "--mount-proc",
                        "sh",
                        "-c",
                        "echo 1024 > /proc/sys/kernel/pid_max && exec \"$@\"",
                        "sh");

        ProbeJvm.Run run = ProbeJvm.run(dir, prefix, "reuse", "1024");

        Map<String, String> expected =
                new TreeMap<>(
                        Map.of(
                                "keptIdCameBack", "true",
                                "keptAlive", "false",
                                "keptCode", "5",
                                "keptSuccessorAlive", "true"));
        if (!PIDFDS) {
            expected.put("idCameBack", "not tried: no pidfds");
            assertReported(expected, run);
            return;
        }
        String lost = "threw process " + run.value("successorPid") + " was collected elsewhere";
        expected.putAll(
                Map.of(
                        "idCameBack", "true",
                        "oldAlive", "false",
                        "oldTimedWait", lost,
                        "oldWait", lost,
                        "oldExitValue", lost,
                        "oldOnExit", lost,
                        "successorAlive", "true",
                        "successorCode", "137"));
        assertReported(expected, run);
    }

    private static boolean perNamespacePidMax() {
        String[] version = System.getProperty("os.version").split("[.-]");
        int major = Integer.parseInt(version[0]);
        int minor = Integer.parseInt(version[1]);
        return major > 6 || (major == 6 && minor >= 14);
    }

    @Test
    void aLaunchTakesAPidfdExactlyWhereTheKernelHasThem() throws Exception {
        long before = LifecycleProbe.pidfds();
        NativeShell cat = NativeShell.popen("/bin/cat");
        try {
            assertEquals(PIDFDS ? 1 : 0, LifecycleProbe.pidfds() - before, "pidfds for one child");
        } finally {
            cat.close();
        }
        assertEquals(0, LifecycleProbe.pidfds() - before, "the pidfd closed with the collection");
        assertTrue(cat.waitFor(0, java.util.concurrent.TimeUnit.SECONDS));
    }
}
