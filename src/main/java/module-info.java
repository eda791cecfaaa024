// SPDX-License-Identifier: Apache-2.0
/**
 * libtavin's Java classes: {@link org.orlet.jni.NativeShell} starts programs that share the
 * terminal or read a pipe, {@link org.orlet.jni.NativeTerminal} reads and sets the terminal's modes
 * and size, and {@link org.orlet.jni.ShellManager} holds the native methods.
 *
 * <h2>What the JVM needs</h2>
 *
 * Java 11 or later on one of the Linux platforms this jar carries a copy for (x86_64, aarch64,
 * ppc64le, s390x, riscv64, armhf and x86 where the build had their cross compilers), with glibc
 * 2.17 or later (riscv64: 2.27). The
 * library is loaded with {@code System.load}, a restricted method: JDK 24 and later warn unless
 * native access is enabled for the code that loads it, {@code --enable-native-access=org.orlet.jni}
 * when this jar is on the module path, {@code --enable-native-access=ALL-UNNAMED} when it is on
 * the class path (or {@code Enable-Native-Access: ALL-UNNAMED} in an executable jar's manifest).
 *
 * <h2 id="loading">How the native library is found</h2>
 *
 * The first use of {@link org.orlet.jni.ShellManager} (and so of {@link
 * org.orlet.jni.NativeShell}) loads the library, from one of these places:
 *
 * <ol>
 *   <li>The file named by the system property {@code org.orlet.jni.library}, when it is set. It
 *       must be an absolute path to a library that loads; anything else is an error that names
 *       it, and nothing else is tried.
 *   <li>The copy this jar carries for the platform, under {@code
 *       org/orlet/jni/native/<os>-<arch>/}: checked against the SHA-256 recorded beside it when
 *       the jar was built, extracted into a new directory that only this user may enter, under
 *       {@code java.io.tmpdir} or the system property {@code org.orlet.jni.tmpdir}, read back,
 *       loaded and removed at once. Since the JVM loads the file by its path, no other user may
 *       be able to rename anything on that path: that directory and every one above it must
 *       belong to root or to this user, and one that group or others may write must be sticky,
 *       as {@code /tmp} is; any other is refused with a message that names it. When the jar
 *       carries a copy for the platform, nothing else is tried: an installed copy of another
 *       build never takes its place.
 *   <li>Only when the jar carries no copy for the platform (the jar of Debian's {@code
 *       libtavin-java}, whose library comes in a package of its own, or a platform the jar was
 *       not built for): the first {@code libtavin.so} in the directories of {@code
 *       java.library.path}, in order, loaded by its absolute path. An empty or relative entry,
 *       which would stand for the working directory, and a directory or file that its group or
 *       others may write are passed over, since another user could plant a library there.
 * </ol>
 *
 * The library that loads must be of this jar's version: it is asked before any other call, and
 * another version is refused with a message that names both. When nothing loads, the {@link
 * java.lang.UnsatisfiedLinkError} names the platform and every place tried with its reason, and
 * carries each underlying failure as a suppressed exception; when the extracted copy cannot be
 * mapped (a temporary directory mounted {@code noexec}), it suggests {@code
 * -Dorg.orlet.jni.tmpdir}. That failure is logged once, at debug level, to the {@code
 * System.Logger} named {@code org.orlet.jni} ({@code FINE} in java.util.logging); a load that
 * succeeds logs nothing, so that a program that does not log never starts a logging system for
 * it. {@link org.orlet.jni.ShellManager#nativeLibrary()} tells which copy was loaded: its
 * version, where it came from and the file the JVM loaded.
 *
 * <p>The JVM binds a library file to the first class loader that loads it, so each class loader
 * that loads these classes (an application server's, a plug-in host's) gets a copy of its own:
 * the jar's copy is extracted for each, and a file named by the property or found on {@code
 * java.library.path} that another class loader holds already is copied, as the jar's copy is
 * extracted, for the next.
 */
module org.orlet.jni {
    exports org.orlet.jni;
}
