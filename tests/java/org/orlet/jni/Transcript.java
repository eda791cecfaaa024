// SPDX-License-Identifier: Apache-2.0
package org.orlet.jni;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.nio.charset.StandardCharsets;
import java.util.concurrent.TimeUnit;
import java.util.regex.Pattern;

/**
 * What a program on a terminal writes, read on a thread of its own, for a test to wait for pieces
 * of: the text as it came, or with what {@code hidden} matches taken out (a line editor's control
 * sequences). The tests of the example shell use it too.
 */
public final class Transcript {
    /** Long enough for any loaded machine; a test that passes never waits for it. */
    public static final long PATIENCE_SECONDS = 180;

    private final ByteArrayOutputStream seen = new ByteArrayOutputStream();
    private final Pattern hidden;
    private boolean ended;
    private IOException failure;

    /** Reads {@code from} to its end, the text as it came. */
    public Transcript(InputStream from) {
        this(from, null);
    }

    /** Reads {@code from} to its end; its text without what {@code hidden} matches. */
    public Transcript(InputStream from, Pattern hidden) {
        this.hidden = hidden;
        Thread reader = new Thread(() -> readAll(from), "transcript");
        reader.setDaemon(true);
        reader.start();
    }

    private void readAll(InputStream from) {
        byte[] chunk = new byte[8192];
        try {
            int n;
            while ((n = from.read(chunk, 0, chunk.length)) > 0) {
                synchronized (this) {
                    seen.write(chunk, 0, n);
                    notifyAll();
                }
            }
        } catch (IOException e) {
            synchronized (this) {
                failure = e;
            }
        }
        synchronized (this) {
            ended = true;
            notifyAll();
        }
    }

    /** The text so far. */
    public synchronized String text() {
        String text = seen.toString(StandardCharsets.UTF_8);
        return hidden == null ? text : hidden.matcher(text).replaceAll("");
    }

    /**
     * Waits until the text holds {@code needle} at {@code from} or after it.
     *
     * @return where the needle ends
     * @throws AssertionError when the stream ends, or the patience runs out, without it
     */
    public synchronized int await(String needle, int from) throws InterruptedException {
        long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(PATIENCE_SECONDS);
        while (true) {
            String text = text();
            int at = text.indexOf(needle, from);
            if (at >= 0) {
                return at + needle.length();
            }
            long left = deadline - System.nanoTime();
            if (ended || left <= 0) {
                throw new AssertionError(
                        "no \"" + needle + "\" after " + from + " in:\n" + text, failure);
            }
            TimeUnit.NANOSECONDS.timedWait(this, left);
        }
    }

    /**
     * Waits for the end of the stream.
     *
     * @return the whole text
     * @throws AssertionError when it did not end within the patience
     * @throws IOException when reading it failed
     */
    public synchronized String whole() throws InterruptedException, IOException {
        long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(PATIENCE_SECONDS);
        while (!ended && System.nanoTime() < deadline) {
            TimeUnit.NANOSECONDS.timedWait(this, deadline - System.nanoTime());
        }
        if (!ended) {
            throw new AssertionError("the output never ended:\n" + text());
        }
        if (failure != null) {
            throw failure;
        }
        return text();
    }
}
