/*
 * The ShellManager native methods other than init. Each converts its Java
 * arguments, calls one primitive and converts the result back; every borrowed
 * string and local reference is given back before it returns.
 */
#include <cstdio>
#include <cstdlib>

#include "tavin.h"

namespace {

/* The check lines of one launch method, fixed texts of its assertion messages. */
struct launch_lines {
    int nargs;
    int args;
    int jstr_first;
    int arg;
    int jstr_second;
    int shell_class;
    int constructor;
    int shell;
};
constexpr launch_lines popen_lines = {62, 65, 70, 73, 88, 101, 104, 108};
constexpr launch_lines exec_lines = {141, 144, 149, 152, 167, 180, 183, 186};

constexpr const char *jni_file = "tavin_jni";
/* Not one of the launch sequence's sites: the refusal of a bad Java argument. */
constexpr int refusal_line = 230;

/* Java calls that break a documented precondition get Java's own exceptions. */
void throw_new(JNIEnv *env, const char *clazz, const char *message) {
    const jclass exception_class = env->FindClass(clazz);
    if (exception_class == nullptr) {
        tavin_assert_jni_fail(env, "exception_class != NULL", jni_file, refusal_line);
    }
    env->ThrowNew(exception_class, message);
}

/*
 * The launch sequence shared by exec and popen: piped selects popen.
 * The argument vector points straight at the JVM's modified UTF-8 data: no
 * string is copied or re-encoded for the locale.
 */
jobject launch(JNIEnv *env, jobjectArray cmdArgs, bool piped, const launch_lines &line) {
    if (cmdArgs == nullptr) {
        throw_new(env, "java/lang/NullPointerException", "cmdArgs");
        return nullptr;
    }
    const jint nargs = env->GetArrayLength(cmdArgs);
    if (!(nargs > 0)) {
        tavin_assert_jni_fail(env, "nargs > 0", jni_file, line.nargs);
    }
    char **args = static_cast<char **>(malloc((static_cast<size_t>(nargs) + 1) * sizeof(char *)));
    if (args == nullptr) {
        tavin_assert_fail("args != NULL", jni_file, line.args);
    }

    /* One element reference alive at a time, however long the command. */
    for (jint i = 0; i < nargs; ++i) {
        const auto jstr = static_cast<jstring>(env->GetObjectArrayElement(cmdArgs, i));
        if (jstr == nullptr) {
            tavin_assert_jni_fail(env, "jstr != NULL", jni_file, line.jstr_first);
        }
        args[i] = const_cast<char *>(env->GetStringUTFChars(jstr, nullptr));
        if (args[i] == nullptr) {
            tavin_assert_jni_fail(env, "args[i] != NULL", jni_file, line.arg);
        }
        env->DeleteLocalRef(jstr);
    }
    args[nargs] = nullptr;

    jlong pid = 0;
    jlong fd = -1;
    const int rc = piped ? tavin_popen(env, args, &pid, &fd) : tavin_exec(env, args, &pid);

    /* Fetching elements is not allowed with an exception pending: set it aside. */
    const jthrowable failure = rc != 0 ? env->ExceptionOccurred() : nullptr;
    if (failure != nullptr) {
        env->ExceptionClear();
    }
    for (jint i = 0; i < nargs; ++i) {
        const auto jstr = static_cast<jstring>(env->GetObjectArrayElement(cmdArgs, i));
        if (jstr == nullptr) {
            tavin_assert_jni_fail(env, "jstr != NULL", jni_file, line.jstr_second);
        }
        env->ReleaseStringUTFChars(jstr, args[i]);
        env->DeleteLocalRef(jstr);
    }
    free(args);
    if (rc != 0) {
        if (failure != nullptr) {
            env->Throw(failure);
        }
        return nullptr;
    }

    const jclass shell_class = env->FindClass("org/orlet/jni/NativeShell");
    if (shell_class == nullptr) {
        tavin_assert_jni_fail(env, "shell_class != NULL", jni_file, line.shell_class);
    }
    const jmethodID constructor = env->GetMethodID(shell_class, "<init>", piped ? "(JJ)V" : "(J)V");
    if (constructor == nullptr) {
        tavin_assert_jni_fail(env, "constructor != NULL", jni_file, line.constructor);
    }
    const jobject shell =
        piped ? env->NewObject(shell_class, constructor, pid, fd) : env->NewObject(shell_class, constructor, pid);
    if (shell == nullptr) {
        tavin_assert_jni_fail(env, "shell != NULL", jni_file, line.shell);
    }
    return shell;
}

/*
 * Bytes copied per round trip from the Java array. A slice of up to
 * stack_chunk bytes goes through the stack. A larger one goes through one
 * heap buffer of up to heap_chunk bytes, the default capacity of a pipe:
 * each write then fills the pipe at once and wakes the reader once, where
 * stack-sized writes would wake it eight times (a 64 KiB writeBytes ran at
 * about 0.7 of the JDK's own stream with 8 KiB writes, at parity with
 * 64 KiB ones). When that buffer cannot be had, the stack one serves: a
 * short heap is no reason to fail a write.
 */
constexpr jint stack_chunk = 8192;
constexpr jint heap_chunk = 65536;

} // namespace

extern "C" JNIEXPORT jobject JNICALL Java_org_orlet_jni_ShellManager_popen(JNIEnv *env, jclass /*jcls*/,
                                                                           jobjectArray cmdArgs) {
    return launch(env, cmdArgs, true, popen_lines);
}

extern "C" JNIEXPORT jobject JNICALL Java_org_orlet_jni_ShellManager_exec(JNIEnv *env, jclass /*jcls*/,
                                                                          jobjectArray cmdArgs) {
    return launch(env, cmdArgs, false, exec_lines);
}

extern "C" JNIEXPORT void JNICALL Java_org_orlet_jni_ShellManager_close(JNIEnv *env, jclass /*jcls*/, jlong jfd) {
    tavin_close(env, jfd);
}

extern "C" JNIEXPORT jint JNICALL Java_org_orlet_jni_ShellManager_waitPid(JNIEnv *env, jclass /*jcls*/, jlong pid) {
    return tavin_wait(env, pid);
}

extern "C" JNIEXPORT void JNICALL Java_org_orlet_jni_ShellManager_writeByte(JNIEnv *env, jclass /*jcls*/, jlong jfd,
                                                                            jint byte) {
    const auto one = static_cast<unsigned char>(static_cast<unsigned int>(byte) & 0xFFU);
    tavin_write(env, jfd, &one, 1);
}

/*
 * Copies only the slice, a chunk at a time, and never writes back: taking
 * the whole array's elements would cost the array's length on every call,
 * and releasing a JVM copy would overwrite what another thread changed in
 * the array meanwhile.
 */
extern "C" JNIEXPORT void JNICALL Java_org_orlet_jni_ShellManager_writeBytes(JNIEnv *env, jclass /*jcls*/, jlong jfd,
                                                                             jbyteArray bytes, jint offset, jint len) {
    if (bytes == nullptr) {
        throw_new(env, "java/lang/NullPointerException", "bytes");
        return;
    }
    if (len <= 0) {
        return;
    }
    const jint length = env->GetArrayLength(bytes);
    if (offset < 0 || static_cast<jlong>(offset) + len > length) {
        /* Refused before anything is read: the bytes outside are the JVM's own. */
        char message[96];
        snprintf(message, sizeof message, "Range [%d, %d + %d) out of bounds for length %d", offset, offset, len,
                 length);
        throw_new(env, "java/lang/ArrayIndexOutOfBoundsException", message);
        return;
    }
    jbyte stack_buf[stack_chunk];
    const jint wanted = len < heap_chunk ? len : heap_chunk;
    jbyte *const heap_buf = len > stack_chunk ? static_cast<jbyte *>(malloc(static_cast<size_t>(wanted))) : nullptr;
    jbyte *const buf = heap_buf != nullptr ? heap_buf : stack_buf;
    const jint chunk = heap_buf != nullptr ? wanted : stack_chunk;
    for (jint done = 0; done < len;) {
        const jint n = len - done < chunk ? len - done : chunk;
        env->GetByteArrayRegion(bytes, offset + done, n, buf);
        if (env->ExceptionCheck()) {
            break; /* buf holds nothing of the array's: never send it */
        }
        tavin_write(env, jfd, buf, n);
        if (env->ExceptionCheck()) {
            break;
        }
        done += n;
    }
    free(heap_buf);
}

extern "C" JNIEXPORT jint JNICALL Java_org_orlet_jni_ShellManager_getScreenWidth(JNIEnv *env, jclass /*jcls*/) {
    return tavin_width(env);
}

/* ---- Following children: each entry forwards to one primitive ----------- */

extern "C" JNIEXPORT jlong JNICALL Java_org_orlet_jni_ShellManager_pidfdOpen(JNIEnv *env, jclass /*jcls*/, jlong pid) {
    return tavin_pidfd_open(env, pid);
}

extern "C" JNIEXPORT jboolean JNICALL Java_org_orlet_jni_ShellManager_hasExited(JNIEnv *env, jclass /*jcls*/, jlong pid,
                                                                                jlong pidfd, jboolean block) {
    return tavin_exited(env, pid, pidfd, block ? 1 : 0) == 1 ? JNI_TRUE : JNI_FALSE;
}

extern "C" JNIEXPORT jint JNICALL Java_org_orlet_jni_ShellManager_collect(JNIEnv *env, jclass /*jcls*/, jlong pid,
                                                                          jlong pidfd) {
    return tavin_collect(env, pid, pidfd);
}

extern "C" JNIEXPORT void JNICALL Java_org_orlet_jni_ShellManager_signal(JNIEnv *env, jclass /*jcls*/, jlong pid,
                                                                         jlong pidfd, jint sig) {
    tavin_signal(env, pid, pidfd, sig);
}

extern "C" JNIEXPORT jlong JNICALL Java_org_orlet_jni_ShellManager_watcherOpen(JNIEnv *env, jclass /*jcls*/) {
    return tavin_watcher(env);
}

extern "C" JNIEXPORT void JNICALL Java_org_orlet_jni_ShellManager_watch(JNIEnv *env, jclass /*jcls*/, jlong watcher,
                                                                        jlong pidfd, jlong token) {
    tavin_watch(env, watcher, pidfd, token);
}

/*
 * The tokens go through a stack array: the wait blocks for as long as no
 * child ends, and no JVM array may be held across it.
 */
extern "C" JNIEXPORT jint JNICALL Java_org_orlet_jni_ShellManager_ready(JNIEnv *env, jclass /*jcls*/, jlong watcher,
                                                                        jlongArray tokens) {
    if (tokens == nullptr) {
        throw_new(env, "java/lang/NullPointerException", "tokens");
        return -1;
    }
    constexpr jint most = 64;
    jlong found[most];
    const jint length = env->GetArrayLength(tokens);
    const int n = tavin_ready(env, watcher, found, length < most ? length : most);
    if (n > 0) {
        env->SetLongArrayRegion(tokens, 0, n, found);
    }
    return n;
}

extern "C" JNIEXPORT jboolean JNICALL Java_org_orlet_jni_ShellManager_endedWithin(JNIEnv *env, jclass /*jcls*/,
                                                                                  jlong pidfd, jint millis) {
    return tavin_ended_within(env, pidfd, millis) == 1 ? JNI_TRUE : JNI_FALSE;
}

extern "C" JNIEXPORT void JNICALL Java_org_orlet_jni_ShellManager_foreground(JNIEnv *env, jclass /*jcls*/,
                                                                             jboolean entering) {
    tavin_foreground(env, entering ? 1 : 0);
}
