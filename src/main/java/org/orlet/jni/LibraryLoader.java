// SPDX-License-Identifier: Apache-2.0
package org.orlet.jni;

import java.io.File;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.nio.ByteBuffer;
import java.nio.channels.Channels;
import java.nio.charset.StandardCharsets;
import java.nio.file.FileSystems;
import java.nio.file.Files;
import java.nio.file.InvalidPathException;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.StandardOpenOption;
import java.nio.file.attribute.FileAttribute;
import java.nio.file.attribute.PosixFilePermission;
import java.nio.file.attribute.PosixFilePermissions;
import java.security.DigestInputStream;
import java.security.MessageDigest;
import java.security.NoSuchAlgorithmException;
import java.util.ArrayList;
import java.util.EnumSet;
import java.util.List;
import java.util.Locale;
import java.util.Set;

/**
 * Finds and loads the tavin native library for {@link ShellManager}, in the order that the
 * module's description (module-info.java) gives to users: the file named by {@value
 * #LIBRARY_PROPERTY}, else the jar's own copy for the platform, else, only when the jar has none,
 * an installed copy on {@code java.library.path}; then the version handshake with {@code
 * ShellManager.version()}. Each step's reasons are in the methods below.
 */
final class LibraryLoader {
    /** Absolute path of a library file to load instead of any other. */
    static final String LIBRARY_PROPERTY = "org.orlet.jni.library";

    /** Directory in which the bundled copy is extracted, instead of {@code java.io.tmpdir}. */
    static final String TMPDIR_PROPERTY = "org.orlet.jni.tmpdir";

    private static final String NAME = "tavin";

    private LibraryLoader() {}

    /** Why a place gave no library, with what the JDK threw for it, if anything. */
    private static final class Attempt {
        final String place;
        final String reason;
        final Throwable cause;

        Attempt(String place, String reason, Throwable cause) {
            this.place = place;
            this.reason = reason;
            this.cause = cause;
        }
    }

    /** What one place gave. */
    private enum Outcome {
        /** A library of this version is loaded. */
        LOADED,
        /** Nothing of this place was loaded, so the next one may be tried. */
        NOT_HERE,
        /**
         * The search ends here: the place was chosen (the property, the jar's own copy), or a
         * library of it stays loaded, since the JVM cannot unload it.
         */
        REFUSED
    }

    /**
     * Loads the library by the order above and logs which file at debug level.
     *
     * @throws UnsatisfiedLinkError when no copy loads, or the one that loads is of another
     *     version
     */
    static void load(System.Logger log) {
        String platform = platform(System.getProperty("os.name"), System.getProperty("os.arch"));
        List<Attempt> attempts = new ArrayList<>();
        // Where the library came from, for the log, set by the place that loads it.
        String[] loaded = new String[1];
        Outcome outcome;
        String property = System.getProperty(LIBRARY_PROPERTY);
        if (property != null) {
            outcome = fromProperty(property, attempts, loaded);
        } else {
            outcome = bundled(platform, attempts, loaded);
            if (outcome == Outcome.NOT_HERE) {
                outcome = fromLibraryPath(attempts, loaded);
            }
        }
        for (Attempt attempt : attempts) {
            log.log(
                    System.Logger.Level.DEBUG,
                    "libtavin not loaded from " + attempt.place + ": " + attempt.reason);
        }
        if (outcome != Outcome.LOADED) {
            throw failure(platform, attempts);
        }
        log.log(System.Logger.Level.DEBUG, "libtavin loaded from " + loaded[0]);
    }

    private static UnsatisfiedLinkError failure(String platform, List<Attempt> attempts) {
        StringBuilder message =
                new StringBuilder("libtavin ")
                        .append(BuildVersion.VERSION)
                        .append(" could not be loaded on ")
                        .append(platform)
                        .append("; tried, in order:");
        for (Attempt attempt : attempts) {
            message.append("\n  ").append(attempt.place).append(": ").append(attempt.reason);
        }
        UnsatisfiedLinkError error = new UnsatisfiedLinkError(message.toString());
        for (Attempt attempt : attempts) {
            if (attempt.cause != null) {
                error.addSuppressed(attempt.cause);
            }
        }
        return error;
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

    private static Outcome fromProperty(String value, List<Attempt> attempts, String[] loaded) {
        String place = "the system property " + LIBRARY_PROPERTY + "=" + value;
        Path file;
        try {
            file = Paths.get(value);
        } catch (InvalidPathException e) {
            attempts.add(new Attempt(place, e.getMessage(), e));
            return Outcome.REFUSED;
        }
        if (!file.isAbsolute()) {
            attempts.add(new Attempt(place, "not an absolute path", null));
            return Outcome.REFUSED;
        }
        if (!Files.isRegularFile(file)) {
            attempts.add(new Attempt(place, "no such file", null));
            return Outcome.REFUSED;
        }
        Outcome outcome = loadChecked(file, place, attempts, null);
        if (outcome == Outcome.LOADED) {
            loaded[0] = file + " (" + LIBRARY_PROPERTY + ")";
            return outcome;
        }
        // The property was set to choose this file: nothing else may stand in for it.
        return Outcome.REFUSED;
    }

    private static Outcome bundled(String platform, List<Attempt> attempts, String[] loaded) {
        String resource = "native/" + platform + "/" + System.mapLibraryName(NAME);
        String copy = "the bundled copy org/orlet/jni/" + resource;
        try (InputStream library = LibraryLoader.class.getResourceAsStream(resource);
                InputStream checksum =
                        LibraryLoader.class.getResourceAsStream(resource + ".sha256")) {
            if (library == null) {
                attempts.add(new Attempt(copy, "not in the jar", null));
                return Outcome.NOT_HERE;
            }
            if (checksum == null) {
                attempts.add(new Attempt(copy, "no SHA-256 recorded beside it", null));
                return Outcome.REFUSED;
            }
            String recorded = new String(checksum.readAllBytes(), StandardCharsets.US_ASCII);
            Path file =
                    extract(System.mapLibraryName(NAME), library, recorded, extractionBase());
            String place = copy + " extracted to " + file;
            String hint =
                    "when "
                            + file.getParent().getParent()
                            + " is on a file system mounted noexec, set -D"
                            + TMPDIR_PROPERTY
                            + " to a directory where libraries may be mapped";
            Outcome outcome = loadChecked(file, place, attempts, hint);
            removeLoaded(file, outcome == Outcome.LOADED);
            if (outcome == Outcome.LOADED) {
                loaded[0] = place;
            }
            return outcome == Outcome.LOADED ? outcome : Outcome.REFUSED;
        } catch (IOException | InvalidPathException e) {
            // The file system's exceptions often carry no more than the path: keep their names.
            String reason = e.getClass() == IOException.class ? e.getMessage() : e.toString();
            attempts.add(new Attempt(copy, reason, e));
            return Outcome.REFUSED;
        }
    }

    /**
     * Walks {@code java.library.path} for an installed copy, passing over the entries another
     * user could plant a library in. The first file that loads ends the walk, refused or not:
     * the JVM keeps a loaded library for good, and its entries would answer the native methods.
     */
    private static Outcome fromLibraryPath(List<Attempt> attempts, String[] loaded) {
        String fileName = System.mapLibraryName(NAME);
        String path = System.getProperty("java.library.path", "");
        // split drops trailing empty strings; -1 keeps them, since "a:" means "a" and "".
        for (String entry : path.split(File.pathSeparator, -1)) {
            String place = "java.library.path entry \"" + entry + "\"";
            String passedOver = passedOver(entry);
            if (passedOver != null) {
                attempts.add(new Attempt(place, passedOver, null));
                continue;
            }
            Path file = Paths.get(entry, fileName);
            if (!Files.exists(file)) {
                attempts.add(new Attempt(place, "no " + fileName, null));
                continue;
            }
            String writable = writableByOthers(file);
            if (writable != null) {
                attempts.add(new Attempt(place + ", " + file, writable, null));
                continue;
            }
            Outcome outcome = loadChecked(file, place + ", " + file, attempts, null);
            if (outcome == Outcome.LOADED) {
                loaded[0] = file + " (java.library.path)";
                return outcome;
            }
            if (outcome == Outcome.REFUSED) {
                return outcome;
            }
        }
        return Outcome.NOT_HERE;
    }

    /** Why a java.library.path entry is not searched, or null when it is. */
    private static String passedOver(String entry) {
        if (entry.isEmpty()) {
            return "passed over: an empty entry stands for the working directory";
        }
        Path dir;
        try {
            dir = Paths.get(entry);
        } catch (InvalidPathException e) {
            return "passed over: " + e.getMessage();
        }
        if (!dir.isAbsolute()) {
            return "passed over: not an absolute path";
        }
        if (!Files.isDirectory(dir)) {
            return "no such directory";
        }
        return writableByOthers(dir);
    }

    /** Why group or others could replace {@code path} (links followed), or null. */
    private static String writableByOthers(Path path) {
        Set<PosixFilePermission> permissions;
        try {
            permissions = Files.getPosixFilePermissions(path);
        } catch (UnsupportedOperationException e) {
            return null;
        } catch (IOException e) {
            return "passed over: its permissions cannot be read: " + e;
        }
        if (permissions.contains(PosixFilePermission.GROUP_WRITE)
                || permissions.contains(PosixFilePermission.OTHERS_WRITE)) {
            return "passed over: group or others may write "
                    + path
                    + " ("
                    + PosixFilePermissions.toString(permissions)
                    + ")";
        }
        return null;
    }

    /**
     * Loads {@code file} and asks it its version. NOT_HERE when the file does not load (nothing
     * of it stays in the JVM, so another place may be tried); REFUSED when it loads but is of
     * another version; LOADED otherwise. {@code hint} is added to a load failure's reason.
     */
    private static Outcome loadChecked(
            Path file, String place, List<Attempt> attempts, String hint) {
        try {
            System.load(file.toString());
        } catch (UnsatisfiedLinkError | IllegalCallerException e) {
            String reason = e.getMessage();
            String platform =
                    platform(System.getProperty("os.name"), System.getProperty("os.arch"));
            if (!platform.startsWith("darwin-") && isMachO(file)) {
                // The dynamic loader's own words ("invalid ELF header") do not say what it is.
                reason =
                        "refused: "
                                + file
                                + " is a library for macOS (Mach-O), which a "
                                + platform
                                + " JVM cannot load";
            } else if (hint != null) {
                reason += "; " + hint;
            }
            attempts.add(new Attempt(place, reason, e));
            return Outcome.NOT_HERE;
        }
        String version;
        try {
            version = ShellManager.version();
        } catch (UnsatisfiedLinkError e) {
            attempts.add(
                    new Attempt(
                            place,
                            "refused: it has no version entry, so it is not libtavin "
                                    + BuildVersion.VERSION
                                    + ", the version of these classes",
                            e));
            return Outcome.REFUSED;
        }
        if (!BuildVersion.VERSION.equals(version)) {
            attempts.add(
                    new Attempt(
                            place,
                            "refused: it is libtavin "
                                    + version
                                    + ", but these classes are libtavin "
                                    + BuildVersion.VERSION,
                            null));
            return Outcome.REFUSED;
        }
        return Outcome.LOADED;
    }

    /**
     * Whether {@code file} starts as a Mach-O file does: a 64-bit one of either byte order, or a
     * universal one with a few architectures (which tells it from a class file, whose magic is
     * the same).
     */
    private static boolean isMachO(Path file) {
        byte[] header = new byte[8];
        try (InputStream in = Files.newInputStream(file)) {
            if (in.readNBytes(header, 0, header.length) < header.length) {
                return false;
            }
        } catch (IOException e) {
            return false;
        }
        ByteBuffer bytes = ByteBuffer.wrap(header);
        int magic = bytes.getInt(0);
        int architectures = bytes.getInt(4);
        return magic == 0xfeedfacf
                || magic == 0xcffaedfe
                || (magic == 0xcafebabe && architectures > 0 && architectures < 8);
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
     * Removes the extracted file with its directory. Linux keeps a loaded library mapped after its
     * file is unlinked, so there the file goes at once; other systems may not, so there a loaded
     * copy goes when the JVM exits. A copy that failed to load is removed at once everywhere.
     */
    private static void removeLoaded(Path file, boolean loaded) {
        if (loaded && !System.getProperty("os.name").startsWith("Linux")) {
            // Files registered later are deleted first: the file, then its directory.
            file.getParent().toFile().deleteOnExit();
            file.toFile().deleteOnExit();
        } else {
            removeNow(file);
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
