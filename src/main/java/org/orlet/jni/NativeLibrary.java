// SPDX-License-Identifier: Apache-2.0
package org.orlet.jni;

import java.net.URI;
import java.nio.file.Path;

/**
 * The copy of the native library that this class loader's {@link ShellManager} loaded, as {@link
 * ShellManager#nativeLibrary()} gives it: its version, where it came from, and the file the JVM
 * loaded. Each class loader that loads these classes has a copy of its own, since the JVM binds a
 * library file to one class loader.
 */
public final class NativeLibrary {
    /** Where a copy came from, in the order in which the loader tries the places. */
    public enum Source {
        /** The file named by the system property {@code org.orlet.jni.library}. */
        PROPERTY,
        /** The jar's own copy for the platform. */
        JAR,
        /** A directory of {@code java.library.path}: an installed copy. */
        LIBRARY_PATH
    }

    private final String version;
    private final Source source;
    private final URI origin;
    private final Path file;

    NativeLibrary(String version, Source source, URI origin, Path file) {
        this.version = version;
        this.source = source;
        this.origin = origin;
        this.file = file;
    }

    /**
     * The version that the loaded library reports.
     *
     * @return the version, which is that of these classes: the loader refuses any other
     */
    public String version() {
        return version;
    }

    /**
     * Where the copy came from.
     *
     * @return the place in the loader's order
     */
    public Source source() {
        return source;
    }

    /**
     * The library as it was found.
     *
     * @return the jar's entry ({@code jar:file:...!/org/orlet/jni/native/...}), or the file named
     *     by the property or found on {@code java.library.path}
     */
    public URI origin() {
        return origin;
    }

    /**
     * The file the JVM loaded: the origin itself, or a private copy of it (always for the jar's
     * copy, and for the other places when another class loader of this JVM had loaded the origin
     * already). A private copy is removed once loaded where the system allows it (Linux), so the
     * path may no longer exist.
     *
     * @return the path given to {@code System.load}
     */
    public Path file() {
        return file;
    }

    /**
     * Whether the JVM loaded a private copy rather than the origin itself.
     *
     * @return true for the jar's copy, and for a copy made for a second class loader
     */
    public boolean isCopy() {
        return !origin.equals(file.toUri());
    }

    @Override
    public String toString() {
        return "libtavin "
                + version
                + " from "
                + origin
                + (isCopy() ? ", loaded as the copy " + file : "");
    }
}
