// SPDX-License-Identifier: Apache-2.0
/*
 * What the lookups of a launch cost, which the library makes again on every
 * call rather than cache: the NativeShell class and its constructor, and
 * the JVM's platform charset (System.getProperty("sun.jnu.encoding") and
 * the comparison of its name), each timed over many rounds in a JVM of its
 * own, against the NewObject alone that a cached lookup would leave.
 *
 * Prints nanoseconds per round of each and one RESULT line for bench/launch/run.
 *
 * Usage: tavin_jni_lookup_bench tavin.jar [rounds]   (default 200000, after a tenth of that unrecorded)
 */
#include <jni.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static long long now_ns(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

static void shell_lookup(JNIEnv *env) {
    jclass shell = (*env)->FindClass(env, "org/orlet/jni/NativeShell");
    if ((*env)->GetMethodID(env, shell, "<init>", "(JJ)V") == NULL) {
        abort();
    }
    (*env)->DeleteLocalRef(env, shell);
}

static void encoding_lookup(JNIEnv *env) {
    jclass system = (*env)->FindClass(env, "java/lang/System");
    jmethodID get_property =
        (*env)->GetStaticMethodID(env, system, "getProperty", "(Ljava/lang/String;)Ljava/lang/String;");
    jstring key = (*env)->NewStringUTF(env, "sun.jnu.encoding");
    jstring value = (jstring)(*env)->CallStaticObjectMethod(env, system, get_property, key);
    char name[6] = {0};
    if ((*env)->ExceptionCheck(env) || value == NULL) {
        abort();
    }
    if ((*env)->GetStringLength(env, value) == 5) {
        (*env)->GetStringUTFRegion(env, value, 0, 5, name);
    }
    (*env)->DeleteLocalRef(env, value);
    (*env)->DeleteLocalRef(env, key);
    (*env)->DeleteLocalRef(env, system);
}

static jclass object_class;
static jmethodID object_init;

/* What a cached lookup would leave of the result's construction. */
static void new_object(JNIEnv *env) { (*env)->DeleteLocalRef(env, (*env)->NewObject(env, object_class, object_init)); }

static double per_round(JNIEnv *env, void (*round)(JNIEnv *), int rounds) {
    for (int i = 0; i < rounds / 10; ++i) {
        round(env);
    }
    const long long t0 = now_ns();
    for (int i = 0; i < rounds; ++i) {
        round(env);
    }
    return (double)(now_ns() - t0) / rounds;
}

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s tavin.jar [rounds]\n", argv[0]);
        return 2;
    }
    const int rounds = argc > 2 ? atoi(argv[2]) : 200000;
    char class_path[4096];
    snprintf(class_path, sizeof class_path, "-Djava.class.path=%s", argv[1]);
    JavaVMOption options[] = {{class_path, NULL}};
    JavaVMInitArgs args = {JNI_VERSION_1_8, 1, options, JNI_FALSE};
    JavaVM *vm = NULL;
    JNIEnv *env = NULL;
    if (JNI_CreateJavaVM(&vm, (void **)&env, &args) != JNI_OK) {
        fprintf(stderr, "cannot start the JVM\n");
        return 1;
    }
    object_class = (*env)->FindClass(env, "java/lang/Object");
    object_init = (*env)->GetMethodID(env, object_class, "<init>", "()V");
    const double shell = per_round(env, shell_lookup, rounds);
    const double encoding = per_round(env, encoding_lookup, rounds);
    const double object = per_round(env, new_object, rounds);
    printf("JNI lookups, %d rounds each:\n", rounds);
    printf("  %-52s %7.0f ns\n", "FindClass NativeShell + GetMethodID <init>", shell);
    printf("  %-52s %7.0f ns\n", "System.getProperty(\"sun.jnu.encoding\") + compare", encoding);
    printf("  %-52s %7.0f ns\n", "NewObject alone (what a cache would leave)", object);
    printf("RESULT shell_lookup_ns=%.0f encoding_lookup_ns=%.0f new_object_ns=%.0f\n", shell, encoding, object);
    return 0;
}
