// SPDX-License-Identifier: Apache-2.0
package org.orlet.jni;

import java.io.IOException;

/**
 * A system call of libtavin failed; the message is the system's error text.
 *
 * <p>An {@link IOException}, so that code which starts, feeds and waits for programs handles one
 * family of failures: the writes and the close of the input pipe throw plain {@code IOException}.
 */
public class NativeShellException extends IOException {
    private static final long serialVersionUID = 2L;

    /**
     * Creates the exception with the system's error text.
     *
     * @param message the system's error text, alone
     */
    public NativeShellException(String message) {
        super(message);
    }
}
