// SPDX-License-Identifier: Apache-2.0
package org.orlet.jni;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;
import java.security.MessageDigest;
import java.security.NoSuchAlgorithmException;
import java.util.Arrays;
import java.util.List;
import java.util.Random;
import java.util.stream.Collectors;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/**
 * The loader's pieces that run without loading anything: platform names, the SHA-256 of the
 * bundled copy, and extraction.
 */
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
        return extract(content, recorded, base);
    }

    private static Path extract(byte[] content, String recorded, Path into) throws IOException {
        return LibraryLoader.extract("libtavin.so", content, recorded, into);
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

    /** FIPS 180-2's examples: none, one and two blocks. */
    @ParameterizedTest(name = "\"{0}\"")
    @CsvSource({
        "'', e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
        "abc, ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
        "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq,"
                + " 248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1",
    })
    void theChecksumOfTheStandardsExamples(String message, String digest) {
        assertEquals(digest, Sha256.hex(message.getBytes(StandardCharsets.US_ASCII)));
    }

    @Test
    void theChecksumOfAMillionAs() {
        byte[] a = new byte[1_000_000];
        Arrays.fill(a, (byte) 'a');
        assertEquals(
                "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0",
                Sha256.hex(a));
    }

    /** Every length around the block and padding boundaries, and a library's size, as the JDK's. */
    @Test
    void theChecksumIsTheJdksForEveryLengthAroundABlock() throws Exception {
        Random random = new Random(20261221);
        int[] large = {30_720, 1 << 20, 1_000_003};
        for (int length = 0; length < 200 + large.length; length++) {
            int size = length < 200 ? length : large[length - 200];
            byte[] data = new byte[size];
            random.nextBytes(data);
            assertEquals(sha256(data), Sha256.hex(data), size + " bytes");
        }
    }

    /** How a row lays out the extraction base: its mode, and its parent's where one is given. */
    @ParameterizedTest(name = "{0}")
    @CsvSource({
        "others may write it, rwxrwxrwx, '', false, group or others may write {base} (0777) and"
                + " it is not sticky",
        "its group may write it, rwxrwx---, '', false, group or others may write {base} (0770)"
                + " and it is not sticky",
        "others may write its parent, rwx------, rwxrwxrwx, false, group or others may write"
                + " {parent} (0777) and it is not sticky",
        "it belongs to another user, rwx------, '', true, {base} belongs to another user (uid"
                + " 61000)",
    })
    void aBaseAnotherUserCouldChangeIsRefusedBeforeAnythingIsWritten(
            String name, String mode, String parentMode, boolean otherOwner, String reason)
            throws Exception {
        Path parent = Files.createDirectory(base.resolve("parent"));
        Path dir = Files.createDirectory(parent.resolve("base"));
        if (otherOwner) {
            assumeTrue(ProbeJvm.root(), "only root can give a directory to another user");
            Files.setAttribute(dir, "unix:uid", 61000);
        }
        Files.setPosixFilePermissions(dir, PosixFilePermissions.fromString(mode));
        if (!parentMode.isEmpty()) {
            Files.setPosixFilePermissions(parent, PosixFilePermissions.fromString(parentMode));
        }
        String recorded = sha256(CONTENT);

        IOException refused =
                assertThrows(
                        IOException.class,
                        () -> LibraryLoader.extract("libtavin.so", CONTENT, recorded, dir));

        String expected =
                reason.replace("{base}", dir.toString()).replace("{parent}", parent.toString());
        assertTrue(
                refused.getMessage().contains(": " + expected + ", so another user could swap"),
                refused.getMessage());
        try (Stream<Path> entries = Files.list(dir)) {
            assertEquals(List.of(), entries.collect(Collectors.toList()), "left in " + dir);
        }
    }

    /** A sticky directory that anybody may write, as /tmp is, serves. */
    @Test
    void aStickyBaseThatAnybodyMayWriteServes() throws Exception {
        Path dir = Files.createDirectory(base.resolve("sticky"));
        Files.setAttribute(dir, "unix:mode", 01777);

        Path file = extract(CONTENT, sha256(CONTENT), dir);

        assertEquals(dir, file.getParent().getParent());
        assertArrayEquals(CONTENT, Files.readAllBytes(file));
    }
}
