// SPDX-License-Identifier: Apache-2.0
package org.orlet.jni;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeFalse;

import java.nio.charset.StandardCharsets;
import java.nio.file.Path;
import java.util.Optional;
import java.util.OptionalInt;
import java.util.stream.Stream;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * What differs in a JVM without the native library (java_suite_without_native runs the suite so):
 * the raw methods fail on every call, the width is unknown, and NativeShell says where its
 * programs come from. Skipped where the library is loaded.
 */
class WithoutTheLibraryTest {
    @TempDir Path dir;

    @BeforeEach
    void onlyWithoutTheLibrary() {
        assumeFalse(NativeShell.isNative(), "the library is loaded");
    }

    interface RawCall {
        void call() throws Exception;
    }

    static Stream<Arguments> rawCalls() {
        return Stream.of(
                Arguments.of("exec", (RawCall) () -> ShellManager.exec(new String[] {"/bin/true"})),
                Arguments.of(
                        "popen", (RawCall) () -> ShellManager.popen(new String[] {"/bin/true"})),
                Arguments.of("waitPid", (RawCall) () -> ShellManager.waitPid(1)),
                Arguments.of("close", (RawCall) () -> ShellManager.close(1000)),
                Arguments.of("writeByte", (RawCall) () -> ShellManager.writeByte(1000, 65)),
                Arguments.of(
                        "writeBytes",
                        (RawCall) () -> ShellManager.writeBytes(1000, new byte[1], 0, 1)),
                Arguments.of("getScreenWidth", (RawCall) ShellManager::getScreenWidth),
                Arguments.of("init", (RawCall) ShellManager::init));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("rawCalls")
    void everyRawCallThrowsUnsatisfiedLinkErrorEveryTime(String name, RawCall raw) {
        for (int attempt = 1; attempt <= 2; attempt++) {
            UnsatisfiedLinkError e =
                    assertThrows(UnsatisfiedLinkError.class, raw::call, "attempt " + attempt);
            assertTrue(e.getMessage().contains(name), "attempt " + attempt + ": " + e);
        }
    }

    @Test
    void theLoadersReasonIsAtHandAndTheWidthIsUnknown() {
        assertEquals(
                "libtavin is not loaded: the system property org.orlet.jni.native is false",
                ShellManager.loadFailure().orElseThrow().getMessage());
        assertEquals(OptionalInt.empty(), ShellManager.terminalWidth());
    }

    static Stream<Arguments> launchesOnlyTheLibraryCanMake() {
        return Stream.of(
                Arguments.of(
                        "a pseudo-terminal needs the native library",
                        new Launch("/bin/true").pseudoTerminal(80, 24)),
                Arguments.of(
                        "a new session needs the native library",
                        new Launch("/bin/true").session(true)),
                Arguments.of(
                        "a new process group needs the native library",
                        new Launch("/bin/true").processGroup(true)));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("launchesOnlyTheLibraryCanMake")
    void whatProcessBuilderCannotDoIsRefusedWithItsReason(String refusal, Launch launch) {
        NativeShellException e =
                assertThrows(NativeShellException.class, () -> NativeShell.start(launch));
        assertEquals(refusal, e.getMessage());
    }

    @Test
    void termAndKillAreSentAndEveryOtherSignalIsRefusedWithItsReason() throws Exception {
        try (NativeShell program = NativeShell.start(new Launch("/bin/sleep", "60"))) {
            NativeShellException e =
                    assertThrows(NativeShellException.class, () -> program.signal("hup"));
            assertEquals(
                    "SIGHUP needs the native library: without it only TERM and KILL can be sent",
                    e.getMessage());
            assertThrows(IllegalStateException.class, () -> program.signalGroup("TERM"));
            assertTrue(program.isAlive(), "the program after the refusals");
            program.signal("SIGTERM");
            assertEquals(143, program.waitFor());
        }
        try (NativeShell program = NativeShell.start(new Launch("/bin/sleep", "60"))) {
            program.signal("KILL");
            assertEquals(137, program.waitFor());
        }
    }

    @Test
    void thereIsNoTerminalToBeHadRatherThanAGuess() throws Exception {
        assertEquals(Optional.empty(), NativeTerminal.open());
        assertEquals(Optional.empty(), NativeTerminal.of(0));
    }

    @Test
    void aPipedProgramHasAPipeButNoDescriptorToHandOut() throws Exception {
        NativeShell cat = NativeShell.popen("/bin/cat");
        assertTrue(cat.hasInputPipe());
        assertEquals(-1, cat.fd(), "the JDK's descriptor");
        assertEquals("NativeShell[pid=" + cat.pid() + ", input open]", cat.toString());
        cat.close();
        assertEquals(0, cat.exitValue());
        assertEquals("NativeShell[pid=" + cat.pid() + ", input closed]", cat.toString());
        assertFalse(cat.isAlive());
    }

    /* Without the library nothing is held: the start is popen's, and the program gets its input. */
    @Test
    void aProgramStartedToHaveTheTerminalIsFedLikeAnyPipedOne() throws Exception {
        NativeShell sh = NativeShell.popenInForeground("/bin/sh", "-c", "read x; exit \"$x\"");
        assertEquals(-1, sh.fd(), "the JDK's descriptor");
        sh.getOutputStream().write("5\n".getBytes(StandardCharsets.US_ASCII));
        sh.close();
        assertEquals(5, sh.exitValue());
    }

    @Test
    void aProgramThatCannotBeStartedFailsTheLaunch() {
        String missing = dir.resolve("no-such-program").toString();
        NativeShellException e =
                assertThrows(NativeShellException.class, () -> NativeShell.exec(missing));
        String jdks = "Cannot run program \"" + missing + "\"";
        assertTrue(e.getMessage().startsWith(jdks), e.toString());
    }
}
