// SPDX-License-Identifier: Apache-2.0
package org.orlet.jni;

/**
 * SHA-256 (FIPS 180-4) of a byte array, for the loader's check of the bundled copy. The JDK's
 * {@code MessageDigest} would do the same, but its first use sets up the security providers, which
 * costs a command-line program more than everything else the first launch does; this is the
 * function alone, and the tests hold it to the standard's vectors and to the JDK's answers.
 */
final class Sha256 {
    private Sha256() {}

    private static final int[] K = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
        0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
        0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
        0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
        0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
        0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
        0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
        0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
        0xc67178f2
    };

    /** The digest of {@code data} in lower-case hex, as {@code sha256sum} prints it. */
    static String hex(byte[] data) {
        int[] h = {
            0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
            0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19
        };
        // The message, a 1 bit, zeros, and its length in bits as 64 bits: whole 64-byte blocks.
        int blocks = (data.length + 8) / 64 + 1;
        byte[] tail = new byte[blocks * 64 - (data.length / 64) * 64];
        int rest = data.length % 64;
        System.arraycopy(data, data.length - rest, tail, 0, rest);
        tail[rest] = (byte) 0x80;
        long bits = (long) data.length * 8;
        for (int i = 0; i < 8; i++) {
            tail[tail.length - 1 - i] = (byte) (bits >>> (8 * i));
        }
        int[] w = new int[64];
        int whole = data.length / 64;
        for (int block = 0; block < blocks; block++) {
            byte[] from = block < whole ? data : tail;
            int at = block < whole ? block * 64 : (block - whole) * 64;
            compress(h, w, from, at);
        }
        StringBuilder out = new StringBuilder(64);
        for (int word : h) {
            String digits = Integer.toHexString(word);
            for (int i = digits.length(); i < 8; i++) {
                out.append('0');
            }
            out.append(digits);
        }
        return out.toString();
    }

    private static void compress(int[] h, int[] w, byte[] data, int at) {
        for (int i = 0; i < 16; i++) {
            int j = at + 4 * i;
            w[i] =
                    (data[j] & 0xff) << 24
                            | (data[j + 1] & 0xff) << 16
                            | (data[j + 2] & 0xff) << 8
                            | (data[j + 3] & 0xff);
        }
        for (int i = 16; i < 64; i++) {
            int s0 = Integer.rotateRight(w[i - 15], 7) ^ Integer.rotateRight(w[i - 15], 18)
                    ^ (w[i - 15] >>> 3);
            int s1 = Integer.rotateRight(w[i - 2], 17) ^ Integer.rotateRight(w[i - 2], 19)
                    ^ (w[i - 2] >>> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        int a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
        for (int i = 0; i < 64; i++) {
            int s1 = Integer.rotateRight(e, 6) ^ Integer.rotateRight(e, 11)
                    ^ Integer.rotateRight(e, 25);
            int t1 = k + s1 + ((e & f) ^ (~e & g)) + K[i] + w[i];
            int s0 = Integer.rotateRight(a, 2) ^ Integer.rotateRight(a, 13)
                    ^ Integer.rotateRight(a, 22);
            int t2 = s0 + ((a & b) ^ (a & c) ^ (b & c));
            k = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
        h[5] += f;
        h[6] += g;
        h[7] += k;
    }
}
