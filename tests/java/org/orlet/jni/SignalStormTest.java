// SPDX-License-Identifier: Apache-2.0
package org.orlet.jni;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.io.InputStream;
import java.io.OutputStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Random;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.locks.LockSupport;
import java.util.zip.CRC32;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/**
 * A JVM that embeds a native library whose signal handler was installed without SA_RESTART still
 * feeds its programs whole: SIGUSR1 hits the one thread that launches, writes, closes and waits,
 * every 2 ms, and NativeShell goes on through every interrupted call as Process does.
 */
class SignalStormTest extends LeavesNothingBehind {
    private static final long TOTAL = 64L << 20;

    @TempDir Path dir;

    @Test
    void sixtyFourMebibytesReachCatWhileSignalsHitTheWritingThread() throws Exception {
        // Built for this machine's JVM: the JVMs of other architectures and roots go without.
        assumeTrue(SignalStorm.MISSING == null, SignalStorm.MISSING);
        assertTrue(SignalStorm.install(), "the handler is installed");
        long writer = SignalStorm.threadId();
        AtomicBoolean done = new AtomicBoolean();
        Thread storm =
                new Thread(
                        () -> {
                            while (!done.get()) {
                                SignalStorm.hit(writer);
                                LockSupport.parkNanos(2_000_000);
                            }
                        },
                        "signal-storm");
        Path file = dir.resolve("out");
        CRC32 sent = new CRC32();
        long before = SignalStorm.delivered();
        storm.start();
        try {
            NativeShell cat = NativeShellTest.catInto(file);
            OutputStream out = cat.getOutputStream();
            Random random = new Random(64);
            byte[] chunk = new byte[1 << 20];
            for (long written = 0; written < TOTAL; written += chunk.length) {
                random.nextBytes(chunk);
                if ((written >> 20) % 2 == 0) {
                    out.write(chunk); // straight to the pipe
                } else {
                    for (int off = 0; off < chunk.length; off += 1000) {
                        out.write(chunk, off, Math.min(1000, chunk.length - off)); // buffered
                    }
                }
                sent.update(chunk);
            }
            cat.close();
            assertEquals(0, cat.exitValue(), "cat's code");
        } finally {
            done.set(true);
            storm.join();
        }
        long hits = SignalStorm.delivered() - before;
        assertTrue(hits >= 50, "too few signals to tell: " + hits);
        assertEquals(TOTAL, Files.size(file), "bytes received, with " + hits + " signals");
        CRC32 received = new CRC32();
        try (InputStream in = Files.newInputStream(file)) {
            byte[] buffer = new byte[1 << 16];
            for (int n; (n = in.read(buffer)) > 0; ) {
                received.update(buffer, 0, n);
            }
        }
        assertEquals(sent.getValue(), received.getValue(), "the bytes received");
    }
}
