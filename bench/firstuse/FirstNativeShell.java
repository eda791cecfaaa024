// SPDX-License-Identifier: Apache-2.0
import org.orlet.jni.NativeShell;

/**
 * One NativeShell.exec of /bin/true, which shares this JVM's streams, then its waitFor: the
 * library loads on this first use. Fails when the native part did not load, since the figure
 * would then be ProcessBuilder's.
 */
public final class FirstNativeShell {
    private FirstNativeShell() {}

    public static void main(String[] args) throws Exception {
        if (!NativeShell.isNative()) {
            throw new IllegalStateException("the native part is not loaded");
        }
        int code = NativeShell.exec("/bin/true").waitFor();
        if (code != 0) {
            throw new IllegalStateException("/bin/true exited with " + code);
        }
    }
}
