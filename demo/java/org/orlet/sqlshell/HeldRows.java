// SPDX-License-Identifier: Apache-2.0
package org.orlet.sqlshell;

import java.io.BufferedInputStream;
import java.io.BufferedOutputStream;
import java.io.Closeable;
import java.io.DataInputStream;
import java.io.DataOutputStream;
import java.io.IOException;
import java.nio.channels.Channels;
import java.nio.channels.FileChannel;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardOpenOption;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.ArrayList;
import java.util.List;

/**
 * The rows of a result held until its columns are measured: in the heap up to a budget, then in
 * a temporary file, so that a result of millions of rows can be aligned by its widest value
 * without holding it all in memory. The file is unlinked as soon as it is open: nothing is left
 * behind however the shell ends.
 */
final class HeldRows implements Closeable {
    /** The chars held in the heap before the rows go to a file. */
    static final long MEMORY_BUDGET = 8L << 20;

    private final long budget;
    private final List<String[]> inMemory = new ArrayList<>();
    private long heldChars;
    private FileChannel file;
    private DataOutputStream toFile;
    private long count;

    HeldRows(long budget) {
        this.budget = budget;
    }

    long size() {
        return count;
    }

    /** Whether the rows went to a file. */
    boolean spilled() {
        return file != null;
    }

    void add(String[] row) throws IOException {
        count++;
        if (file == null) {
            inMemory.add(row);
            for (String value : row) {
                heldChars += value.length() + 16;
            }
            if (heldChars > budget) {
                spill();
            }
            return;
        }
        write(row);
    }

    private void spill() throws IOException {
        Path path = Files.createTempFile("tavin-rows-", ".tmp",
                PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString("rw-------")));
        try {
            file = FileChannel.open(path, StandardOpenOption.READ, StandardOpenOption.WRITE);
        } finally {
            Files.delete(path);
        }
        toFile = new DataOutputStream(
                new BufferedOutputStream(Channels.newOutputStream(file), 1 << 16));
        for (String[] row : inMemory) {
            write(row);
        }
        inMemory.clear();
    }

    private void write(String[] row) throws IOException {
        for (String value : row) {
            byte[] bytes = value.getBytes(StandardCharsets.UTF_8);
            toFile.writeInt(bytes.length);
            toFile.write(bytes);
        }
    }

    /** Reads the rows back in their order; call once, after the last {@link #add}. */
    interface Visitor {
        void row(String[] values) throws IOException;
    }

    void forEach(int columns, Visitor visitor) throws IOException {
        if (file == null) {
            for (String[] row : inMemory) {
                visitor.row(row);
            }
            inMemory.clear();
            return;
        }
        toFile.flush();
        file.position(0);
        DataInputStream in = new DataInputStream(
                new BufferedInputStream(Channels.newInputStream(file), 1 << 16));
        byte[] buffer = new byte[256];
        for (long r = 0; r < count; r++) {
            String[] row = new String[columns];
            for (int i = 0; i < columns; i++) {
                int length = in.readInt();
                if (length > buffer.length) {
                    buffer = new byte[Math.max(length, buffer.length * 2)];
                }
                in.readFully(buffer, 0, length);
                row[i] = new String(buffer, 0, length, StandardCharsets.UTF_8);
            }
            visitor.row(row);
        }
    }

    @Override
    public void close() throws IOException {
        inMemory.clear();
        if (file != null) {
            file.close();
        }
    }
}
