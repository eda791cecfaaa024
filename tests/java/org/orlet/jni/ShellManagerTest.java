// SPDX-License-Identifier: Apache-2.0
package org.orlet.jni;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.ArrayList;
import java.util.List;
import java.util.logging.Handler;
import java.util.logging.Level;
import java.util.logging.LogRecord;
import java.util.logging.Logger;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Tag;
import org.junit.jupiter.api.Test;

@Tag("native") // the raw methods
class ShellManagerTest {
    private final List<LogRecord> records = new ArrayList<>();
    private final Logger logger = Logger.getLogger("org.orlet.jni");
    private final Handler handler =
            new Handler() {
                @Override
                public void publish(LogRecord record) {
                    synchronized (records) {
                        records.add(record);
                    }
                }

                @Override
                public void flush() {}

                @Override
                public void close() {}
            };
    private Level previous;

    @BeforeEach
    void listen() {
        previous = logger.getLevel();
        logger.setLevel(Level.ALL);
        logger.addHandler(handler);
    }

    @AfterEach
    void stopListening() {
        logger.removeHandler(handler);
        logger.setLevel(previous);
    }

    @Test
    void initMayRunAgainAndTheLibraryKeepsWorking() throws Exception {
        ShellManager.init();
        ShellManager.init();
        NativeShell child = ShellManager.exec(new String[] {"/bin/sh", "-c", "exit 5"});
        assertTrue(child.pid() > 0, "pid " + child.pid());
        assertEquals(5, ShellManager.waitPid(child.pid()));
    }

    @Test
    void logMethodsForwardToTheSystemLoggerAtTheirLevels() {
        ShellManager.debug("d");
        ShellManager.info("i");
        ShellManager.warn("w");
        ShellManager.error("e");
        ShellManager.fatal("f");
        List<String> seen = new ArrayList<>();
        synchronized (records) {
            for (LogRecord r : records) {
                seen.add(r.getLevel() + ":" + r.getMessage() + ":" + r.getLoggerName());
            }
        }
        assertEquals(
                List.of(
                        "FINE:d:org.orlet.jni",
                        "INFO:i:org.orlet.jni",
                        "WARNING:w:org.orlet.jni",
                        "SEVERE:e:org.orlet.jni",
                        "SEVERE:f:org.orlet.jni"),
                seen);
    }
}
