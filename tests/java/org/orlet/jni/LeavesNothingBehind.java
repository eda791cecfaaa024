// SPDX-License-Identifier: Apache-2.0
package org.orlet.jni;

import static org.junit.jupiter.api.Assertions.assertEquals;

import java.io.IOException;
import java.util.Set;
import java.util.concurrent.TimeUnit;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;

/**
 * For test classes whose every test must collect the children it starts and close the pipes it
 * opens: the children and pipe descriptors after each test are those from before it.
 */
abstract class LeavesNothingBehind {
    Set<Long> childrenBefore;
    Set<String> pipesBefore;

    @BeforeEach
    void recordResources() throws IOException {
        childrenBefore = ProcessResources.childPids();
        pipesBefore = ProcessResources.pipes();
    }

    /*
     * What the JDK's launch and the watchers close or collect after a call has returned (a
     * reaper thread's close of a pipe, a child collected as it ends) may come a moment after the
     * test; on a loaded machine, a long moment. A leak stays: so both are looked at until they
     * are as before, or until the time a loaded machine could take has passed.
     */
    @AfterEach
    void nothingLeftBehind() throws IOException, InterruptedException {
        long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(SETTLE_SECONDS);
        while ((!childrenBefore.equals(ProcessResources.childPids())
                        || !pipesBefore.equals(ProcessResources.pipes()))
                && System.nanoTime() < deadline) {
            Thread.sleep(10);
        }
        assertEquals(childrenBefore, ProcessResources.childPids(), "children (running or zombie)");
        assertEquals(pipesBefore, ProcessResources.pipes(), "open pipe descriptors");
    }

    private static final long SETTLE_SECONDS = 30;
}
