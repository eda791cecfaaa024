// SPDX-License-Identifier: Apache-2.0
package org.orlet.jni;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Arrays;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/**
 * How the loader tells musl from glibc: by the program interpreter of real programs built for the
 * suite (tests/java/CMakeLists.txt puts them in the directory the property {@code tavin.elf.dir}
 * names), and by {@code java.home}'s {@code bin/java} when the JVM's own program cannot be read.
 */
class CLibraryTest {
    private static final String ELF_DIR = System.getProperty("tavin.elf.dir", "");

    @TempDir Path dir;

    private static Path program(String name) {
        assumeTrue(!ELF_DIR.isEmpty(), "this run names no programs (-Dtavin.elf.dir)");
        Path program = Path.of(ELF_DIR, "tavin_elf_" + name);
        assumeTrue(Files.exists(program), "no " + program + ": its compiler is not installed");
        return program;
    }

    /** A java.home whose bin/java is a copy of the named program. */
    private Path javaHome(String program) throws IOException {
        Path bin = Files.createDirectories(dir.resolve("home").resolve("bin"));
        Files.copy(program(program), bin.resolve("java"));
        return dir.resolve("home");
    }

    @ParameterizedTest(name = "{0}: {1}, {2}")
    @CsvSource({
        "glibc, glibc, /lib64/ld-linux-x86-64.so.2",
        "musl, musl, /lib/ld-musl-x86_64.so.1",
        // 32-bit program headers, and a big-endian machine's.
        "i686, glibc, /lib/ld-linux.so.2",
        "s390x, glibc, /lib/ld64.so.1",
    })
    void theProgramInterpreterTellsTheCLibrary(String name, String library, String interpreter)
            throws IOException {
        Path program = program(name);
        assertEquals(interpreter, LibraryLoader.interpreter(program));
        LibraryLoader.CLibrary found = LibraryLoader.cLibrary(program, null);
        assertEquals(library, found.name());
        assertEquals(
                "the program interpreter of " + program + " is " + interpreter, found.evidence);
    }

    @Test
    void aStaticProgramHasNoInterpreterAndTakesTheGlibcCopy() throws IOException {
        Path program = program("static");
        assertEquals(null, LibraryLoader.interpreter(program));
        LibraryLoader.CLibrary found = LibraryLoader.cLibrary(program, javaHome("musl"));
        assertEquals("glibc", found.name(), "the program itself answered; java.home is not asked");
        assertEquals(program + " has no program interpreter", found.evidence);
    }

    @Test
    void withoutItsOwnProgramTheJvmIsToldByJavaHome() throws IOException {
        Path home = javaHome("musl");
        LibraryLoader.CLibrary found = LibraryLoader.cLibrary(dir.resolve("no-proc/exe"), home);
        assertEquals("musl", found.name());
        assertTrue(found.evidence.startsWith("the program interpreter of " + home), found.evidence);
    }

    @Test
    void whenNeitherCanBeReadTheGlibcCopyIsTaken() throws IOException {
        Path notElf = Files.writeString(dir.resolve("exe"), "#!/bin/sh\n", StandardCharsets.UTF_8);
        assertThrows(IOException.class, () -> LibraryLoader.interpreter(notElf));
        Path home = dir.resolve("no-home");
        LibraryLoader.CLibrary found = LibraryLoader.cLibrary(notElf, home);
        assertEquals("glibc", found.name());
        assertEquals(
                "neither " + notElf + " nor " + home.resolve("bin/java") + " could be read",
                found.evidence);
    }

    @Test
    void aProgramCutShortIsNotRead() throws IOException {
        byte[] whole = Files.readAllBytes(program("glibc"));
        Path cut = dir.resolve("cut");
        Files.write(cut, Arrays.copyOf(whole, 40));
        assertThrows(IOException.class, () -> LibraryLoader.interpreter(cut));
    }

    @ParameterizedTest(name = "{0} {1} musl {2} -> {3}")
    @CsvSource({
        "Linux, amd64, true, linux-musl-x86_64",
        "Linux, aarch64, true, linux-musl-aarch64",
        "Linux, amd64, false, linux-x86_64",
        // musl exists on Linux alone: another system's name keeps no musl in it.
        "Mac OS X, aarch64, true, darwin-aarch64",
    })
    void aMuslJvmLooksForTheMuslCopy(String osName, String osArch, boolean musl, String platform) {
        assertEquals(platform, LibraryLoader.platform(osName, osArch, false, musl));
    }

    /**
     * The suite's own JVM: the C library it runs on is the one its platform row names, told by
     * its own program (which, for a JVM started through the root's ld.so, is that loader, with
     * no interpreter of its own: glibc's, rightly).
     */
    @Test
    void theRunningJvmIsToldFromItsOwnProgram() {
        String platform = System.getProperty("tavin.platform", "");
        assumeTrue(platform.startsWith("linux-"), "not a Linux platform run");
        LibraryLoader.CLibrary running = LibraryLoader.runningCLibrary();
        assertEquals(platform.startsWith("linux-musl-"), running.musl, running.evidence);
        assertTrue(running.evidence.contains("/proc/self/exe"), running.evidence);
    }
}
