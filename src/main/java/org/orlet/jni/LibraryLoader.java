// SPDX-License-Identifier: Apache-2.0
package org.orlet.jni;

import java.io.File;
import java.io.IOException;
import java.io.InputStream;
import java.io.RandomAccessFile;
import java.net.URI;
import java.net.URISyntaxException;
import java.net.URL;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.charset.StandardCharsets;
import java.nio.file.FileAlreadyExistsException;
import java.nio.file.FileSystems;
import java.nio.file.Files;
import java.nio.file.InvalidPathException;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.attribute.FileAttribute;
import java.nio.file.attribute.PosixFilePermission;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.Set;
import java.util.concurrent.ThreadLocalRandom;
import java.util.zip.ZipEntry;
import java.util.zip.ZipFile;

/**
 * Finds and loads the tavin native library for {@link ShellManager}, in the order that the
 * module's description (module-info.java) gives to users: the file named by {@value
 * #LIBRARY_PROPERTY}, else the jar's own copy for the platform, else, only when the jar has none,
 * an installed copy on {@code java.library.path}; then the version handshake with {@code
 * ShellManager.version()}. Each step's reasons are in the methods below.
 *
 * <p>It logs nothing: a program that loads the library at once pays nothing for logging, and
 * {@link ShellManager} logs the one failure, if any.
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
     * Loads the library by the order above.
     *
     * @return what was loaded, and from where
     * @throws UnsatisfiedLinkError when no copy loads, or the one that loads is of another
     *     version
     */
    static NativeLibrary load() {
        String platform = platform(System.getProperty("os.name"), System.getProperty("os.arch"));
        List<Attempt> attempts = new ArrayList<>();
        // What loaded, set by the place that loads it.
        NativeLibrary[] loaded = new NativeLibrary[1];
        Outcome outcome;
        String property = System.getProperty(LIBRARY_PROPERTY);
        if (property != null) {
            outcome = fromProperty(property, attempts, loaded);
        } else {
            outcome = bundled(platform, attempts, loaded);
            if (outcome == Outcome.NOT_HERE) {
                otherCLibrary(platform, attempts);
                outcome = fromLibraryPath(attempts, loaded);
            }
        }
        if (outcome != Outcome.LOADED) {
            throw failure(platform, attempts);
        }
        return loaded[0];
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
        boolean linux = osName.toLowerCase(Locale.ROOT).startsWith("linux");
        return platform(
                osName,
                osArch,
                "arm".equals(osArch) && runsHardFloat(),
                linux && runningCLibrary().musl);
    }

    /**
     * As {@link #platform(String, String)}, saying whether a 32-bit ARM JVM passes floating-point
     * arguments in registers (the jar's {@code linux-armhf} copy cannot be loaded by another) and
     * whether a Linux JVM runs on musl, whose copies are {@code linux-musl-<arch>}: a copy built
     * against one C library needs that one ({@code libc.so.6} or {@code libc.so}).
     */
    static String platform(String osName, String osArch, boolean hardFloat, boolean musl) {
        String os = osName.toLowerCase(Locale.ROOT);
        if (os.startsWith("linux")) {
            os = musl ? "linux-musl" : "linux";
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

    /** The C library a Linux JVM runs on, and what told it. */
    static final class CLibrary {
        final boolean musl;
        final String evidence;

        CLibrary(boolean musl, String evidence) {
            this.musl = musl;
            this.evidence = evidence;
        }

        String name() {
            return musl ? "musl" : "glibc";
        }
    }

    /**
     * The C library of this JVM, from the program interpreter of its own executable (see {@link
     * #cLibrary}): {@code /proc/self/exe}, or {@code java.home}'s {@code bin/java} where there is
     * no {@code /proc}.
     */
    static CLibrary runningCLibrary() {
        // A native image sets no java.home unless told to; its /proc/self/exe is the image.
        String home = System.getProperty("java.home");
        return cLibrary(Paths.get("/proc/self/exe"), home != null ? Paths.get(home) : null);
    }

    /**
     * The C library that {@code executable}, else {@code javaHome}'s {@code bin/java}, was linked
     * against, by its program interpreter ({@code PT_INTERP}): musl's loader is {@code
     * /lib/ld-musl-<arch>.so.1}; any other, or none (a static program), is taken for glibc. Not
     * from the files on the system, which a glibc JVM in a musl container (or the other way
     * round) would mislead. When neither can be read: glibc, the copy that most systems take.
     * {@code javaHome} may be null.
     */
    static CLibrary cLibrary(Path executable, Path javaHome) {
        Path java = javaHome != null ? javaHome.resolve("bin").resolve("java") : null;
        for (Path program : new Path[] {executable, java}) {
            if (program == null) {
                continue;
            }
            String interpreter;
            try {
                interpreter = interpreter(program);
            } catch (IOException | RuntimeException e) {
                continue;
            }
            if (interpreter == null) {
                return new CLibrary(false, program + " has no program interpreter");
            }
            String name = Paths.get(interpreter).getFileName().toString();
            return new CLibrary(
                    name.startsWith("ld-musl-"),
                    "the program interpreter of " + program + " is " + interpreter);
        }
        return new CLibrary(false, "neither " + executable + " nor " + java + " could be read");
    }

    private static final int PT_INTERP = 3;

    /**
     * The {@code PT_INTERP} path of an ELF file, 32- or 64-bit of either byte order, or null when
     * it has none.
     *
     * @throws IOException when the file cannot be read or is not an ELF file
     */
    static String interpreter(Path file) throws IOException {
        // Not a FileChannel, whose first use loads two more native libraries of the JDK.
        try (RandomAccessFile in = new RandomAccessFile(file.toFile(), "r")) {
            ByteBuffer header = readAt(in, 0, 64);
            if (header.getInt(0) != 0x7f454c46) {
                throw new IOException(file + " is not an ELF file");
            }
            boolean wide = header.get(4) == 2;
            header.order(header.get(5) == 2 ? ByteOrder.BIG_ENDIAN : ByteOrder.LITTLE_ENDIAN);
            long tableOffset = wide ? header.getLong(32) : header.getInt(28) & 0xffffffffL;
            int entrySize = header.getShort(wide ? 54 : 42) & 0xffff;
            int entries = header.getShort(wide ? 56 : 44) & 0xffff;
            if (entrySize < (wide ? 56 : 32)) {
                throw new IOException(file + ": program headers of " + entrySize + " bytes");
            }
            ByteBuffer table = readAt(in, tableOffset, entrySize * entries).order(header.order());
            for (int i = 0; i < entries; i++) {
                int at = i * entrySize;
                if (table.getInt(at) != PT_INTERP) {
                    continue;
                }
                long offset = wide ? table.getLong(at + 8) : table.getInt(at + 4) & 0xffffffffL;
                long size = wide ? table.getLong(at + 32) : table.getInt(at + 16) & 0xffffffffL;
                if (size <= 0 || size > 4096) {
                    throw new IOException(file + ": a program interpreter of " + size + " bytes");
                }
                byte[] path = readAt(in, offset, (int) size).array();
                int end = 0;
                while (end < path.length && path[end] != 0) {
                    end++;
                }
                return new String(path, 0, end, StandardCharsets.ISO_8859_1);
            }
            return null;
        }
    }

    private static ByteBuffer readAt(RandomAccessFile in, long position, int size)
            throws IOException {
        byte[] bytes = new byte[size];
        in.seek(position);
        try {
            in.readFully(bytes);
        } catch (java.io.EOFException e) {
            throw new IOException("an ELF file cut short", e);
        }
        return ByteBuffer.wrap(bytes);
    }

    /**
     * When the jar has no copy for this Linux JVM's C library, says so of the other C library's
     * copy if the jar has that one: it is not tried, since it needs a C library this process does
     * not have, and the failure names both.
     */
    private static void otherCLibrary(String platform, List<Attempt> attempts) {
        if (!platform.startsWith("linux-")) {
            return;
        }
        CLibrary running = runningCLibrary();
        String other =
                running.musl
                        ? "linux-" + platform.substring("linux-musl-".length())
                        : "linux-musl-" + platform.substring("linux-".length());
        String resource = "native/" + other + "/" + System.mapLibraryName(NAME);
        if (LibraryLoader.class.getResource(resource) != null) {
            attempts.add(
                    new Attempt(
                            "the bundled copy org/orlet/jni/" + resource,
                            "passed over: it is built for "
                                    + (running.musl ? "glibc" : "musl")
                                    + ", and this JVM runs on "
                                    + running.name()
                                    + " ("
                                    + running.evidence
                                    + ")",
                            null));
        }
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

    private static Outcome fromProperty(
            String value, List<Attempt> attempts, NativeLibrary[] loaded) {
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
        Outcome outcome = loadOwn(file, NativeLibrary.Source.PROPERTY, place, attempts, loaded);
        // The property was set to choose this file: nothing else may stand in for it.
        return outcome == Outcome.LOADED ? outcome : Outcome.REFUSED;
    }

    private static Outcome bundled(
            String platform, List<Attempt> attempts, NativeLibrary[] loaded) {
        String resource = "native/" + platform + "/" + System.mapLibraryName(NAME);
        String copy = "the bundled copy org/orlet/jni/" + resource;
        try (Resources resources = Resources.open()) {
            byte[] bytes = resources.read(resource);
            if (bytes == null) {
                attempts.add(new Attempt(copy, "not in the jar", null));
                return Outcome.NOT_HERE;
            }
            byte[] checksum = resources.read(resource + ".sha256");
            if (checksum == null) {
                attempts.add(new Attempt(copy, "no SHA-256 recorded beside it", null));
                return Outcome.REFUSED;
            }
            String recorded = new String(checksum, StandardCharsets.US_ASCII);
            Path file =
                    extract(System.mapLibraryName(NAME), bytes, recorded, extractionBase());
            String place = copy + " extracted to " + file;
            Outcome outcome = loadChecked(file, place, attempts, noexecHint(file));
            removeLoaded(file, outcome == Outcome.LOADED);
            if (outcome == Outcome.LOADED) {
                loaded[0] =
                        new NativeLibrary(
                                BuildVersion.VERSION,
                                NativeLibrary.Source.JAR,
                                resources.uri(resource),
                                file);
            }
            return outcome == Outcome.LOADED ? outcome : Outcome.REFUSED;
        } catch (IOException | InvalidPathException | URISyntaxException e) {
            // The file system's exceptions often carry no more than the path: keep their names.
            String reason = e.getClass() == IOException.class ? e.getMessage() : e.toString();
            attempts.add(new Attempt(copy, reason, e));
            return Outcome.REFUSED;
        }
    }

    /**
     * This class's resources, read straight from the jar's zip file where the class was loaded
     * from one: a fresh JVM reads an entry so in a fraction of what setting up a {@code jar:} URL's
     * connection takes. Elsewhere (a module image, a framework's class loader) through the class's
     * own resource lookup.
     */
    private static final class Resources implements AutoCloseable {
        private final ZipFile jar;
        private final String location;

        private Resources(ZipFile jar, String location) {
            this.jar = jar;
            this.location = location;
        }

        static Resources open() throws IOException {
            java.security.CodeSource source =
                    LibraryLoader.class.getProtectionDomain().getCodeSource();
            URL location = source != null ? source.getLocation() : null;
            if (location != null && "file".equals(location.getProtocol())) {
                try {
                    File file = new File(location.toURI());
                    if (file.isFile()) {
                        return new Resources(new ZipFile(file), location.toString());
                    }
                } catch (URISyntaxException | IllegalArgumentException e) {
                    // Not a plain file's URL: the class's own lookup serves.
                }
            }
            return new Resources(null, null);
        }

        /** The resource's bytes, or null when there is none. */
        byte[] read(String name) throws IOException {
            if (jar == null) {
                try (InputStream in = LibraryLoader.class.getResourceAsStream(name)) {
                    return in != null ? in.readAllBytes() : null;
                }
            }
            ZipEntry entry = jar.getEntry(ENTRY_PREFIX + name);
            if (entry == null) {
                return null;
            }
            try (InputStream in = jar.getInputStream(entry)) {
                return in.readAllBytes();
            }
        }

        /** Where the resource is, as the class loader names it. */
        URI uri(String name) throws URISyntaxException {
            if (jar == null) {
                URL url = LibraryLoader.class.getResource(name);
                return url != null ? url.toURI() : null;
            }
            return new URI("jar:" + location + "!/" + ENTRY_PREFIX + name);
        }

        @Override
        public void close() throws IOException {
            if (jar != null) {
                jar.close();
            }
        }

        private static final String ENTRY_PREFIX = "org/orlet/jni/";
    }

    private static String noexecHint(Path file) {
        return "when "
                + file.getParent().getParent()
                + " is on a file system mounted noexec, set -D"
                + TMPDIR_PROPERTY
                + " to a directory where libraries may be mapped";
    }

    /**
     * Loads {@code file} for this class loader: the file itself, or, when another class loader
     * of this JVM has loaded it already (the JVM binds a library file to one loader), a private
     * copy of it made as the bundled copy is extracted, its bytes compared with the file's.
     */
    private static Outcome loadOwn(
            Path file,
            NativeLibrary.Source source,
            String place,
            List<Attempt> attempts,
            NativeLibrary[] loaded) {
        List<Attempt> first = new ArrayList<>();
        Outcome outcome = loadChecked(file, place, first, null);
        Path loadedFile = file;
        if (outcome == Outcome.NOT_HERE && loadedElsewhere(first.get(0).cause)) {
            String copyPlace = place + ", copied for this class loader";
            Path copy;
            try {
                copy =
                        writePrivateCopy(
                                file.getFileName().toString(),
                                Files.readAllBytes(file),
                                extractionBase());
            } catch (IOException | InvalidPathException e) {
                String reason = e.getClass() == IOException.class ? e.getMessage() : e.toString();
                attempts.add(new Attempt(copyPlace, reason, e));
                // Loaded by another class loader, so of this JVM for good: the walk ends here.
                return Outcome.REFUSED;
            }
            outcome = loadChecked(copy, copyPlace + " to " + copy, attempts, noexecHint(copy));
            removeLoaded(copy, outcome == Outcome.LOADED);
            loadedFile = copy;
            if (outcome == Outcome.NOT_HERE) {
                outcome = Outcome.REFUSED;
            }
        } else {
            attempts.addAll(first);
        }
        if (outcome == Outcome.LOADED) {
            loaded[0] = new NativeLibrary(BuildVersion.VERSION, source, file.toUri(), loadedFile);
        }
        return outcome;
    }

    /**
     * Whether the JVM refused a library because another class loader holds it (or is loading it:
     * "already loaded in" and "is being loaded in another classloader", JDK 11 to 25 alike).
     */
    private static boolean loadedElsewhere(Throwable refusal) {
        return refusal instanceof UnsatisfiedLinkError
                && String.valueOf(refusal.getMessage())
                        .contains("in another classloader");
    }

    /**
     * Walks {@code java.library.path} for an installed copy, passing over the entries another
     * user could plant a library in. The first file that loads ends the walk, refused or not:
     * the JVM keeps a loaded library for good, and its entries would answer the native methods.
     */
    private static Outcome fromLibraryPath(List<Attempt> attempts, NativeLibrary[] loaded) {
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
            Outcome outcome =
                    loadOwn(
                            file,
                            NativeLibrary.Source.LIBRARY_PATH,
                            place + ", " + file,
                            attempts,
                            loaded);
            if (outcome != Outcome.NOT_HERE) {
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

    private static Path extractionBase() throws IOException {
        String dir = System.getProperty(TMPDIR_PROPERTY);
        if (dir != null && dir.isEmpty()) {
            // An empty path is the working directory, which nobody means by it.
            throw new IOException(
                    "-D" + TMPDIR_PROPERTY + " is empty: set it to a directory, or leave it unset");
        }
        return Paths.get(dir != null ? dir : System.getProperty("java.io.tmpdir"));
    }

    /**
     * Copies {@code bytes} into {@code fileName} inside a new directory under {@code base} (as
     * {@link #writePrivateCopy}) once its bytes match {@code recorded}, a SHA-256 in hex (further
     * text on its line is ignored, so a {@code sha256sum} line will do), and returns the file.
     */
    static Path extract(String fileName, byte[] bytes, String recorded, Path base)
            throws IOException {
        String expected = firstWord(recorded).toLowerCase(Locale.ROOT);
        if (!isHexDigest(expected)) {
            throw new IOException("the recorded SHA-256 is not 64 hex digits: " + recorded.trim());
        }
        String actual = Sha256.hex(bytes);
        if (!actual.equals(expected)) {
            throw new IOException(
                    "its SHA-256 " + actual + " differs from the recorded " + expected);
        }
        return writePrivateCopy(fileName, bytes, base);
    }

    /*
     * Plain loops rather than regular expressions, which a first use would have to set up.
     */

    private static String firstWord(String text) {
        String trimmed = text.trim();
        int end = 0;
        while (end < trimmed.length() && !Character.isWhitespace(trimmed.charAt(end))) {
            end++;
        }
        return trimmed.substring(0, end);
    }

    private static boolean isHexDigest(String text) {
        if (text.length() != 64) {
            return false;
        }
        for (int i = 0; i < text.length(); i++) {
            char c = text.charAt(i);
            if (!(c >= '0' && c <= '9' || c >= 'a' && c <= 'f')) {
                return false;
            }
        }
        return true;
    }

    /**
     * Writes {@code bytes} into {@code fileName} inside a new directory under {@code base} and
     * returns the file, so that the JVM loads exactly these bytes.
     *
     * <p>{@code System.load} opens the file again by its path, so no other user may be able to
     * change what that path names between the check and the load. Where the file system knows
     * POSIX permissions: {@code base} and every directory above it must belong to root or to this
     * user and, when group or others may write one, it must be sticky, so that nobody else can
     * rename the new directory away and put another in its place (see {@link #unsafeDirectory});
     * the new directory gets a random name and mode {@code 0700}, and its owner and mode are
     * checked once it exists (a file system that ignores them is refused). The bytes are read
     * back through the descriptor that wrote them and compared. JVMs extracting at the same time
     * each have their own directory. When anything fails, what was made is removed before the
     * exception is thrown.
     */
    static Path writePrivateCopy(String fileName, byte[] bytes, Path base) throws IOException {
        // Without POSIX permissions (Windows), the user's own temporary directory protects it.
        boolean posix = FileSystems.getDefault().supportedFileAttributeViews().contains("unix");
        Path dir;
        int owner = -1;
        if (posix) {
            Path real = base.toRealPath();
            owner = Owner.uid(real);
            String unsafe = unsafeDirectory(real, owner);
            if (unsafe != null) {
                throw new IOException(
                        "refused to extract into "
                                + real
                                + ": "
                                + unsafe
                                + ", so another user could swap the copy before it loads; set -D"
                                + TMPDIR_PROPERTY
                                + " to a directory that only this user or root may change");
            }
            dir = createDirectory(real, true);
        } else {
            dir = createDirectory(base, false);
        }
        Path file = dir.resolve(fileName);
        try {
            if (posix) {
                Map<String, Object> made = Files.readAttributes(dir, "unix:mode,uid", NO_LINKS);
                int mode = (Integer) made.get("mode") & 07777;
                int uid = (Integer) made.get("uid");
                if (mode != 0700 || uid != owner) {
                    throw new IOException(
                            "refused "
                                    + dir
                                    + ": created with mode 0700 for uid "
                                    + owner
                                    + ", it has mode 0"
                                    + Integer.toOctalString(mode)
                                    + " and uid "
                                    + uid);
                }
            }
            // Not a FileChannel, whose first use loads two more native libraries of the JDK:
            // the file is new in a directory that only this user can enter.
            if (Files.exists(file, NO_LINKS)) {
                throw new FileAlreadyExistsException(file.toString());
            }
            try (RandomAccessFile out = new RandomAccessFile(file.toFile(), "rw")) {
                if (posix) {
                    Files.setPosixFilePermissions(file, OWNER_ONLY);
                }
                try {
                    out.write(bytes);
                } catch (IOException e) {
                    // A full disk says "No space left on device" and nothing of where.
                    throw new IOException("writing " + file + ": " + e.getMessage(), e);
                }
                byte[] back = new byte[bytes.length + 1];
                out.seek(0);
                int read = 0;
                while (read < back.length) {
                    int n = out.read(back, read, back.length - read);
                    if (n <= 0) {
                        break;
                    }
                    read += n;
                }
                if (read != bytes.length
                        || !Arrays.equals(back, 0, bytes.length, bytes, 0, bytes.length)) {
                    throw new IOException(
                            "the copy written to " + file + " reads back other bytes");
                }
            }
            return file;
        } catch (IOException | RuntimeException e) {
            removeNow(file);
            throw e;
        }
    }

    private static final LinkOption[] NO_LINKS = {LinkOption.NOFOLLOW_LINKS};

    /**
     * Creates {@code tavin-<random digits>} under {@code base}, trying other names while one
     * exists. Not {@code Files.createTempDirectory}, whose SecureRandom sets up the security
     * providers: the name need not be secret, since nobody else can rename or replace the
     * directory in a base that passed {@link #unsafeDirectory}, and a name taken (by another JVM,
     * or planted) only moves the loader to the next.
     */
    private static Path createDirectory(Path base, boolean posix) throws IOException {
        for (int attempt = 0; ; attempt++) {
            String name = "tavin-" + Long.toUnsignedString(ThreadLocalRandom.current().nextLong());
            Path dir = base.resolve(name);
            try {
                return posix
                        ? Files.createDirectory(dir, ownerOnly())
                        : Files.createDirectory(dir);
            } catch (FileAlreadyExistsException e) {
                if (attempt == 100) {
                    throw e;
                }
            }
        }
    }

    /**
     * Why another user could replace {@code dir} (a real path) or a directory above it, or null
     * when none can: each must belong to root or to this user, and one that group or others may
     * write must be sticky, as {@code /tmp} is, so that only an entry's owner can rename it.
     */
    static String unsafeDirectory(Path dir, int owner) throws IOException {
        for (Path at = dir; at != null; at = at.getParent()) {
            Map<String, Object> attributes = Files.readAttributes(at, "unix:mode,uid", NO_LINKS);
            int mode = (Integer) attributes.get("mode");
            int uid = (Integer) attributes.get("uid");
            if ((mode & 0022) != 0 && (mode & 01000) == 0) {
                return "group or others may write "
                        + at
                        + " (0"
                        + Integer.toOctalString(mode & 07777)
                        + ") and it is not sticky";
            }
            if (uid != 0 && uid != owner) {
                return at + " belongs to another user (uid " + uid + ")";
            }
        }
        return null;
    }

    /** The user id this process creates files as (its file-system uid, normally the effective). */
    private static final class Owner {
        private static final int UNKNOWN = -1;
        private static final int FROM_PROC = fromProc();

        /*
         * Never throws from the class initialiser, where anything thrown would break every later
         * use of the loader for the JVM's life. /proc/self/status needs a descriptor, which a full
         * table has none of, and /proc may be missing.
         */
        private static int fromProc() {
            try {
                String status =
                        new String(
                                Files.readAllBytes(Paths.get("/proc/self/status")),
                                StandardCharsets.ISO_8859_1);
                int at = status.indexOf("\nUid:");
                if (at >= 0) {
                    // Real, effective, saved and file-system uid, separated by tabs.
                    String[] uids =
                            status.substring(at + 5, status.indexOf('\n', at + 1)).split("\t");
                    return Integer.parseInt(uids[uids.length - 1].trim());
                }
            } catch (IOException | RuntimeException e) {
                // Asked again of a directory, at each extraction.
            }
            return UNKNOWN;
        }

        /**
         * The user id, from /proc or else from the owner of a directory made for the purpose in
         * {@code base} (a real path), where the extraction is about to make its own. A directory
         * needs no descriptor, and its name comes from ThreadLocalRandom, not from the SecureRandom
         * of Files.createTempFile, whose security providers read files of their own at their first
         * use. Its owner is taken only where nobody else can rename it and put one of theirs in
         * its place: in a sticky directory, as {@code /tmp} is, or one that only root may change.
         */
        static int uid(Path base) throws IOException {
            if (FROM_PROC != UNKNOWN) {
                return FROM_PROC;
            }
            Map<String, Object> attributes = Files.readAttributes(base, "unix:mode,uid", NO_LINKS);
            int mode = (Integer) attributes.get("mode");
            boolean onlyRoot = (Integer) attributes.get("uid") == 0 && (mode & 0022) == 0;
            if ((mode & 01000) == 0 && !onlyRoot) {
                throw new IOException(
                        "this process's user id cannot be told: no /proc/self/status to read, and "
                                + base
                                + " is not sticky, so a directory made there to look at could be"
                                + " another user's");
            }
            Path probe;
            try {
                probe = createDirectory(base, false);
            } catch (IOException e) {
                throw new IOException(
                        "this process's user id cannot be told: no /proc/self/status to read, and"
                                + " no directory to make in "
                                + base
                                + " to look at ("
                                + e.getMessage()
                                + ")",
                        e);
            }
            try {
                return (Integer) Files.getAttribute(probe, "unix:uid", NO_LINKS);
            } finally {
                Files.deleteIfExists(probe);
            }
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

    private static final Set<PosixFilePermission> OWNER_ONLY =
            PosixFilePermissions.fromString("rwx------");

    private static FileAttribute<?> ownerOnly() {
        return PosixFilePermissions.asFileAttribute(OWNER_ONLY);
    }
}
