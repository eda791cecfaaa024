// SPDX-License-Identifier: Apache-2.0
/* The process-wide VM handle, the entry that stores it and the library's version. */
#include "org_orlet_jni_ShellManager.h"
#include "tavin.h"

/* Written by init, always with the same pointer; read by every logging call. */
JavaVM *g_jvm = nullptr;

/*
 * Stored and read with the compiler's atomic builtins, the ones
 * std::atomic_ref is made of: the library uses no header of the C++ library,
 * which the macOS build made on Linux does not have.
 */
static_assert(__atomic_always_lock_free(sizeof(JavaVM *), nullptr), "the VM handle must be a plain lock-free word");

extern "C" JNIEXPORT void JNICALL Java_org_orlet_jni_ShellManager_init(JNIEnv *env, jclass /*cls*/) {
    JavaVM *vm = nullptr;
    const jint retval = env->GetJavaVM(&vm);
    if (retval == JNI_OK && vm != nullptr) {
        __atomic_store_n(&g_jvm, vm, __ATOMIC_RELEASE);
    }
    if (retval != JNI_OK || __atomic_load_n(&g_jvm, __ATOMIC_ACQUIRE) == nullptr) {
        tavin_assert_jni_fail(env, "retval == JNI_OK && g_jvm != NULL", "tavin_init", 49);
    }

    /* A presence check only: logging looks the class up again each time. */
    const jclass clazz = env->FindClass("org/orlet/jni/ShellManager");
    if (clazz == nullptr) {
        tavin_assert_jni_fail(env, "clazz != NULL", "tavin_init", 56);
    }
}

#ifndef TAVIN_VERSION
#error "TAVIN_VERSION must name the library's version, as in -DTAVIN_VERSION=\"1.0.0\""
#endif

/*
 * The Java classes ask this before any other call and refuse a library of
 * another version: their native methods and this library's entries must come
 * from one build, or a changed signature would be called with the old one.
 * NewStringUTF yields null only with an OutOfMemoryError pending, which Java
 * then throws.
 */
extern "C" JNIEXPORT jstring JNICALL Java_org_orlet_jni_ShellManager_version(JNIEnv *env, jclass /*cls*/) {
    return env->NewStringUTF(TAVIN_VERSION);
}
