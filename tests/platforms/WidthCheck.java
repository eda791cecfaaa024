// SPDX-License-Identifier: Apache-2.0
import org.orlet.jni.ShellManager;

/** Prints the library's reading of the terminal width on standard output. */
public final class WidthCheck {
    public static void main(String[] args) {
        System.out.println("width: " + ShellManager.getScreenWidth());
    }
}
