// SPDX-License-Identifier: Apache-2.0
/*
 * Test-only JNI library for SignalStorm: a SIGUSR1 handler installed
 * without SA_RESTART, as a native library in an embedding JVM may install
 * its own, and a way to aim the signal at one thread. Every blocking system
 * call that the signal catches on that thread fails with EINTR unless its
 * caller retries it.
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

JNIEXPORT jboolean JNICALL Java_org_orlet_jni_SignalStorm_install(JNIEnv *env, jclass cls) {
    (void)env;
    (void)cls;
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = count;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; /* no SA_RESTART: interrupted calls fail with EINTR */
    return sigaction(SIGUSR1, &action, NULL) == 0 ? JNI_TRUE : JNI_FALSE;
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
