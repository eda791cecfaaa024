// SPDX-License-Identifier: Apache-2.0
package org.orlet.probe;

import java.net.URL;
import java.net.URLClassLoader;
import java.nio.file.Path;
import java.util.Optional;

/**
 * Loads libtavin's classes from the jar given twice, each time in a class loader of its own, as an
 * application server or a plug-in host would, and has each start a child: reports, one
 * "key=value" line each, whether each loader's NativeShell is native, its child's exit code and
 * the copy of the library its ShellManager names, then every libtavin file mapped into this JVM.
 * It reaches the classes by reflection alone, so that none of them is loaded by this program's own
 * class loader.
 */
public final class TwoLoaders {
    private TwoLoaders() {}

    public static void main(String[] args) throws Exception {
        URL jar = Path.of(args[0]).toUri().toURL();
        for (int i = 1; i <= 2; i++) {
            URLClassLoader loader =
                    new URLClassLoader(
                            "loader" + i, new URL[] {jar}, ClassLoader.getPlatformClassLoader());
            Class<?> shell = Class.forName("org.orlet.jni.NativeShell", true, loader);
            Class<?> manager = Class.forName("org.orlet.jni.ShellManager", true, loader);
            boolean isNative = (Boolean) shell.getMethod("isNative").invoke(null);
            System.out.println("native" + i + "=" + isNative);
            if (!isNative) {
                Optional<?> failure = (Optional<?>) manager.getMethod("loadFailure").invoke(null);
                String why = ((Throwable) failure.orElseThrow()).getMessage();
                System.out.println("error" + i + "=" + why.replace("\n", " | "));
            }
            Object child =
                    shell.getMethod("exec", String[].class)
                            .invoke(null, (Object) new String[] {"/bin/sh", "-c", "exit 7"});
            System.out.println("exit" + i + "=" + shell.getMethod("waitFor").invoke(child));
            Optional<?> library = (Optional<?>) manager.getMethod("nativeLibrary").invoke(null);
            if (library.isPresent()) {
                Object copy = library.get();
                System.out.println(
                        "copy" + i + "=" + copy.getClass().getMethod("isCopy").invoke(copy));
                System.out.println(
                        "file" + i + "=" + copy.getClass().getMethod("file").invoke(copy));
            }
        }
        Probe.printMapped();
    }
}
