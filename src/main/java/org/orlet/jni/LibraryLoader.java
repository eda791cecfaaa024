package org.orlet.jni;

import java.io.File;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.nio.channels.Channels;
import java.nio.charset.StandardCharsets;
import java.nio.file.FileSystems;
import java.nio.file.Files;
import java.nio.file.InvalidPathException;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.StandardOpenOption;
import java.nio.file.attribute.FileAttribute;
import java.nio.file.attribute.PosixFilePermissions;
import java.security.DigestInputStream;
import java.security.MessageDigest;
import java.security.NoSuchAlgorithmException;
import java.util.ArrayList;
import java.util.EnumSet;
import java.util.List;
import java.util.Locale;

/**
 * Finds and loads the tavin native library for {@link ShellManager}, trying in turn:
 *
 * <ol>
 *   <li>the file named by the system property {@value #LIBRARY_PROPERTY}, an absolute path;
 *   <li>{@code System.loadLibrary("tavin")}: an installed copy, or one on {@code
 *       java.library.path};
 *   <li>the copy this jar carries for the platform, under {@code
 *       org/orlet/jni/native/<os>-<arch>/}, extracted into a new private directory, checked
 *       against the SHA-256 recorded beside it when the jar was built, then loaded and removed.
 * </ol>
 *
 * The first that loads wins. When none does, the {@link UnsatisfiedLinkError} names the platform
 * and every place tried with the reason it failed.
 */
final class LibraryLoader {
    /** Absolute path of a library file to load before anything else. */
    static final String LIBRARY_PROPERTY = "org.orlet.jni.library";

    /** Directory in which the bundled copy is extracted, instead of {@code java.io.tmpdir}. */
    static final String TMPDIR_PROPERTY = "org.orlet.jni.tmpdir";

    private static final String NAME = "tavin";

    private LibraryLoader() {}

    /** Loads the library by the first place that works and logs which at debug level. */
    static void load(System.Logger log) {
        String platform = platform(System.getProperty("os.name"), System.getProperty("os.arch"));
        List<String> failures = new ArrayList<>();
        String loaded = fromProperty(failures);
        if (loaded == null) {
            loaded = fromLibraryPath(failures);
        }
        if (loaded == null) {
            loaded = bundled(platform, failures);
        }
        for (String failure : failures) {
            log.log(System.Logger.Level.DEBUG, "libtavin not loaded from " + failure);
        }
        if (loaded == null) {
            StringBuilder message =
                    new StringBuilder("libtavin could not be loaded on ")
                            .append(platform)
                            .append("; tried, in order:");
            for (String failure : failures) {
                message.append("\n  ").append(failure);
            }
            throw new UnsatisfiedLinkError(message.toString());
        }
        log.log(System.Logger.Level.DEBUG, "libtavin loaded from " + loaded);
    }

    /**
     * The {@code <os>-<arch>} name under which the jar carries a platform's library: the names
     * the JDKs report for the same machine map to one (platforms/platforms.txt lists them).
     */
    static String platform(String osName, String osArch) {
        return platform(osName, osArch, "arm".equals(osArch) && runsHardFloat());
    }

    /**
     * As {@link #platform(String, String)}, saying whether a 32-bit ARM JVM passes floating-point
     * arguments in registers: the jar's {@code linux-armhf} copy cannot be loaded by another.
     */
    static String platform(String osName, String osArch, boolean hardFloat) {
        String os = osName.toLowerCase(Locale.ROOT);
        if (os.startsWith("linux")) {
            os = "linux";
        } else if (os.startsWith("mac") || os.startsWith("darwin")) {
            os = "darwin";
        } else {
            os = os.replaceAll("[^a-z0-9]", "");
        }
        String arch = osArch.toLowerCase(Locale.ROOT);
        switch (arch) {
            case "amd64":
            case "x86_64":
            case "x86-64":
                arch = "x86_64";
                break;
            case "aarch64":
            case "arm64":
                arch = "aarch64";
                break;
            case "x86":
            case "i386":
            case "i686":
                arch = "x86";
                break;
            case "arm":
                arch = hardFloat ? "armhf" : "arm";
                break;
            default:
                arch = arch.replaceAll("[^a-z0-9_]", "");
        }
        return os + "-" + arch;
    }

    /** EF_ARM_ABI_FLOAT_HARD in the e_flags of a 32-bit ARM ELF header. */
    private static final int ARM_HARD_FLOAT = 0x400;

    /**
     * Whether this JVM's own program is a hard-float ARM one: os.arch says only {@code arm}, and
     * Debian's armhf JDK leaves {@code sun.arch.abi} empty, so the ELF header tells.
     */
    private static boolean runsHardFloat() {
        byte[] header = new byte[40];
        try (InputStream exe = Files.newInputStream(Paths.get("/proc/self/exe"))) {
            if (exe.readNBytes(header, 0, header.length) < header.length) {
                return false;
            }
        } catch (IOException | RuntimeException e) {
            return false;
        }
        // e_flags at 36 in a 32-bit ELF header, little-endian as armhf is: the flag is in byte 37.
        return (header[37] & (ARM_HARD_FLOAT >> 8)) != 0;
    }

    private static String fromProperty(List<String> failures) {
        String place = "the system property " + LIBRARY_PROPERTY;
        String value = System.getProperty(LIBRARY_PROPERTY);
        if (value == null) {
            failures.add(place + ": not set");
            return null;
        }
        place += "=" + value;
        Path file;
        try {
            file = Paths.get(value);
        } catch (InvalidPathException e) {
            failures.add(place + ": " + e.getMessage());
            return null;
        }
        if (!file.isAbsolute()) {
            failures.add(place + ": not an absolute path");
            return null;
        }
        if (!Files.isRegularFile(file)) {
            failures.add(place + ": no such file");
            return null;
        }
        String refused = tryLoad(file);
        if (refused != null) {
            failures.add(place + ": " + refused);
            return null;
        }
        return file + " (" + LIBRARY_PROPERTY + ")";
    }

    private static String fromLibraryPath(List<String> failures) {
        try {
            System.loadLibrary(NAME);
        } catch (UnsatisfiedLinkError | IllegalCallerException e) {
            failures.add("System.loadLibrary(\"" + NAME + "\"): " + e.getMessage());
            return null;
        }
        // The JVM does not say which file it took; for the log, the first that it would find.
        String fileName = System.mapLibraryName(NAME);
        for (String dir : System.getProperty("java.library.path", "").split(File.pathSeparator)) {
            if (!dir.isEmpty() && new File(dir, fileName).isFile()) {
                return new File(dir, fileName) + " (java.library.path)";
            }
        }
        return "System.loadLibrary(\"" + NAME + "\")";
    }

    private static String bundled(String platform, List<String> failures) {
        String resource = "native/" + platform + "/" + System.mapLibraryName(NAME);
        String copy = "bundled copy org/orlet/jni/" + resource;
        String place = "the " + copy;
        try (InputStream library = LibraryLoader.class.getResourceAsStream(resource);
                InputStream checksum =
                        LibraryLoader.class.getResourceAsStream(resource + ".sha256")) {
            if (library == null) {
                failures.add(place + ": not in the jar");
                return null;
            }
            if (checksum == null) {
                failures.add(place + ": no SHA-256 recorded beside it");
                return null;
            }
            String recorded = new String(checksum.readAllBytes(), StandardCharsets.US_ASCII);
            Path file =
                    extract(System.mapLibraryName(NAME), library, recorded, extractionBase());
            copy += " extracted to " + file;
            String refused = loadAndRemove(file);
            if (refused != null) {
                failures.add("the " + copy + ": " + refused);
                return null;
            }
            return copy;
        } catch (IOException | InvalidPathException e) {
            // The file system's exceptions often carry no more than the path: keep their names.
            failures.add(place + ": " + (e.getClass() == IOException.class ? e.getMessage() : e));
            return null;
        }
    }

    private static Path extractionBase() {
        String dir = System.getProperty(TMPDIR_PROPERTY);
        return Paths.get(dir != null ? dir : System.getProperty("java.io.tmpdir"));
    }

    /**
     * Copies {@code library} into {@code fileName} inside a new directory under {@code base} and
     * returns the file once the bytes on disk match {@code recorded}, a SHA-256 in hex (further
     * text on its line is ignored, so a {@code sha256sum} line will do).
     *
     * <p>The directory gets a random name and, where the file system knows POSIX permissions, is
     * created readable by this user alone: nobody else can plant a file before the copy or swap
     * it between the check and the load, and JVMs extracting at the same time each have their
     * own. The bytes are hashed as read back from the file, the same bytes that will be loaded.
     * When the copy or the check fails, the file and the directory are removed before the
     * exception is thrown.
     */
    static Path extract(String fileName, InputStream library, String recorded, Path base)
            throws IOException {
        String expected = recorded.trim().split("\\s+", 2)[0].toLowerCase(Locale.ROOT);
        if (!expected.matches("[0-9a-f]{64}")) {
            throw new IOException("the recorded SHA-256 is not 64 hex digits: " + recorded.trim());
        }
        // Without POSIX permissions (Windows), the user's own temporary directory protects it.
        boolean posix = FileSystems.getDefault().supportedFileAttributeViews().contains("posix");
        Path dir =
                posix
                        ? Files.createTempDirectory(base, "tavin-", ownerOnly())
                        : Files.createTempDirectory(base, "tavin-");
        Path file = dir.resolve(fileName);
        try {
            EnumSet<StandardOpenOption> create =
                    EnumSet.of(StandardOpenOption.CREATE_NEW, StandardOpenOption.WRITE);
            try (OutputStream out =
                    Channels.newOutputStream(
                            posix
                                    ? Files.newByteChannel(file, create, ownerOnly())
                                    : Files.newByteChannel(file, create))) {
                library.transferTo(out);
            }
            String actual = sha256(file);
            if (!actual.equals(expected)) {
                throw new IOException(
                        "its SHA-256 " + actual + " differs from the recorded " + expected);
            }
            return file;
        } catch (IOException | RuntimeException e) {
            removeNow(file);
            throw e;
        }
    }

    /**
     * Loads the extracted file and removes it with its directory. Linux keeps a loaded library
     * mapped after its file is unlinked, so the file goes at once; other systems may not, so
     * there it goes when the JVM exits. A copy that fails to load is removed at once everywhere.
     */
    private static String loadAndRemove(Path file) {
        String refused = tryLoad(file);
        if (refused == null && !System.getProperty("os.name").startsWith("Linux")) {
            // Files registered later are deleted first: the file, then its directory.
            file.getParent().toFile().deleteOnExit();
            file.toFile().deleteOnExit();
        } else {
            removeNow(file);
        }
        return refused;
    }

    private static String tryLoad(Path file) {
        try {
            System.load(file.toString());
            return null;
        } catch (UnsatisfiedLinkError | IllegalCallerException e) {
            return e.getMessage();
        }
    }

    private static void removeNow(Path file) {
        try {
            Files.deleteIfExists(file);
            Files.deleteIfExists(file.getParent());
        } catch (IOException e) {
            file.getParent().toFile().deleteOnExit();
            file.toFile().deleteOnExit();
        }
    }

    private static FileAttribute<?> ownerOnly() {
        return PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString("rwx------"));
    }

    private static String sha256(Path file) throws IOException {
        MessageDigest digest;
        try {
            digest = MessageDigest.getInstance("SHA-256");
        } catch (NoSuchAlgorithmException e) {
            // Every Java platform must offer SHA-256.
            throw new IllegalStateException(e);
        }
        try (InputStream in = new DigestInputStream(Files.newInputStream(file), digest)) {
            in.transferTo(OutputStream.nullOutputStream());
        }
        StringBuilder hex = new StringBuilder();
        for (byte b : digest.digest()) {
            hex.append(String.format("%02x", b & 0xff));
        }
        return hex.toString();
    }
}
