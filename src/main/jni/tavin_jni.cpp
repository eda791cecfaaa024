// SPDX-License-Identifier: Apache-2.0
/*
 * The specified ShellManager native methods other than init: exec, popen,
 * close, waitPid, writeByte, writeBytes and getScreenWidth. Each converts
 * its Java arguments, calls one primitive and converts the result back;
 * every borrowed string and local reference is given back before it
 * returns. No system call is retried after EINTR here, as specified; the
 * project's own entries, which do, are in tavin_jni_shell.cpp.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "org_orlet_jni_ShellManager.h"
#include "tavin.h"
#include "tavin_jni.hpp"
#include "tavin_launch.hpp"
#include "tavin_text.hpp"

namespace {

/* The check lines of one launch method, fixed texts of its assertion messages. */
struct launch_lines {
    int nargs;
    int args;
    int jstr_first;
    int arg;
    int shell_class;
    int constructor;
    int shell;
};
constexpr launch_lines popen_lines = {62, 65, 70, 73, 101, 104, 108};
constexpr launch_lines exec_lines = {141, 144, 149, 152, 180, 183, 186};

constexpr const char *jni_file = "tavin_jni";
/* Not sites of the launch sequence: the refusal of a bad Java argument, and
   the JVM's answers that the launch's encoding depends on. */
constexpr int refusal_line = 230;
constexpr int encoding_line = 233;
constexpr int get_bytes_line = 236;

/*
 * The charset the JVM encodes file names and ProcessBuilder's arguments
 * with, by name (UTF-8 in a UTF-8 locale). Asked on every launch: nothing
 * is cached between calls.
 */
jstring platform_encoding(JNIEnv *env) {
    const jclass system_class = env->FindClass("java/lang/System");
    const jmethodID get_property =
        system_class != nullptr
            ? env->GetStaticMethodID(system_class, "getProperty", "(Ljava/lang/String;)Ljava/lang/String;")
            : nullptr;
    const jstring key = get_property != nullptr ? env->NewStringUTF("sun.jnu.encoding") : nullptr;
    const auto encoding =
        key != nullptr ? static_cast<jstring>(env->CallStaticObjectMethod(system_class, get_property, key)) : nullptr;
    if (env->ExceptionCheck() || encoding == nullptr) {
        tavin_assert_jni_fail(env, "encoding != NULL", jni_file, encoding_line);
    }
    return encoding;
}

bool is_utf8(JNIEnv *env, jstring encoding) {
    constexpr char utf8[] = "UTF-8";
    char name[sizeof utf8] = {};
    if (env->GetStringLength(encoding) != static_cast<jsize>(sizeof utf8 - 1)) {
        return false;
    }
    env->GetStringUTFRegion(encoding, 0, static_cast<jsize>(sizeof utf8 - 1), name);
    return memcmp(name, utf8, sizeof utf8) == 0;
}

/*
 * jstr in UTF-8 straight from its UTF-16 units, as String.getBytes gives
 * it: a heap block of length + 1 bytes, NUL-terminated; null when the JVM
 * or the heap fails.
 */
char *utf8_of(JNIEnv *env, jstring jstr, size_t *length) {
    const jsize units = env->GetStringLength(jstr);
    char *const bytes = static_cast<char *>(malloc(static_cast<size_t>(units) * 3 + 1));
    if (bytes == nullptr) {
        return nullptr;
    }
    /* Only the conversion runs between these two calls: no JNI call, nothing that blocks. */
    const jchar *const chars = env->GetStringCritical(jstr, nullptr);
    if (chars == nullptr) {
        free(bytes);
        return nullptr;
    }
    *length = _tavin_utf16_to_utf8(chars, static_cast<size_t>(units), bytes);
    env->ReleaseStringCritical(jstr, chars);
    bytes[*length] = '\0';
    return bytes;
}

/* jstr as jstr.getBytes(encoding) gives it, for every other charset; as utf8_of. */
char *bytes_of(JNIEnv *env, jstring jstr, jmethodID get_bytes, jstring encoding, size_t *length) {
    const auto array = static_cast<jbyteArray>(env->CallObjectMethod(jstr, get_bytes, encoding));
    if (env->ExceptionCheck() || array == nullptr) {
        return nullptr;
    }
    const jsize n = env->GetArrayLength(array);
    char *const bytes = static_cast<char *>(malloc(static_cast<size_t>(n) + 1));
    if (bytes != nullptr) {
        env->GetByteArrayRegion(array, 0, n, reinterpret_cast<jbyte *>(bytes));
        bytes[n] = '\0';
        *length = static_cast<size_t>(n);
    }
    env->DeleteLocalRef(array);
    return bytes;
}

void free_strings(char **args, jint count) {
    for (jint i = 0; i < count; ++i) {
        free(args[i]);
    }
    free(args);
}

/*
 * The launch sequence shared by exec and popen: piped selects popen.
 * Each element reaches the program as ProcessBuilder would pass it: encoded
 * with the JVM's platform charset into a copy of the launch's own, since
 * the JVM holds its strings in another form. An element that holds NUL
 * cannot be passed whole, and is refused before anything starts.
 */
jobject launch(JNIEnv *env, jobjectArray cmdArgs, bool piped, const launch_lines &line) {
    if (cmdArgs == nullptr) {
        _tavin_throw_new(env, "java/lang/NullPointerException", "cmdArgs");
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

    const jstring encoding = platform_encoding(env);
    const bool utf8 = is_utf8(env, encoding);
    jmethodID get_bytes = nullptr;
    if (!utf8) {
        const jclass string_class = env->FindClass("java/lang/String");
        get_bytes =
            string_class != nullptr ? env->GetMethodID(string_class, "getBytes", "(Ljava/lang/String;)[B") : nullptr;
        if (get_bytes == nullptr) {
            tavin_assert_jni_fail(env, "get_bytes != NULL", jni_file, get_bytes_line);
        }
    }

    /* One element reference alive at a time, however long the command. */
    for (jint i = 0; i < nargs; ++i) {
        const auto jstr = static_cast<jstring>(env->GetObjectArrayElement(cmdArgs, i));
        if (jstr == nullptr) {
            tavin_assert_jni_fail(env, "jstr != NULL", jni_file, line.jstr_first);
        }
        size_t length = 0;
        args[i] = utf8 ? utf8_of(env, jstr, &length) : bytes_of(env, jstr, get_bytes, encoding, &length);
        if (args[i] == nullptr) {
            tavin_assert_jni_fail(env, "args[i] != NULL", jni_file, line.arg);
        }
        env->DeleteLocalRef(jstr);
        if (strlen(args[i]) != length) {
            free_strings(args, i + 1);
            char message[64];
            snprintf(message, sizeof message, "invalid null character in command[%d]", static_cast<int>(i));
            _tavin_throw_new(env, "java/lang/IllegalArgumentException", message);
            return nullptr;
        }
    }
    args[nargs] = nullptr;

    jlong pid = 0;
    jlong fd = -1;
    const int rc = piped ? tavin_popen(env, args, &pid, &fd) : tavin_exec(env, args, &pid);
    /* Nothing is borrowed from the JVM across the launch: the copies go, and
       a failed launch leaves its exception pending as it is. */
    free_strings(args, nargs);
    if (rc != 0) {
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

void _tavin_throw_new(JNIEnv *env, const char *clazz, const char *message) {
    const jclass exception_class = env->FindClass(clazz);
    if (exception_class == nullptr) {
        tavin_assert_jni_fail(env, "exception_class != NULL", jni_file, refusal_line);
    }
    env->ThrowNew(exception_class, message);
}

/*
 * Copies only the slice, a chunk at a time, and never writes back: taking
 * the whole array's elements would cost the array's length on every call,
 * and releasing a JVM copy would overwrite what another thread changed in
 * the array meanwhile.
 */
void _tavin_write_slice(JNIEnv *env, jlong jfd, jbyteArray bytes, jint offset, jint len, bool retry) {
    if (bytes == nullptr) {
        _tavin_throw_new(env, "java/lang/NullPointerException", "bytes");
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
        _tavin_throw_new(env, "java/lang/ArrayIndexOutOfBoundsException", message);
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
        _tavin_write(env, jfd, buf, n, retry);
        if (env->ExceptionCheck()) {
            break;
        }
        done += n;
    }
    free(heap_buf);
}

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

extern "C" JNIEXPORT void JNICALL Java_org_orlet_jni_ShellManager_writeBytes(JNIEnv *env, jclass /*jcls*/, jlong jfd,
                                                                             jbyteArray bytes, jint offset, jint len) {
    _tavin_write_slice(env, jfd, bytes, offset, len, false);
}

extern "C" JNIEXPORT jint JNICALL Java_org_orlet_jni_ShellManager_getScreenWidth(JNIEnv *env, jclass /*jcls*/) {
    return tavin_width(env);
}
