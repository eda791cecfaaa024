// SPDX-License-Identifier: Apache-2.0
// A minimal java launcher, linked with a sanitizer's runtime, so that a JVM
// can load a library built with that sanitizer without LD_PRELOAD: a
// preloaded runtime would pass to every program the tests launch, and those
// programs are not what is being checked.
//
//   jvm_launcher JVM_OPTION... -- MAIN_CLASS ARG...
//
// Runs MAIN_CLASS.main(ARG...) in a JVM made with the options. Exits with
// whatever System.exit gives, or 1 when main throws.
#include <jni.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char **argv) {
    int split = 1;
    while (split < argc && strcmp(argv[split], "--") != 0)
        ++split;
    if (split + 1 >= argc) {
        fprintf(stderr, "usage: %s JVM_OPTION... -- MAIN_CLASS ARG...\n", argv[0]);
        return 64;
    }

    std::vector<JavaVMOption> options;
    for (int i = 1; i < split; ++i)
        options.push_back(JavaVMOption{argv[i], nullptr});
    JavaVMInitArgs init{};
    init.version = JNI_VERSION_1_8;
    init.nOptions = static_cast<jint>(options.size());
    init.options = options.data();
    init.ignoreUnrecognized = JNI_FALSE;
    JavaVM *vm = nullptr;
    JNIEnv *env = nullptr;
    if (JNI_CreateJavaVM(&vm, reinterpret_cast<void **>(&env), &init) != JNI_OK) {
        fprintf(stderr, "jvm_launcher: cannot create the JVM\n");
        return 70;
    }

    std::string main_class = argv[split + 1];
    for (char &c : main_class)
        if (c == '.') c = '/';
    const jclass clazz = env->FindClass(main_class.c_str());
    const jmethodID main_method =
        clazz == nullptr ? nullptr : env->GetStaticMethodID(clazz, "main", "([Ljava/lang/String;)V");
    if (main_method == nullptr) {
        env->ExceptionDescribe();
        return 1;
    }
    const jclass string_class = env->FindClass("java/lang/String");
    const jsize nargs = argc - split - 2;
    const jobjectArray args = env->NewObjectArray(nargs, string_class, nullptr);
    for (jsize i = 0; i < nargs; ++i) {
        const jstring arg = env->NewStringUTF(argv[split + 2 + i]);
        env->SetObjectArrayElement(args, i, arg);
        env->DeleteLocalRef(arg);
    }
    env->CallStaticVoidMethod(clazz, main_method, args);
    const bool threw = env->ExceptionCheck() == JNI_TRUE;
    if (threw) env->ExceptionDescribe();
    // Waits for the non-daemon threads, as the java launcher does.
    vm->DestroyJavaVM();
    return threw ? 1 : 0;
}
