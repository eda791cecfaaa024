// SPDX-License-Identifier: Apache-2.0
package org.orlet.sqlshell;

import java.io.Closeable;
import java.io.IOException;
import java.io.InputStream;
import java.nio.ByteBuffer;
import java.nio.CharBuffer;
import java.nio.charset.CharsetDecoder;
import java.nio.charset.CoderResult;
import java.nio.charset.CodingErrorAction;
import java.nio.charset.StandardCharsets;
import java.util.Arrays;

/**
 * The lines of a script, read as they are needed: standard input, a {@code -f} or {@code \i}
 * file, or the text of a {@code -c}. One line is held at a time, so that a script of any size
 * runs in bounded memory and a statement runs as soon as its line has come, as psql reads.
 *
 * <p>A byte that is not part of valid UTF-8 does not stop the script: it is kept in the line as
 * a lone surrogate {@code U+DC00 + byte}, which no valid text can hold, so that the statement
 * that holds it fails with psql's {@code invalid byte sequence} error and its line, and the
 * statements around it run.
 */
abstract class LineSource implements Closeable {
    /** The next line without its line end, or null at the end. */
    abstract String next() throws IOException;

    @Override
    public void close() throws IOException {}

    /** The lines of a text, as {@code -c} gives it. */
    static LineSource of(String text) {
        // A line end at the very end ends the last line; it does not begin another.
        String[] lines = text.isEmpty() ? new String[0]
                : (text.endsWith("\n") ? text.substring(0, text.length() - 1) : text).split("\n",
                        -1);
        return new LineSource() {
            private int at;

            @Override
            String next() {
                return at < lines.length ? lines[at++] : null;
            }
        };
    }

    /** The lines of a stream of UTF-8, read as they come; closing closes the stream. */
    static LineSource of(InputStream in) {
        return new Bytes(in);
    }

    private static final class Bytes extends LineSource {
        private final InputStream in;
        private final byte[] buffer = new byte[1 << 16];
        private int at;
        private int end;
        private byte[] line = new byte[256];
        private final CharsetDecoder decoder = StandardCharsets.UTF_8.newDecoder()
                .onMalformedInput(CodingErrorAction.REPORT)
                .onUnmappableCharacter(CodingErrorAction.REPORT);

        Bytes(InputStream in) {
            this.in = in;
        }

        @Override
        String next() throws IOException {
            int length = 0;
            while (true) {
                if (at == end) {
                    // A read returns what has come: a pipe's first line runs before the rest.
                    end = in.read(buffer);
                    at = 0;
                    if (end <= 0) {
                        end = 0;
                        return length == 0 ? null : decode(line, length);
                    }
                }
                int newline = at;
                while (newline < end && buffer[newline] != '\n') {
                    newline++;
                }
                int take = newline - at;
                if (length + take > line.length) {
                    line = Arrays.copyOf(line, Math.max(line.length * 2, length + take));
                }
                System.arraycopy(buffer, at, line, length, take);
                length += take;
                at = newline;
                if (newline < end) {
                    at++;
                    if (length > 0 && line[length - 1] == '\r') {
                        length--;
                    }
                    return decode(line, length);
                }
            }
        }

        private String decode(byte[] bytes, int length) {
            ByteBuffer in = ByteBuffer.wrap(bytes, 0, length);
            CharBuffer out = CharBuffer.allocate(length);
            decoder.reset();
            while (true) {
                CoderResult result = decoder.decode(in, out, true);
                if (!result.isError()) {
                    break;
                }
                for (int i = 0; i < result.length(); i++) {
                    out.put((char) (0xDC00 | (in.get() & 0xFF)));
                }
            }
            decoder.flush(out);
            out.flip();
            return out.toString();
        }

        @Override
        public void close() throws IOException {
            in.close();
        }
    }

    /**
     * The bytes of the first sequence that was not UTF-8 in a text, as PostgreSQL names them
     * ({@code 0xc3 0x28}: as many as the first byte announces), or null when there is none.
     */
    static String invalidBytes(String text) {
        for (int i = 0; i < text.length(); i++) {
            char c = text.charAt(i);
            if (c < 0xDC00 || c > 0xDCFF || i > 0
                    && Character.isHighSurrogate(text.charAt(i - 1))) {
                continue;
            }
            int first = c & 0xFF;
            int wanted = first >= 0xF0 && first < 0xF8 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2
                    : 1;
            if (first >= 0xF8) {
                wanted = 1;
            }
            StringBuilder named = new StringBuilder(String.format("0x%02x", first));
            int shown = 1;
            for (int k = i + 1; k < text.length() && shown < wanted; k++) {
                char next = text.charAt(k);
                byte[] bytes = next >= 0xDC00 && next <= 0xDCFF
                        ? new byte[] {(byte) next}
                        : String.valueOf(next).getBytes(StandardCharsets.UTF_8);
                for (int b = 0; b < bytes.length && shown < wanted; b++, shown++) {
                    named.append(String.format(" 0x%02x", bytes[b] & 0xFF));
                }
            }
            return named.toString();
        }
        return null;
    }
}
