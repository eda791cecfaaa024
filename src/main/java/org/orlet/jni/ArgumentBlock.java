// SPDX-License-Identifier: Apache-2.0
package org.orlet.jni;

import java.nio.charset.Charset;
import java.nio.charset.StandardCharsets;
import java.util.Map;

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
        return encoded(command);
    }

    /** The directory as one string, or null for the JVM's own. */
    static byte[] directory(java.nio.file.Path directory) {
        return directory == null ? null : encoded(new String[] {directory.toString()});
    }

    /** "NAME=value" strings, or null for the JVM's environment. */
    static byte[] environment(Map<String, String> environment) {
        if (environment == null) {
            return null;
        }
        String[] variables = new String[environment.size()];
        int i = 0;
        for (Map.Entry<String, String> variable : environment.entrySet()) {
            variables[i++] = variable.getKey() + "=" + variable.getValue();
        }
        return encoded(variables);
    }

    /*
     * Straight from the array the plan holds: every launch encodes its command, and a copy into
     * a list, or a stream, would only add to the time a launch takes.
     */
    private static byte[] encoded(String[] strings) {
        byte[][] each = new byte[strings.length][];
        int total = 0;
        for (int i = 0; i < strings.length; i++) {
            each[i] = strings[i].getBytes(CHARSET);
            total += each[i].length + 1;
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
