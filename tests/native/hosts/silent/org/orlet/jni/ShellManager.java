// SPDX-License-Identifier: Apache-2.0
package org.orlet.jni;

/** Test host: a ShellManager without log methods, so that every lookup of one fails. */
public final class ShellManager {
    private ShellManager() {}

    /** Nothing can be recorded here. */
    public static String[] take() {
        return new String[0];
    }
}
