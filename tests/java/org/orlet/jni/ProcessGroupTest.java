// SPDX-License-Identifier: Apache-2.0
package org.orlet.jni;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.function.UnaryOperator;
import java.util.stream.Stream;
import org.junit.jupiter.api.Tag;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * The process group and the session a program is started in, as the kernel has them in {@code
 * /proc/<pid>/stat}: this JVM's, a group the program leads, a session the program leads.
 */
@Tag("native") // ProcessBuilder refuses both settings
class ProcessGroupTest extends LeavesNothingBehind {
    /* Each grouping, its program ended by a TERM sent to it and by one sent to its group. */
    static Stream<Arguments> groupingsAndTargets() {
        return groupings()
                .flatMap(
                        row ->
                                Stream.of("the program", "its group")
                                        .map(
                                                target -> {
                                                    Object[] a = row.get();
                                                    return Arguments.of(
                                                            a[0] + ", TERM to " + target,
                                                            a[1],
                                                            a[2],
                                                            a[3],
                                                            target.equals("its group"));
                                                }));
    }

    static Stream<Arguments> groupings() {
        return Stream.of(
                Arguments.of("the JVM's group", (UnaryOperator<Launch>) l -> l, false, false),
                Arguments.of(
                        "a group of its own",
                        (UnaryOperator<Launch>) l -> l.processGroup(true),
                        true,
                        false),
                Arguments.of(
                        "a session of its own",
                        (UnaryOperator<Launch>) l -> l.session(true),
                        true,
                        true),
                Arguments.of(
                        "a pseudo-terminal's session",
                        (UnaryOperator<Launch>) l -> l.pseudoTerminal(80, 24),
                        true,
                        true));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("groupingsAndTargets")
    void theProgramIsInTheGroupAndSessionItWasGivenAndEndsByItsSignal(
            String name,
            UnaryOperator<Launch> setting,
            boolean ownGroup,
            boolean ownSession,
            boolean toGroup)
            throws Exception {
        Launch launch = setting.apply(new Launch("/bin/sleep", "60"));
        try (NativeShell program = NativeShell.start(launch)) {
            long[] ids = groupAndSession(program.pid());
            long[] self = JvmIds.GROUP_AND_SESSION;
            assertEquals(ownGroup ? program.pid() : self[0], ids[0], "group");
            assertEquals(ownSession ? program.pid() : self[1], ids[1], "session");
            if (toGroup && !ownGroup) {
                // The group is this JVM's: a TERM to it would end the JVM.
                IllegalStateException e =
                        assertThrows(
                                IllegalStateException.class, () -> program.signalGroup("TERM"));
                String refusal = e.getMessage();
                assertTrue(refusal.contains("does not lead a process group"), refusal);
                assertTrue(program.isAlive(), "the program after the refusal");
                program.destroyForcibly();
                assertEquals(137, program.waitFor());
            } else {
                if (toGroup) {
                    program.signalGroup("TERM");
                } else {
                    program.signal("TERM");
                }
                assertEquals(143, program.waitFor());
            }
        }
    }

    @Test
    void aSessionOfItsOwnIsNotInTheForeground() {
        Launch launch = new Launch("/bin/true").session(true).foreground(true);
        IllegalArgumentException e =
                assertThrows(IllegalArgumentException.class, () -> NativeShell.start(launch));
        assertTrue(e.getMessage().contains("no terminal to take"), e.getMessage());
    }

    /*
     * This JVM's group and session, as those of a child of ProcessBuilder's, which shares both:
     * an emulator (qemu-user) writes a /proc/self/stat of its own for the JVM it runs, with 0 for
     * either. No pipe: the JDK closes a child's pipes on a thread of its own after the child ends.
     */
    private static final class JvmIds {
        static final long[] GROUP_AND_SESSION = ask();

        private static long[] ask() {
            try {
                Process sleep =
                        new ProcessBuilder("/bin/sleep", "60")
                                .redirectOutput(ProcessBuilder.Redirect.DISCARD)
                                .redirectError(ProcessBuilder.Redirect.DISCARD)
                                .redirectInput(
                                        ProcessBuilder.Redirect.from(new java.io.File("/dev/null")))
                                .start();
                try {
                    return groupAndSession(sleep.pid());
                } finally {
                    sleep.destroyForcibly().waitFor();
                }
            } catch (IOException | InterruptedException e) {
                throw new AssertionError("no child to ask", e);
            }
        }
    }

    /** The group and the session of a process, from the kernel's line on it. */
    static long[] groupAndSession(long pid) throws IOException {
        String stat = Files.readString(Path.of("/proc/" + pid + "/stat"));
        // The command's name may hold spaces and parentheses: the fields follow the last ')'.
        String[] fields = stat.substring(stat.lastIndexOf(')') + 2).split(" ");
        return new long[] {Long.parseLong(fields[2]), Long.parseLong(fields[3])};
    }
}
