/**
 * libtavin's Java classes: {@link org.orlet.jni.NativeShell} starts programs that share the
 * terminal or read a pipe, and {@link org.orlet.jni.ShellManager} holds the native methods. The
 * module carries its native library for each platform it was built for and loads it itself.
 */
module org.orlet.jni {
    exports org.orlet.jni;
}
