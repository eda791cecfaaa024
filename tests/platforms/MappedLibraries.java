// SPDX-License-Identifier: Apache-2.0
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.TreeSet;
import org.orlet.jni.ShellManager;

/**
 * Loads the library as a shell would and prints each C library and libtavin file this JVM has
 * mapped, one a line, as /proc/self/maps names them.
 */
public final class MappedLibraries {
    public static void main(String[] args) throws IOException {
        ShellManager.getScreenWidth();
        TreeSet<String> files = new TreeSet<>();
        for (String line : Files.readAllLines(Paths.get("/proc/self/maps"))) {
            int path = line.indexOf('/');
            if (path >= 0 && line.matches(".*/(libc[-.][^/]*|libtavin[^/]*)$")) {
                files.add(line.substring(path));
            }
        }
        files.forEach(System.out::println);
    }
}
