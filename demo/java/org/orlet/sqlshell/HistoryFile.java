// SPDX-License-Identifier: Apache-2.0
package org.orlet.sqlshell;

import java.io.IOException;
import java.nio.file.FileAlreadyExistsException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;

/**
 * Where the statements typed are kept between sessions, as psql keeps {@code ~/.psql_history}:
 * {@code $TAVIN_HISTORY}, else {@code ~/.tavin_history}, readable by its owner only (statements
 * may hold passwords), the last 500 of them (psql's {@code HISTSIZE}).
 */
final class HistoryFile {
    static final int SIZE = 500;

    private HistoryFile() {}

    static Path path() {
        String own = System.getenv("TAVIN_HISTORY");
        if (own != null && !own.isEmpty()) {
            return Path.of(own);
        }
        return Path.of(System.getProperty("user.home"), ".tavin_history");
    }

    /** Makes the file, mode 0600, unless it is there; an existing one is made private too. */
    static void create(Path file) throws IOException {
        try {
            Files.createFile(file,
                    PosixFilePermissions.asFileAttribute(
                            PosixFilePermissions.fromString("rw-------")));
        } catch (FileAlreadyExistsException exists) {
            restrict(file);
        }
    }

    static void restrict(Path file) throws IOException {
        if (Files.exists(file)) {
            Files.setPosixFilePermissions(file, PosixFilePermissions.fromString("rw-------"));
        }
    }
}
