// SPDX-License-Identifier: Apache-2.0
package org.orlet.jni;

import static org.junit.jupiter.api.Assertions.assertEquals;

import java.nio.file.Path;
import java.util.List;
import org.junit.jupiter.api.Tag;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;

/**
 * NativeShell encodes a program's arguments in Java, with the charset the JDK fixed at its start,
 * where the raw launch methods encode them natively on every call. In a UTF-8 locale and in the C
 * locale (ASCII, where the JDK passes '?' for the rest) its programs get exactly what
 * ProcessBuilder's get, unpaired surrogates included. Each locale needs a JVM started in it.
 */
@Tag("native")
class ArgumentEncodingTest {
    @TempDir Path dir;

    @ParameterizedTest
    @ValueSource(strings = {"C.UTF-8:UTF-8", "C:ANSI_X3.4-1968"})
    void nativeShellPassesTheArgumentsAsProcessBuilderInEachLocale(String localeAndCharset)
            throws Exception {
        String[] expected = localeAndCharset.split(":");
        ProbeJvm.Run run =
                ProbeJvm.run(
                                dir,
                                List.of("/usr/bin/env", "LC_ALL=" + expected[0]),
                                "arguments",
                                dir.toString())
                        .assertFinished();
        assertEquals(expected[1], run.value("jnu"), run.toString());
        assertEquals("as ProcessBuilder's", run.value("exec"), run.toString());
        assertEquals("as ProcessBuilder's", run.value("popen"), run.toString());
    }
}
