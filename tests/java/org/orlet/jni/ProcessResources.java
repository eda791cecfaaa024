// SPDX-License-Identifier: Apache-2.0
package org.orlet.jni;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Map;
import java.util.Set;
import java.util.TreeMap;
import java.util.TreeSet;
import java.util.stream.Stream;

/**
 * What this test process holds that a launch or a stream can leave behind: its open descriptors
 * and its children, read from /proc, so that a test compares them before and after.
 */
final class ProcessResources {
    private ProcessResources() {}

    /** This process's open descriptors with what each refers to. */
    static Map<Integer, String> descriptors() throws IOException {
        return descriptors(Path.of("/proc/self/fd"));
    }

    /**
     * This process's descriptors less those the JVM opens and closes on its own while a test runs
     * (its cgroup limits under /sys, files of /proc, the JDK's own files): what is left is what a
     * launch or a stream could leave open.
     */
    static Map<Integer, String> descriptorsBesidesTheJvmsOwn() throws IOException {
        String jdk = Path.of(System.getProperty("java.home")).toRealPath() + "/";
        Map<Integer, String> fds = descriptors();
        fds.values()
                .removeIf(
                        target ->
                                target.startsWith("/sys/")
                                        || target.startsWith("/proc/")
                                        || target.startsWith(jdk));
        return fds;
    }

    /** The open descriptors of another process, a child of this one, with what each refers to. */
    static Map<Integer, String> descriptorsOf(long pid) throws IOException {
        return descriptors(Path.of("/proc", Long.toString(pid), "fd"));
    }

    private static Map<Integer, String> descriptors(Path table) throws IOException {
        Map<Integer, String> fds = new TreeMap<>();
        try (Stream<Path> entries = Files.list(table)) {
            for (Path entry : (Iterable<Path>) entries::iterator) {
                try {
                    int fd = Integer.parseInt(entry.getFileName().toString());
                    fds.put(fd, Files.readSymbolicLink(entry).toString());
                } catch (IOException gone) {
                    // Closed between the listing and the look (the listing's own, for one).
                }
            }
        }
        // The listing's own directory stream shows up at whatever number it got.
        fds.values().removeIf(target -> target.startsWith("/proc/") && target.endsWith("/fd"));
        return fds;
    }

    /**
     * The open pipe descriptors with their pipes, as "fd -> pipe:[inode]": what launching creates,
     * so that a swapped end shows as well as a leaked one. Other descriptors come and go with the
     * JVM's own work (reading its cgroup limits, for one).
     */
    static Set<String> pipes() throws IOException {
        Set<String> open = new TreeSet<>();
        descriptors().forEach((fd, target) -> {
            if (target.startsWith("pipe:")) {
                open.add(fd + " -> " + target);
            }
        });
        return open;
    }

    /**
     * This process's children, running or zombie, from the parent links in /proc: pid to
     * command.
     */
    static Map<Long, String> children() throws IOException {
        String self = Long.toString(ProcessHandle.current().pid());
        Map<Long, String> found = new TreeMap<>();
        try (Stream<Path> entries = Files.list(Path.of("/proc"))) {
            for (Path entry : (Iterable<Path>) entries::iterator) {
                String name = entry.getFileName().toString();
                if (!name.chars().allMatch(Character::isDigit)) {
                    continue;
                }
                String stat;
                try {
                    stat = Files.readString(entry.resolve("stat"));
                } catch (IOException gone) {
                    continue;
                }
                // "pid (comm) state ppid ...": comm may hold blanks and parentheses.
                int close = stat.lastIndexOf(')');
                String[] fields = stat.substring(close + 2).split(" ");
                if (fields.length > 1 && fields[1].equals(self)) {
                    String command = stat.substring(stat.indexOf('(') + 1, close);
                    found.put(Long.parseLong(name), fields[0] + " " + command);
                }
            }
        }
        return found;
    }

    /** The ids of this process's children, running or zombie. */
    static Set<Long> childPids() throws IOException {
        return new TreeSet<>(children().keySet());
    }
}
