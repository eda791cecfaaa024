// SPDX-License-Identifier: Apache-2.0
package org.orlet.jni;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;

import java.nio.charset.StandardCharsets;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import org.junit.jupiter.api.Tag;
import org.junit.jupiter.api.Test;

/**
 * A program run in the foreground in a group of its own takes the JVM's terminal as a job of a
 * job-control shell does: the terminal's Ctrl-Z stops it alone, and the terminal's foreground
 * group is the JVM's again once it has ended. The JVM runs on a pseudo-terminal the test opens.
 */
@Tag("native") // the probe JVM runs on a pseudo-terminal
class JobControlTest extends LeavesNothingBehind {
    private static final byte CTRL_Z = 26;

    @Test
    void ctrlZStopsTheProgramAloneAndTheTerminalComesBack() throws Exception {
        Launch probe =
                new Launch(ProbeJvm.commandOf(ProbeJvm.classPath(), JobControlProbe.class))
                        .pseudoTerminal(80, 24);
        try (NativeShell jvm = NativeShell.start(probe)) {
            Transcript out = new Transcript(jvm.getInputStream());
            int at = out.await("\n", out.await("program ", 0));
            Matcher started = Pattern.compile("program (\\d+)").matcher(out.text());
            started.find();
            long program = Long.parseLong(started.group(1));
            String[] fields = JobControlProbe.stat(program);
            assertEquals(String.valueOf(program), fields[2], "the program leads its group");
            assertEquals(fields[2], fields[5], "its group is the terminal's foreground group");
            assertNotEquals(fields[2], JobControlProbe.stat(jvm.pid())[2], "the JVM's group");
            jvm.getOutputStream().write(CTRL_Z);
            at = out.await("stopped, the JVM goes on: true", at);
            at = out.await("code 137", at);
            at = out.await("ended; a line?", at);
            String[] jvmFields = JobControlProbe.stat(jvm.pid());
            assertEquals(jvmFields[2], jvmFields[5], "the JVM's group is the foreground again");
            jvm.getOutputStream().write("typed\n".getBytes(StandardCharsets.US_ASCII));
            out.await("read typed", at);
            assertEquals(0, jvm.waitFor(), out.text());
        }
    }
}
