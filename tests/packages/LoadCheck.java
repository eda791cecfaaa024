// SPDX-License-Identifier: Apache-2.0
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import org.orlet.jni.NativeShell;
import org.orlet.jni.ShellManager;

/**
 * Started with the unpacked libtavin-java jar on its class path and the unpacked jni directory as
 * java.library.path: uses the library once, then prints where ShellManager came from and which
 * libtavin file the process has mapped, for the script to compare with the unpacked root.
 */
public final class LoadCheck {
    public static void main(String[] args) throws Exception {
        NativeShell shell = ShellManager.popen(new String[] {"/bin/sh", "-c", "read n; exit $n"});
        byte[] number = "7\n".getBytes(StandardCharsets.US_ASCII);
        ShellManager.writeBytes(shell.fd(), number, 0, number.length);
        ShellManager.close(shell.fd());
        System.out.println("exit code: " + ShellManager.waitPid(shell.pid()));
        System.out.println(
                "classes: "
                        + Path.of(ShellManager.class.getProtectionDomain().getCodeSource()
                                .getLocation().toURI()));
        for (String line : Files.readAllLines(Path.of("/proc/self/maps"))) {
            int path = line.indexOf('/');
            if (path >= 0 && line.contains("libtavin")) {
                System.out.println("mapped: " + line.substring(path));
                break;
            }
        }
    }
}
