// SPDX-License-Identifier: Apache-2.0
package org.orlet.probe;

import java.io.IOException;
import java.io.OutputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.LinkedHashSet;
import java.util.Set;
import org.orlet.jni.NativeLibrary;
import org.orlet.jni.NativeShell;
import org.orlet.jni.ShellManager;

/**
 * Starts a shell through libtavin, feeds it a line and reports, one "key=value" line each, what a
 * loading test checks: the module the library's classes came from, what the library says of the
 * copy it loaded, the child's exit code, and every libtavin file mapped into this JVM. When the
 * library cannot be loaded it reports the error and the class of each suppressed cause instead,
 * and exits with 3.
 */
public final class Probe {
    private Probe() {}

    public static void main(String[] args) throws Exception {
        String module = NativeShell.class.getModule().getName();
        System.out.println("module=" + (module == null ? "unnamed" : module));
        if (!NativeShell.isNative()) {
            // The programs would run through ProcessBuilder: what a loading test checks is why.
            reportAndExit(ShellManager.loadFailure().orElseThrow());
            return;
        }
        NativeLibrary library = ShellManager.nativeLibrary().orElseThrow();
        System.out.println("version=" + library.version());
        System.out.println("source=" + library.source());
        System.out.println("origin=" + library.origin());
        System.out.println("file=" + library.file());
        int code;
        try {
            code = feedAChild();
        } catch (UnsatisfiedLinkError e) {
            reportAndExit(e);
            return;
        }
        System.out.println("exit=" + code);
        printMapped();
    }

    private static void reportAndExit(UnsatisfiedLinkError e) throws IOException {
        System.out.println("error=" + e.getMessage().replace("\n", " | "));
        for (Throwable cause : e.getSuppressed()) {
            System.out.println("suppressed=" + cause.getClass().getName());
        }
        printMapped();
        System.exit(3);
    }

    private static int feedAChild() throws Exception {
        NativeShell child =
                NativeShell.popen("/bin/sh", "-c", "read line; echo \"child read: $line\"; exit 7");
        OutputStream in = child.getOutputStream();
        in.write("fed through tavin\n".getBytes(StandardCharsets.UTF_8));
        in.flush();
        in.close();
        return child.waitFor();
    }

    static void printMapped() throws IOException {
        Set<String> mapped = new LinkedHashSet<>();
        for (String line : Files.readAllLines(Path.of("/proc/self/maps"))) {
            // address perms offset dev inode path, the path possibly followed by " (deleted)"
            String[] fields = line.trim().split("\\s+", 6);
            if (fields.length == 6 && fields[5].contains("libtavin")) {
                mapped.add(fields[5]);
            }
        }
        for (String path : mapped) {
            System.out.println("mapped=" + path);
        }
    }
}
