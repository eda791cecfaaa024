// SPDX-License-Identifier: Apache-2.0

/** One ProcessBuilder.start of /bin/true sharing this JVM's streams, then its waitFor. */
public final class FirstProcessBuilder {
    private FirstProcessBuilder() {}

    public static void main(String[] args) throws Exception {
        int code = new ProcessBuilder("/bin/true").inheritIO().start().waitFor();
        if (code != 0) {
            throw new IllegalStateException("/bin/true exited with " + code);
        }
    }
}
