// SPDX-License-Identifier: Apache-2.0
package org.orlet.mavenuser;

import java.io.OutputStream;
import java.nio.charset.StandardCharsets;
import org.orlet.jni.NativeShell;

/**
 * Feeds a number to a child through libtavin and prints the child's exit code, and the module that
 * the library's classes came from with its version.
 */
public final class Main {
    private Main() {}

    public static void main(String[] args) throws Exception {
        NativeShell child = NativeShell.popen("/bin/sh", "-c", "read n; exit $n");
        try (OutputStream in = child.getOutputStream()) {
            in.write("7\n".getBytes(StandardCharsets.US_ASCII));
        }
        System.out.println("exit=" + child.waitFor());
        Module module = NativeShell.class.getModule();
        System.out.println(
                "module="
                        + module.getName()
                        + "@"
                        + module.getDescriptor().version().map(Object::toString).orElse("none"));
    }
}
