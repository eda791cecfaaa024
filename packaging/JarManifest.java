// SPDX-License-Identifier: Apache-2.0

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Enumeration;
import java.util.zip.ZipEntry;
import java.util.zip.ZipFile;
import java.util.zip.ZipOutputStream;

/**
 * Takes the jar tool's Created-By line (the JDK's version and vendor, down to its patch level) out
 * of a jar's manifest, so that the jar's bytes depend on what it holds and not on which build of
 * the JDK made it. The jar tool adds that line to every manifest it writes and offers no way to
 * leave it out. Every other entry is copied in its place with its own date and fields; only its
 * compressed bytes are made anew, by the same zlib the jar tool used.
 *
 * <p>Run as a source file: {@code java JarManifest.java JAR}.
 */
final class JarManifest {
    private static final String MANIFEST = "META-INF/MANIFEST.MF";

    private JarManifest() {}

    public static void main(String[] args) throws IOException {
        Path jar = Path.of(args[0]);
        Path rewritten = jar.resolveSibling(jar.getFileName() + ".manifest");
        try (ZipFile in = new ZipFile(jar.toFile());
                OutputStream file = Files.newOutputStream(rewritten);
                ZipOutputStream out = new ZipOutputStream(file)) {
            Enumeration<? extends ZipEntry> entries = in.entries();
            while (entries.hasMoreElements()) {
                ZipEntry entry = entries.nextElement();
                byte[] content;
                try (InputStream read = in.getInputStream(entry)) {
                    content = read.readAllBytes();
                }
                ZipEntry copy = new ZipEntry(entry);
                if (entry.getName().equals(MANIFEST)) {
                    content = withoutCreatedBy(content);
                    copy.setSize(content.length);
                    java.util.zip.CRC32 crc = new java.util.zip.CRC32();
                    crc.update(content);
                    copy.setCrc(crc.getValue());
                }
                if (copy.getMethod() == ZipEntry.DEFLATED) {
                    copy.setCompressedSize(-1);
                }
                out.putNextEntry(copy);
                out.write(content);
                out.closeEntry();
            }
        }
        Files.move(rewritten, jar, java.nio.file.StandardCopyOption.REPLACE_EXISTING);
    }

    /* The manifest's lines less Created-By, with its continuation lines if it was folded. */
    private static byte[] withoutCreatedBy(byte[] manifest) {
        String text = new String(manifest, StandardCharsets.UTF_8);
        ByteArrayOutputStream kept = new ByteArrayOutputStream();
        boolean dropping = false;
        for (String line : text.split("(?<=\r\n|\n)")) {
            if (line.startsWith(" ")) {
                if (!dropping) {
                    kept.writeBytes(line.getBytes(StandardCharsets.UTF_8));
                }
                continue;
            }
            dropping = line.regionMatches(true, 0, "Created-By:", 0, "Created-By:".length());
            if (!dropping) {
                kept.writeBytes(line.getBytes(StandardCharsets.UTF_8));
            }
        }
        return kept.toByteArray();
    }
}
