// SPDX-License-Identifier: Apache-2.0
package org.orlet.jni;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.DirectoryStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;

/*
 * Whether Linux would execute a file, by its first bytes: a script ("#!"), ELF, or a format
 * registered with binfmt_misc. The launch without the library asks it, so that a file the kernel
 * refuses fails as the library's launch fails instead of being run by a shell.
 */
final class ExecutableFormats {
    private ExecutableFormats() {}

    /** Where the kernel lists the registered formats, when binfmt_misc is mounted. */
    static final Path BINFMT_MISC = Path.of("/proc/sys/fs/binfmt_misc");

    private static final byte[] ELF = {0x7f, 'E', 'L', 'F'};

    /**
     * Whether the kernel would execute {@code file}, whose first bytes are {@code head}, given
     * the formats registered under {@code binfmtMisc} (its entries as the kernel writes them:
     * "enabled" or "disabled", then "offset N" with "magic HEX" and "mask HEX", or "extension
     * .EXT"). Not knowing means yes: a format that cannot be read is left to the kernel.
     */
    static boolean known(Path file, byte[] head, Path binfmtMisc) {
        if (head.length >= 2 && head[0] == '#' && head[1] == '!') {
            return true;
        }
        if (startsWith(head, 0, ELF, null)) {
            return true;
        }
        if (!Files.isDirectory(binfmtMisc)) {
            return false;
        }
        try {
            Path status = binfmtMisc.resolve("status");
            if (Files.exists(status) && !Files.readString(status).trim().equals("enabled")) {
                return false;
            }
            try (DirectoryStream<Path> entries = Files.newDirectoryStream(binfmtMisc)) {
                for (Path entry : entries) {
                    String name = entry.getFileName().toString();
                    if (!name.equals("status")
                            && !name.equals("register")
                            && matches(entry, file, head)) {
                        return true;
                    }
                }
            }
        } catch (IOException | RuntimeException e) {
            return true;
        }
        return false;
    }

    private static boolean matches(Path entry, Path file, byte[] head) throws IOException {
        List<String> lines = Files.readAllLines(entry, StandardCharsets.ISO_8859_1);
        if (lines.isEmpty() || !lines.get(0).trim().equals("enabled")) {
            return false;
        }
        int offset = 0;
        byte[] magic = null;
        byte[] mask = null;
        for (String line : lines) {
            String trimmed = line.trim();
            if (trimmed.startsWith("extension ")) {
                String extension = trimmed.substring("extension ".length()).trim();
                return file.getFileName() != null
                        && file.getFileName().toString().endsWith(extension);
            } else if (trimmed.startsWith("offset ")) {
                offset = Integer.parseInt(trimmed.substring("offset ".length()).trim());
            } else if (trimmed.startsWith("magic ")) {
                magic = hex(trimmed.substring("magic ".length()).trim());
            } else if (trimmed.startsWith("mask ")) {
                mask = hex(trimmed.substring("mask ".length()).trim());
            }
        }
        return magic != null && startsWith(head, offset, magic, mask);
    }

    private static boolean startsWith(byte[] head, int offset, byte[] magic, byte[] mask) {
        if (offset < 0 || head.length - offset < magic.length) {
            return false;
        }
        // As the kernel compares: the file's bytes, masked, against the magic.
        for (int i = 0; i < magic.length; i++) {
            int bits = mask != null && i < mask.length ? mask[i] & 0xff : 0xff;
            if ((head[offset + i] & bits) != (magic[i] & 0xff)) {
                return false;
            }
        }
        return true;
    }

    private static byte[] hex(String digits) {
        byte[] bytes = new byte[digits.length() / 2];
        for (int i = 0; i < bytes.length; i++) {
            bytes[i] = (byte) Integer.parseInt(digits.substring(2 * i, 2 * i + 2), 16);
        }
        return bytes;
    }
}
