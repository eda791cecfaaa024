// SPDX-License-Identifier: Apache-2.0
package org.orlet.jni;

import static org.junit.jupiter.api.Assertions.assertEquals;

import java.io.IOException;
import java.util.Set;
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

    @AfterEach
    void nothingLeftBehind() throws IOException {
        assertEquals(childrenBefore, ProcessResources.childPids(), "children (running or zombie)");
        assertEquals(pipesBefore, ProcessResources.pipes(), "open pipe descriptors");
    }
}
