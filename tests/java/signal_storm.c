// SPDX-License-Identifier: Apache-2.0
/*
 * Test-only JNI library for SignalStorm: a SIGUSR1 handler installed
 * without SA_RESTART, as a native library in an embedding JVM may install
 * its own, and a way to aim the signal at one thread. Every blocking system
 * call that the signal catches on that thread fails with EINTR unless its
 * caller retries it. And for TerminalSignalsProbe, a SIGWINCH handler that
 * counts its calls.
 */
#define _GNU_SOURCE
#include <jni.h>
#include <signal.h>
#include <stdatomic.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

static atomic_long delivered;

static void count(int sig) {
    (void)sig;
    atomic_fetch_add(&delivered, 1);
}

static jboolean install_handler(int sig, void (*handler)(int), int flags) {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = flags;
    return sigaction(sig, &action, NULL) == 0 ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jboolean JNICALL Java_org_orlet_jni_SignalStorm_install(JNIEnv *env, jclass cls) {
    (void)env;
    (void)cls;
    /* No SA_RESTART: interrupted calls fail with EINTR. */
    return install_handler(SIGUSR1, count, 0);
}

JNIEXPORT jlong JNICALL Java_org_orlet_jni_SignalStorm_threadId(JNIEnv *env, jclass cls) {
    (void)env;
    (void)cls;
    return (jlong)syscall(SYS_gettid);
}

JNIEXPORT jboolean JNICALL Java_org_orlet_jni_SignalStorm_hit(JNIEnv *env, jclass cls, jlong tid) {
    (void)env;
    (void)cls;
    return syscall(SYS_tgkill, (long)getpid(), (long)tid, SIGUSR1) == 0 ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jlong JNICALL Java_org_orlet_jni_SignalStorm_delivered(JNIEnv *env, jclass cls) {
    (void)env;
    (void)cls;
    return (jlong)atomic_load(&delivered);
}

/* For TerminalSignalsTest: a SIGWINCH handler of another library's, installed before the library's own. */
static atomic_long winches;

static void count_winch(int sig) {
    (void)sig;
    atomic_fetch_add(&winches, 1);
}

JNIEXPORT jboolean JNICALL Java_org_orlet_jni_TerminalSignalsProbe_installEarlierHandler(JNIEnv *env, jclass cls) {
    (void)env;
    (void)cls;
    return install_handler(SIGWINCH, count_winch, SA_RESTART);
}

JNIEXPORT jlong JNICALL Java_org_orlet_jni_TerminalSignalsProbe_earlierHandlerCalls(JNIEnv *env, jclass cls) {
    (void)env;
    (void)cls;
    return (jlong)atomic_load(&winches);
}
