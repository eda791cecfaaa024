// SPDX-License-Identifier: Apache-2.0

/** A JVM that starts and ends: what the two others cost over it is their first launch. */
public final class EmptyMain {
    private EmptyMain() {}

    public static void main(String[] args) {}
}
