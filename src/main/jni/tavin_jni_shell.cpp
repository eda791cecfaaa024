// SPDX-License-Identifier: Apache-2.0
/*
 * The project's own ShellManager native methods, which NativeShell uses:
 * the launch, the retried write, and following children. Unlike the
 * specified entries in tavin_jni.cpp, each retries a system call that a
 * signal interrupts, as the JDK's Process does, so that a JVM that embeds
 * native code with handlers installed without SA_RESTART still launches,
 * writes and waits. The Java side encodes every string in the charset the
 * JDK fixed at its start; nothing is looked up here.
 */
#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "org_orlet_jni_ShellManager.h"
#include "tavin.h"
#include "tavin_jni.hpp"
#include "tavin_launch.hpp"

namespace {

/*
 * Points vector[0, count) at the count strings, each ended by a zero byte,
 * that fill bytes[0, length) exactly, and ends the vector with a null
 * pointer. False when the bytes hold another number of strings.
 */
bool split_strings(char *bytes, jsize length, jint count, char **vector) {
    jint found = 0;
    jsize at = 0;
    while (at < length && found < count) {
        const void *const end = memchr(bytes + at, '\0', static_cast<size_t>(length - at));
        if (end == nullptr) {
            break;
        }
        vector[found++] = bytes + at;
        at = static_cast<jsize>(static_cast<const char *>(end) - bytes) + 1;
    }
    vector[found] = nullptr;
    return found == count && at == length;
}

/* The lengths of what a launch copies out of the JVM, all in one block. */
struct launch_block {
    size_t vectors; /* pointers: the arguments', then the environment's */
    jsize command;  /* bytes */
    jsize environment;
    jsize directory;
};

/* The block's size, or 0 where it would not fit in a size_t (32-bit systems). */
size_t block_size(const launch_block &b) {
    const uint64_t total = static_cast<uint64_t>(b.vectors) * sizeof(char *) + static_cast<uint64_t>(b.command) +
                           static_cast<uint64_t>(b.environment) + static_cast<uint64_t>(b.directory);
    return total <= SIZE_MAX ? static_cast<size_t>(total) : 0;
}

} // namespace

/* The flags Java passes and the steps it reads back are tavin.h's: its
   constants, as javac -h writes them, are held to them here. */
static_assert(org_orlet_jni_ShellManager_LAUNCH_PIPED == TAVIN_LAUNCH_PIPED);
static_assert(org_orlet_jni_ShellManager_LAUNCH_REPORT == TAVIN_LAUNCH_REPORT);
static_assert(org_orlet_jni_ShellManager_LAUNCH_TERMINAL == TAVIN_LAUNCH_TERMINAL);
static_assert(org_orlet_jni_ShellManager_LAUNCH_GROUP == TAVIN_LAUNCH_GROUP);
static_assert(org_orlet_jni_ShellManager_LAUNCH_SESSION == TAVIN_LAUNCH_SESSION);
static_assert(org_orlet_jni_ShellManager_LAUNCH_FOREGROUND == TAVIN_LAUNCH_FOREGROUND);
static_assert(org_orlet_jni_ShellManager_FAILED_IN_HOST == TAVIN_LAUNCH_FAILED - TAVIN_LAUNCH_FAILED);
static_assert(org_orlet_jni_ShellManager_FAILED_DIRECTORY == TAVIN_LAUNCH_NO_DIRECTORY - TAVIN_LAUNCH_FAILED);
static_assert(org_orlet_jni_ShellManager_FAILED_PROGRAM == TAVIN_LAUNCH_NO_PROGRAM - TAVIN_LAUNCH_FAILED);

/*
 * The launch of every NativeShell: ShellManager.launch's contract. The
 * command, the environment and the directory are copied out of the JVM
 * into one block, the vectors first, before the child exists: the child
 * allocates nothing, and nothing of the JVM's is borrowed across the
 * launch. Without a directory and an environment the block is the one the
 * arguments alone need.
 */
extern "C" JNIEXPORT void JNICALL Java_org_orlet_jni_ShellManager_launch(JNIEnv *env, jclass /*jcls*/,
                                                                         jbyteArray command, jint argCount,
                                                                         jbyteArray directory, jbyteArray environment,
                                                                         jint envCount, jint flags, jlong terminal,
                                                                         jlongArray ids) {
    if (command == nullptr || ids == nullptr) {
        _tavin_throw_new(env, "java/lang/NullPointerException", command == nullptr ? "command" : "ids");
        return;
    }
    constexpr jsize id_count = 4;
    launch_block lengths{};
    lengths.command = env->GetArrayLength(command);
    lengths.environment = environment != nullptr ? env->GetArrayLength(environment) : 0;
    lengths.directory = directory != nullptr ? env->GetArrayLength(directory) : 0;
    if (argCount < 1 || lengths.command < argCount || env->GetArrayLength(ids) < id_count ||
        (environment != nullptr && (envCount < 0 || lengths.environment < envCount))) {
        _tavin_throw_new(env, "java/lang/IllegalArgumentException",
                         "no arguments, more strings than bytes, or no room for the ids");
        return;
    }
    lengths.vectors =
        static_cast<size_t>(argCount) + 1 + (environment != nullptr ? static_cast<size_t>(envCount) + 1 : 0);
    const size_t size = block_size(lengths);
    void *const block = size != 0 ? malloc(size) : nullptr;
    if (block == nullptr) {
        _tavin_throw_new(env, "java/lang/OutOfMemoryError", "no room for the program's arguments");
        return;
    }
    char **const args = static_cast<char **>(block);
    char **const env_vector = environment != nullptr ? args + argCount + 1 : nullptr;
    char *const command_bytes = reinterpret_cast<char *>(args + lengths.vectors);
    char *const env_bytes = command_bytes + lengths.command;
    char *const dir_bytes = env_bytes + lengths.environment;
    env->GetByteArrayRegion(command, 0, lengths.command, reinterpret_cast<jbyte *>(command_bytes));
    if (environment != nullptr) {
        env->GetByteArrayRegion(environment, 0, lengths.environment, reinterpret_cast<jbyte *>(env_bytes));
    }
    if (directory != nullptr) {
        env->GetByteArrayRegion(directory, 0, lengths.directory, reinterpret_cast<jbyte *>(dir_bytes));
    }
    const char *refusal = nullptr;
    if (!split_strings(command_bytes, lengths.command, argCount, args)) {
        refusal = "the arguments do not match their count";
    } else if (env_vector != nullptr && !split_strings(env_bytes, lengths.environment, envCount, env_vector)) {
        refusal = "the environment does not match its count";
    } else if (directory != nullptr &&
               (lengths.directory == 0 ||
                memchr(dir_bytes, '\0', static_cast<size_t>(lengths.directory)) != dir_bytes + lengths.directory - 1)) {
        refusal = "the directory is not one string ended by a zero byte";
    }
    if (refusal != nullptr) {
        free(block);
        _tavin_throw_new(env, "java/lang/IllegalArgumentException", refusal);
        return;
    }

    tavin_launch_options options{};
    options.size = sizeof options;
    options.flags = flags;
    options.args = args;
    options.directory = directory != nullptr ? dir_bytes : nullptr;
    options.environment = env_vector;
    options.terminal = terminal;
    jlong started[id_count] = {-1, -1, -1, 0};
    const int rc = tavin_launch(env, &options, &started[0], &started[1], &started[2]);
    free(block);
    if (rc == 0) {
        env->SetLongArrayRegion(ids, 0, id_count, started);
        return;
    }
    /* Which step failed goes into ids[3]; no array may be written while the
       exception is pending, so it is set aside and raised again. */
    const jthrowable failure = env->ExceptionOccurred();
    env->ExceptionClear();
    const jlong step = rc - TAVIN_LAUNCH_FAILED;
    env->SetLongArrayRegion(ids, id_count - 1, 1, &step);
    env->Throw(failure);
    env->DeleteLocalRef(failure);
}

/* writeBytes, with every write that a signal interrupts retried until all is written. */
extern "C" JNIEXPORT void JNICALL Java_org_orlet_jni_ShellManager_writeAll(JNIEnv *env, jclass /*jcls*/, jlong jfd,
                                                                           jbyteArray bytes, jint offset, jint len) {
    _tavin_write_slice(env, jfd, bytes, offset, len, true);
}

extern "C" JNIEXPORT jboolean JNICALL Java_org_orlet_jni_ShellManager_hasExited(JNIEnv *env, jclass /*jcls*/, jlong pid,
                                                                                jlong pidfd, jboolean block) {
    return tavin_exited(env, pid, pidfd, block ? 1 : 0) == 1 ? JNI_TRUE : JNI_FALSE;
}

extern "C" JNIEXPORT jint JNICALL Java_org_orlet_jni_ShellManager_collect(JNIEnv *env, jclass /*jcls*/, jlong pid,
                                                                          jlong pidfd) {
    return _tavin_collect(env, pid, pidfd, true);
}

extern "C" JNIEXPORT void JNICALL Java_org_orlet_jni_ShellManager_signal(JNIEnv *env, jclass /*jcls*/, jlong pid,
                                                                         jlong pidfd, jint sig) {
    tavin_signal(env, pid, pidfd, sig);
}

/*
 * The name into a buffer of the stack: no name of a signal is longer than
 * "RTMAX-14", so a longer one names none and is not copied.
 */
extern "C" JNIEXPORT jint JNICALL Java_org_orlet_jni_ShellManager_signalNumber(JNIEnv *env, jclass /*jcls*/,
                                                                               jstring name) {
    if (name == nullptr) {
        _tavin_throw_new(env, "java/lang/NullPointerException", "name");
        return -1;
    }
    constexpr jsize longest = 15;
    char text[longest + 1] = {};
    const jsize length = env->GetStringLength(name);
    if (length > longest || env->GetStringUTFLength(name) > longest) {
        return -1;
    }
    env->GetStringUTFRegion(name, 0, length, text);
    return tavin_signal_number(text);
}

extern "C" JNIEXPORT void JNICALL Java_org_orlet_jni_ShellManager_signalGroup(JNIEnv *env, jclass /*jcls*/, jlong pgid,
                                                                              jint sig) {
    tavin_signal_group(env, pgid, sig);
}

extern "C" JNIEXPORT void JNICALL Java_org_orlet_jni_ShellManager_terminalForeground(JNIEnv *env, jclass /*jcls*/,
                                                                                     jlong jfd, jlong pgid) {
    tavin_terminal_foreground(env, jfd, pgid);
}

extern "C" JNIEXPORT jboolean JNICALL Java_org_orlet_jni_ShellManager_isForeground(JNIEnv *env, jclass /*jcls*/,
                                                                                   jlong jfd) {
    return tavin_is_foreground(env, jfd) == 1 ? JNI_TRUE : JNI_FALSE;
}

extern "C" JNIEXPORT jlong JNICALL Java_org_orlet_jni_ShellManager_signalPipe(JNIEnv *env, jclass /*jcls*/) {
    return tavin_signal_pipe(env);
}

extern "C" JNIEXPORT void JNICALL Java_org_orlet_jni_ShellManager_signalCatch(JNIEnv *env, jclass /*jcls*/, jint sig,
                                                                              jboolean catching) {
    tavin_signal_catch(env, sig, catching ? 1 : 0);
}

extern "C" JNIEXPORT jint JNICALL Java_org_orlet_jni_ShellManager_signalNext(JNIEnv *env, jclass /*jcls*/, jlong jfd) {
    return tavin_signal_next(env, jfd);
}

extern "C" JNIEXPORT void JNICALL Java_org_orlet_jni_ShellManager_signalWake(JNIEnv *env, jclass /*jcls*/) {
    tavin_signal_wake(env);
}

extern "C" JNIEXPORT void JNICALL Java_org_orlet_jni_ShellManager_signalStop(JNIEnv *env, jclass /*jcls*/, jint sig) {
    tavin_signal_stop(env, sig);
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
        _tavin_throw_new(env, "java/lang/NullPointerException", "tokens");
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

extern "C" JNIEXPORT jlong JNICALL Java_org_orlet_jni_ShellManager_wake(JNIEnv *env, jclass /*jcls*/, jlong watcher) {
    return tavin_wake(env, watcher);
}

extern "C" JNIEXPORT jboolean JNICALL Java_org_orlet_jni_ShellManager_endedWithin(JNIEnv *env, jclass /*jcls*/,
                                                                                  jlong pidfd, jint millis) {
    return tavin_ended_within(env, pidfd, millis) == 1 ? JNI_TRUE : JNI_FALSE;
}

extern "C" JNIEXPORT void JNICALL Java_org_orlet_jni_ShellManager_foreground(JNIEnv *env, jclass /*jcls*/,
                                                                             jboolean entering) {
    tavin_foreground(env, entering ? 1 : 0);
}

/*
 * A pseudo-terminal for a launch, and the pipe that ends a read of it from
 * another thread: fds gets the master, the slave, the pipe's read end and
 * its write end, all close-on-exec, and whether the caller keeps the slave
 * until the program has ended (1) or closes it after the launch (0).
 * Nothing stays open when it throws.
 */
extern "C" JNIEXPORT void JNICALL Java_org_orlet_jni_ShellManager_terminalCreate(JNIEnv *env, jclass /*jcls*/,
                                                                                 jint columns, jint rows,
                                                                                 jlongArray fds) {
    constexpr jsize fd_count = 5;
    if (fds == nullptr || env->GetArrayLength(fds) < fd_count) {
        _tavin_throw_new(env, "java/lang/IllegalArgumentException", "no room for the descriptors");
        return;
    }
    jlong made[fd_count] = {-1, -1, -1, -1, tavin_terminal_keeps_slave()};
    if (tavin_openpty(env, columns, rows, &made[0], &made[1]) != 0) {
        return;
    }
    int wake[2] = {-1, -1};
    if (_tavin_make_pipe(wake) != 0) {
        const int e = errno;
        tavin_close(nullptr, made[0]);
        tavin_close(nullptr, made[1]);
        tavin_throw(env, e, nullptr);
        return;
    }
    made[2] = wake[0];
    made[3] = wake[1];
    env->SetLongArrayRegion(fds, 0, fd_count, made);
}

extern "C" JNIEXPORT void JNICALL Java_org_orlet_jni_ShellManager_terminalResize(JNIEnv *env, jclass /*jcls*/,
                                                                                 jlong jfd, jint columns, jint rows) {
    tavin_resize(env, jfd, columns, rows);
}

/*
 * Through a buffer on the stack: the read blocks for as long as the program
 * is silent, and no JVM array may be held across it. -1 at the end, as
 * InputStream has it, -2 as tavin_read_terminal gives it.
 */
extern "C" JNIEXPORT jint JNICALL Java_org_orlet_jni_ShellManager_terminalRead(JNIEnv *env, jclass /*jcls*/, jlong jfd,
                                                                               jlong wake, jbyteArray bytes,
                                                                               jint offset, jint len, jboolean wait) {
    if (bytes == nullptr) {
        _tavin_throw_new(env, "java/lang/NullPointerException", "bytes");
        return -1;
    }
    const jsize length = env->GetArrayLength(bytes);
    if (offset < 0 || len < 0 || offset > length - len) {
        _tavin_throw_new(env, "java/lang/IndexOutOfBoundsException", "offset and len outside the array");
        return -1;
    }
    if (len == 0) {
        return 0;
    }
    constexpr jint most = 8192;
    jbyte got[most];
    const int n = tavin_read_terminal(env, jfd, wake, got, len < most ? len : most, wait ? 1 : 0);
    if (n > 0) {
        env->SetByteArrayRegion(bytes, offset, n, got);
        return n;
    }
    return n == 0 ? -1 : n;
}
