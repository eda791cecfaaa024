package org.orlet.jni;

/** A system call of libtavin failed; the message is the system's error text. */
public class NativeShellException extends Exception {
    private static final long serialVersionUID = 1L;

    /** Creates the exception with the system's error text. */
    public NativeShellException(String message) {
        super(message);
    }
}
