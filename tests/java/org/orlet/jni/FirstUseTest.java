// SPDX-License-Identifier: Apache-2.0
package org.orlet.jni;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import java.util.stream.Stream;
import org.junit.jupiter.api.Tag;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * A JVM's first launch where the loader cannot do its work as usual: with the descriptor table
 * full, and without /proc. Nothing it meets may break the classes for the JVM's life: the first
 * launch fails as a launch or succeeds, and a later one runs.
 */
@Tag("native") // what the first use decides is the library's load
class FirstUseTest {
    @TempDir Path dir;

    @Test
    void aFullDescriptorTableAtTheFirstLaunchLeavesLaterLaunchesWorking() throws Exception {
        // A table of 512 (the JVM raises its soft limit to the hard one at start): soon full.
        ProbeJvm.Run run =
                ProbeJvm.run(dir, List.of("prlimit", "--nofile=512:512"), "first-use", "true");
        run.assertFinished();
        assertEquals("true", run.value("filled"), run.toString());
        String first = run.value("first");
        assertTrue(
                first.equals(NativeShellException.class.getName()) || first.equals("launched"),
                "the first launch ends as a launch does: " + run);
        assertEquals("3", run.value("second"), run.toString());
        if ("false".equals(run.value("native"))) {
            // The load could not be made: it is a recorded failure, naming what was met.
            assertNotEquals("none", run.value("failure"), run.toString());
        }
    }

    static Stream<Arguments> withoutProc() {
        return Stream.of(
                Arguments.of("the extraction in java.io.tmpdir", null, false),
                // Where Files.createTempFile cannot tell the user id either: nobody, root
                // included, makes a file in /sys.
                Arguments.of("java.io.tmpdir unwritable, the extraction elsewhere", "/sys", true));
    }

    /*
     * Without /proc the loader tells this process's user id by a directory of its own, made
     * without the security providers that Files.createTempFile's SecureRandom sets up, and loads
     * the library as usual. The JVM's launcher finds its own library through /proc: it is given
     * its directory instead.
     */
    @ParameterizedTest(name = "{0}")
    @MethodSource
    void withoutProc(String what, String javaTmpdir, boolean extractionInDir) throws Exception {
        assumeTrue(ProbeJvm.root(), "needs root for a private mount namespace");
        Path home = Path.of(System.getProperty("java.home"));
        Path classes = dir.resolve("classes.log");
        String options = "-Xlog:class+load:file=" + classes;
        if (javaTmpdir != null) {
            options += " -Djava.io.tmpdir=" + javaTmpdir;
        }
        if (extractionInDir) {
            options += " -D" + LibraryLoader.TMPDIR_PROPERTY + "=" + dir;
        }
        List<String> prefix =
                List.of(
                        "unshare", "-m", "--propagation", "private", "sh", "-c",
                        "mount -t tmpfs tmpfs /proc && exec \"$@\"", "sh",
                        "env",
                        // lib/jli is where JDK 11 keeps it.
                        "LD_LIBRARY_PATH=" + home.resolve("lib/jli") + ":" + home.resolve("lib"),
                        "JAVA_TOOL_OPTIONS=" + options);
        ProbeJvm.Run run = ProbeJvm.run(dir, prefix, "first-use", "false");
        assertEquals("launched", run.value("first"), what + ": " + run);
        assertEquals("3", run.value("second"), what + ": " + run);
        assertEquals("true", run.value("native"), what + ": " + run);
        assertEquals("none", run.value("failure"), what + ": " + run);
        run.assertFinished();
        String loaded = Files.readString(classes);
        assertTrue(loaded.contains("org.orlet.jni.ShellManager "), what + ": no class log");
        assertFalse(
                loaded.contains("sun.security.provider."),
                what + ": the security providers were set up");
    }
}
