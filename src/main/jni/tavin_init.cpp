/* The process-wide VM handle and the entry that stores it. */
#include <atomic>

#include "tavin.h"

/* Written by init, always with the same pointer; read by every logging call. */
JavaVM *g_jvm = nullptr;

static_assert(std::atomic_ref<JavaVM *>::is_always_lock_free, "the VM handle must be a plain lock-free word");

extern "C" JNIEXPORT void JNICALL Java_org_orlet_jni_ShellManager_init(JNIEnv *env, jclass /*cls*/) {
    JavaVM *vm = nullptr;
    const jint retval = env->GetJavaVM(&vm);
    if (retval == JNI_OK && vm != nullptr) {
        std::atomic_ref<JavaVM *>(g_jvm).store(vm, std::memory_order_release);
    }
    if (retval != JNI_OK || std::atomic_ref<JavaVM *>(g_jvm).load(std::memory_order_acquire) == nullptr) {
        tavin_assert_jni_fail(env, "retval == JNI_OK && g_jvm != NULL", "tavin_init", 49);
    }

    /* A presence check only: logging looks the class up again each time. */
    const jclass clazz = env->FindClass("org/orlet/jni/ShellManager");
    if (clazz == nullptr) {
        tavin_assert_jni_fail(env, "clazz != NULL", "tavin_init", 56);
    }
}
