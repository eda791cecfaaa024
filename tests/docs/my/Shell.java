// SPDX-License-Identifier: Apache-2.0
package my;

import org.orlet.jni.NativeShell;

/** The README's my.Shell: one program started through the library, and whether it was native. */
public final class Shell {
    public static void main(String[] args) throws Exception {
        int status = NativeShell.exec("/bin/sh", "-c", "exit 3").waitFor();
        System.out.println("native=" + NativeShell.isNative() + " exit=" + status);
    }
}
