// SPDX-License-Identifier: Apache-2.0
package org.orlet.jni;

import static org.junit.jupiter.api.Assertions.assertEquals;

import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Map;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * Which files the launch without the library lets the kernel execute, against formats registered
 * with binfmt_misc as the kernel lists them (this machine may have none mounted).
 */
class ExecutableFormatsTest {
    @TempDir Path dir;

    /* Entries as the kernel writes them into /proc/sys/fs/binfmt_misc. */
    private static final Map<String, String> ENTRIES =
            Map.of(
                    "qemu-arm",
                    "enabled\ninterpreter /usr/bin/qemu-arm\nflags: OCF\noffset 0\n"
                            + "magic 7f454c4601010100\nmask ffffffffffffff00\n",
                    "jar",
                    "enabled\ninterpreter /usr/bin/jexec\nflags: \noffset 0\nmagic 504b0304\n",
                    "shifted",
                    "enabled\ninterpreter /usr/bin/shifted\nflags: \noffset 2\nmagic f0\n"
                            + "mask f0\n",
                    "wine",
                    "enabled\ninterpreter /usr/bin/wine\nflags: \nextension .exe\n",
                    "off",
                    "disabled\ninterpreter /usr/bin/off\nflags: \noffset 0\nmagic 4f4646\n");

    static Stream<Arguments> files() {
        return Stream.of(
                Arguments.of("a script", "run", "#!/bin/sh\n", true, true),
                Arguments.of("ELF", "run", "\u007fELF\u0002", true, true),
                Arguments.of("shell text without #!", "run", "exit 0\n", true, false),
                Arguments.of("shell text, no binfmt_misc", "run", "exit 0\n", false, false),
                Arguments.of("a jar's magic", "run", "PK\u0003\u0004rest", true, true),
                Arguments.of(
                        "a jar's magic, no binfmt_misc", "run", "PK\u0003\u0004", false, false),
                Arguments.of("a magic under its mask", "run", "ab\u00f7c", true, true),
                Arguments.of("a magic outside its mask", "run", "ab\u007fc", true, false),
                Arguments.of("a magic past the end of the file", "run", "ab", true, false),
                Arguments.of("an extension", "setup.exe", "MZ", true, true),
                Arguments.of("not quite the extension", "setupexe", "MZ", true, false),
                Arguments.of("a disabled entry's magic", "run", "OFF", true, false));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("files")
    void theKernelsFormatsAreKnownAndNothingElse(
            String what, String name, String head, boolean mounted, boolean known)
            throws Exception {
        Path binfmt = dir.resolve("binfmt_misc");
        if (mounted) {
            Files.createDirectory(binfmt);
            Files.writeString(binfmt.resolve("status"), "enabled\n");
            Files.writeString(binfmt.resolve("register"), "");
            for (Map.Entry<String, String> entry : ENTRIES.entrySet()) {
                Files.writeString(binfmt.resolve(entry.getKey()), entry.getValue());
            }
        }
        byte[] bytes = head.getBytes(StandardCharsets.ISO_8859_1);
        assertEquals(known, ExecutableFormats.known(dir.resolve(name), bytes, binfmt), what);
    }

    @Test
    void withBinfmtMiscTurnedOffItsFormatsAreNotKnown() throws Exception {
        Path binfmt = Files.createDirectory(dir.resolve("binfmt_misc"));
        Files.writeString(binfmt.resolve("status"), "disabled\n");
        for (Map.Entry<String, String> entry : ENTRIES.entrySet()) {
            Files.writeString(binfmt.resolve(entry.getKey()), entry.getValue());
        }
        byte[] jar = "PK\u0003\u0004".getBytes(StandardCharsets.ISO_8859_1);
        assertEquals(false, ExecutableFormats.known(dir.resolve("run"), jar, binfmt));
        byte[] script = "#!/bin/sh\n".getBytes(StandardCharsets.ISO_8859_1);
        assertEquals(true, ExecutableFormats.known(dir.resolve("run"), script, binfmt));
    }
}
