// SPDX-License-Identifier: Apache-2.0
package org.orlet.jni;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.CsvSource;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * The loader's platform names against platforms/platforms.txt, the table the jar is built from
 * (its path in the system property {@code tavin.platforms}): every os.arch name of a row, with the
 * os.name of its system ("Linux", or "Mac OS X" for a darwin row), must lead to that row's jar
 * directory (a musl row's for a JVM on musl), and the JVM running the suite must find its own row
 * (the one the property {@code tavin.platform} names). A run that names neither skips them.
 */
class PlatformTableTest {
    private static final String TABLE = System.getProperty("tavin.platforms", "");

    /** Each row's jar directory with one of its os.arch names. */
    static Stream<Arguments> osArchNamesOfTheTable() throws IOException {
        assumeTrue(!TABLE.isEmpty(), "this run names no table (-Dtavin.platforms=<platforms.txt>)");
        List<Arguments> names = new ArrayList<>();
        for (String line : Files.readAllLines(Path.of(TABLE))) {
            if (line.isBlank() || line.startsWith("#")) {
                continue;
            }
            String[] columns = line.trim().split("\\s+");
            // The os.name that the JDKs of each system report.
            String osName = columns[0].startsWith("darwin-") ? "Mac OS X" : "Linux";
            for (String osArch : columns[columns.length - 1].split(",")) {
                names.add(Arguments.of(osName, osArch, columns[0]));
            }
        }
        return names.stream();
    }

    @ParameterizedTest(name = "{0}, os.arch {1} -> {2}")
    @MethodSource("osArchNamesOfTheTable")
    void everyOsArchNameOfARowLeadsToItsJarDirectory(
            String osName, String osArch, String platform) {
        boolean musl = platform.startsWith("linux-musl-");
        assertEquals(platform, LibraryLoader.platform(osName, osArch, true, musl));
    }

    @ParameterizedTest(name = "{0} {1} hard-float {2} -> {3}")
    @CsvSource({
        "Linux, arm, true, linux-armhf",
        "Linux, arm, false, linux-arm",
        "Linux, i686, false, linux-x86",
        "Linux, amd64, true, linux-x86_64",
    })
    void onlyAHardFloatArmJvmTakesTheArmhfCopy(
            String osName, String osArch, boolean hardFloat, String platform) {
        assertEquals(platform, LibraryLoader.platform(osName, osArch, hardFloat, false));
    }

    /** The run names the row it is for in {@code tavin.platform}; the JVM must agree with it. */
    @Test
    void theRunningJvmFindsTheRowItRunsFor() {
        String expected = System.getProperty("tavin.platform", "");
        assumeTrue(!expected.isEmpty(), "this run names no platform");
        String osArch = System.getProperty("os.arch");
        assertEquals(
                expected,
                LibraryLoader.platform(System.getProperty("os.name"), osArch),
                "os.arch " + osArch);
    }
}
