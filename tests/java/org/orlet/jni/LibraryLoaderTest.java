// SPDX-License-Identifier: Apache-2.0
package org.orlet.jni;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.ByteArrayInputStream;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;
import java.security.MessageDigest;
import java.security.NoSuchAlgorithmException;
import java.util.List;
import java.util.stream.Collectors;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/** The loader's pieces that run without loading anything: platform names and extraction. */
class LibraryLoaderTest {
    @TempDir Path base;

    private static final byte[] CONTENT =
            "stands in for a library\n".getBytes(StandardCharsets.US_ASCII);

    static String sha256(byte[] bytes) throws NoSuchAlgorithmException {
        StringBuilder hex = new StringBuilder();
        for (byte b : MessageDigest.getInstance("SHA-256").digest(bytes)) {
            hex.append(String.format("%02x", b & 0xff));
        }
        return hex.toString();
    }

    @ParameterizedTest(name = "{0} {1} -> {2}")
    @CsvSource({
        "Linux, amd64, linux-x86_64",
        "Linux, x86_64, linux-x86_64",
        "Linux, aarch64, linux-aarch64",
        "Linux, arm64, linux-aarch64",
        "Mac OS X, x86_64, darwin-x86_64",
        "Mac OS X, aarch64, darwin-aarch64",
        "Darwin, arm64, darwin-aarch64",
        "Linux, sparcv9, linux-sparcv9",
        "FreeBSD, amd64, freebsd-x86_64",
        "SunOS, sparc v9, sunos-sparcv9",
    })
    void platformNamesOfOneMachineMapToOne(String osName, String osArch, String platform) {
        assertEquals(platform, LibraryLoader.platform(osName, osArch));
    }

    private Path extract(byte[] content, String recorded) throws IOException {
        return LibraryLoader.extract(
                "libtavin.so", new ByteArrayInputStream(content), recorded, base);
    }

    private List<Path> left() throws IOException {
        try (Stream<Path> entries = Files.list(base)) {
            return entries.collect(Collectors.toList());
        }
    }

    @Test
    void extractsIntoANewDirectoryOfItsOwnThatOnlyThisUserCanEnter() throws Exception {
        String recorded = sha256(CONTENT) + "  libtavin.so\n";
        Path first = extract(CONTENT, recorded);
        Path second = extract(CONTENT, recorded);

        for (Path file : List.of(first, second)) {
            assertEquals(base, file.getParent().getParent(), file.toString());
            String directory = file.getParent().getFileName().toString();
            assertTrue(directory.matches("tavin-[0-9]+"), file.toString());
            assertEquals("libtavin.so", file.getFileName().toString());
            assertArrayEquals(CONTENT, Files.readAllBytes(file));
            assertEquals(
                    "rwx------",
                    PosixFilePermissions.toString(Files.getPosixFilePermissions(file.getParent())));
            String mode = PosixFilePermissions.toString(Files.getPosixFilePermissions(file));
            assertTrue(mode.endsWith("------"), "file mode " + mode);
        }
        assertNotEquals(first.getParent(), second.getParent());
    }

    @ParameterizedTest(name = "{0}")
    @CsvSource({
        "another file's checksum, 0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef,"
                + " differs from the recorded 0123456789abcdef",
        "a truncated checksum, 9da21f83fe7434c48ed6, is not 64 hex digits",
        "nothing recorded, '', is not 64 hex digits",
    })
    void aCopyThatDoesNotMatchItsChecksumIsRemovedAndRefused(
            String name, String recorded, String reason) throws IOException {
        IOException refused = assertThrows(IOException.class, () -> extract(CONTENT, recorded));
        assertTrue(refused.getMessage().contains(reason), refused.getMessage());
        assertEquals(List.of(), left());
    }
}
