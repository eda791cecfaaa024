// SPDX-License-Identifier: Apache-2.0
package org.orlet.jni;

import java.nio.charset.Charset;
import java.nio.charset.StandardCharsets;
import java.util.Collection;
import java.util.List;
import java.util.Map;
import java.util.stream.Collectors;

/**
 * The bytes the native launch takes: strings encoded as the JDK's ProcessBuilder encodes a
 * program's arguments, in the charset that the JDK fixed at its start for file names and arguments
 * (sun.jnu.encoding; UTF-8 where the JDK would not know it), unpaired surrogates and unmappable
 * characters replaced, each ended by a zero byte, back to back. The native side then looks
 * nothing up and converts nothing.
 */
final class ArgumentBlock {
    static final Charset CHARSET = charset();

    private ArgumentBlock() {}

    private static Charset charset() {
        try {
            return Charset.forName(System.getProperty("sun.jnu.encoding"));
        } catch (IllegalArgumentException unsetIllegalOrUnsupported) {
            return StandardCharsets.UTF_8;
        }
    }

    /** The command's arguments, the path first. */
    static byte[] command(String[] command) {
        return encoded(List.of(command));
    }

    /** The directory as one string, or null for the JVM's own. */
    static byte[] directory(java.nio.file.Path directory) {
        return directory == null ? null : encoded(List.of(directory.toString()));
    }

    /** "NAME=value" strings, or null for the JVM's environment. */
    static byte[] environment(Map<String, String> environment) {
        if (environment == null) {
            return null;
        }
        return encoded(
                environment.entrySet().stream()
                        .map(e -> e.getKey() + "=" + e.getValue())
                        .collect(Collectors.toList()));
    }

    private static byte[] encoded(Collection<String> strings) {
        byte[][] each = new byte[strings.size()][];
        int total = 0;
        int i = 0;
        for (String s : strings) {
            each[i] = s.getBytes(CHARSET);
            total += each[i].length + 1;
            i++;
        }
        byte[] all = new byte[total];
        int at = 0;
        for (byte[] bytes : each) {
            System.arraycopy(bytes, 0, all, at, bytes.length);
            at += bytes.length + 1;
        }
        return all;
    }
}
