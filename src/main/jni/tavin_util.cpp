// SPDX-License-Identifier: Apache-2.0
/* Environment lookup, assertions, Java exceptions, logging and the narrowing of ids. */
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "tavin.h"
#include "tavin_text.hpp"
#include "tavin_util.hpp"

namespace {

constexpr const char *shell_manager_class = "org/orlet/jni/ShellManager";
constexpr const char *default_exception_class = "org/orlet/jni/NativeShellException";
constexpr const char *string_ctor_signature = "(Ljava/lang/String;)V";

constexpr int fatal_severity = 4;
constexpr const char *log_methods[] = {"debug", "info", "warn", "error", "fatal"};
constexpr const char *log_labels[] = {"DEBUG", "INFO ", "WARN ", "ERROR", "FATAL"};
static_assert(sizeof log_methods / sizeof *log_methods == fatal_severity + 1 &&
              sizeof log_labels == sizeof log_methods);

constexpr size_t error_text_size = 512;
constexpr size_t message_size = 2048;
constexpr size_t date_size = 25;

constexpr const char *plain_form = "%s: %d: Assertion failed: %s\n";
constexpr const char *stack_trace_form = "%s: %d: Assertion failed: %s (stack trace sent to stderr)\n";

constexpr const char *getenv_expr = "retval == JNI_OK && env != NULL";
constexpr int getenv_line = 175;

/* As init stores it: see tavin_init. */
JavaVM *loaded_vm() { return __atomic_load_n(&g_jvm, __ATOMIC_ACQUIRE); }

/* GetEnv for JNI 1.4 on the calling thread; env is left as GetEnv left it. */
jint vm_env(JavaVM *vm, JNIEnv **env) {
    *env = nullptr;
    return vm->GetEnv(reinterpret_cast<void **>(env), JNI_VERSION_1_4);
}

/*
 * strerror_r comes in two shapes: the XSI one returns an int and always
 * writes into buf; the GNU one (which g++ selects through _GNU_SOURCE)
 * returns a pointer that may be a static string, leaving buf untouched.
 * Overloading on the result serves either, so buf holds the text in both.
 */
[[maybe_unused]] void keep_error_text(char *buf, size_t size, int errnum, int /*xsi_result*/) {
    if (buf[0] == '\0') {
        snprintf(buf, size, "Unknown error %d", errnum);
    }
}
[[maybe_unused]] void keep_error_text(char *buf, size_t size, int errnum, const char *gnu_result) {
    if (gnu_result == nullptr) {
        snprintf(buf, size, "Unknown error %d", errnum);
    } else if (gnu_result != buf) {
        snprintf(buf, size, "%s", gnu_result);
    }
}

void stderr_line(int severity, const char *text) {
    time_t now = time(nullptr);
    struct tm broken_down {};
    localtime_r(&now, &broken_down);
    char date[date_size];
    /* strftime leaves the buffer undefined when the text does not fit. */
    if (strftime(date, sizeof date, "%Y.%m.%d %H:%M:%S:000", &broken_down) == 0) {
        date[0] = '\0';
    }
    fprintf(stderr, "%s %s %s\n", log_labels[static_cast<size_t>(severity)], date, text);
}

} // namespace

/*
 * Delivers one message. The environment is asked for here rather than
 * through tavin_getenv: when the lookup fails, the assertion that reports it
 * would come back into this routine through tavin_fatal and meet the same
 * failure again. Its report goes straight to standard error instead.
 */
static void _tavin_log(int severity, const char *message, va_list ap) {
    JavaVM *vm = loaded_vm();
    if (vm == nullptr) {
        vfprintf(stderr, message, ap);
        return;
    }

    JNIEnv *env = nullptr;
    if (const jint retval = vm_env(vm, &env); retval != JNI_OK || env == nullptr) {
        char report[128];
        snprintf(report, sizeof report, plain_form, "tavin_util", getenv_line, getenv_expr);
        stderr_line(fatal_severity, report);
        abort();
    }

    char *buffer = static_cast<char *>(malloc(message_size));
    if (buffer == nullptr) {
        /* No room to format: the message still reaches standard error, unlabelled. */
        vfprintf(stderr, message, ap);
        fputc('\n', stderr);
        return;
    }
    vsnprintf(buffer, message_size, message, ap);
    /* One text for both routes, in the only form NewStringUTF defines. */
    _tavin_make_modified_utf8(buffer);

    /*
     * With an exception pending, JNI allows only a few calls; the Java route
     * would make others, so the message takes the standard-error line.
     */
    bool done = false;
    if (!env->ExceptionCheck()) {
        const jclass clazz = env->FindClass(shell_manager_class);
        const jmethodID method =
            clazz == nullptr
                ? nullptr
                : env->GetStaticMethodID(clazz, log_methods[static_cast<size_t>(severity)], string_ctor_signature);
        if (method != nullptr) {
            const jstring text = env->NewStringUTF(buffer);
            if (text != nullptr) {
                env->CallStaticVoidMethod(clazz, method, text);
                /* What the log method threw stays pending for the caller; the
                   check only tells the JVM that the call was looked at. */
                static_cast<void>(env->ExceptionCheck());
                env->DeleteLocalRef(text);
                done = true;
            }
        }
        /* The caller may log many times before it returns to Java, or never
           return (a thread of its own): each message gives back what it made. */
        if (clazz != nullptr) {
            env->DeleteLocalRef(clazz);
        }
    }
    if (!done || severity == fatal_severity) {
        stderr_line(severity, buffer);
    }
    free(buffer);
}

#define TAVIN_DEFINE_LOG(name, severity)                                                                               \
    extern "C" void name(const char *message, ...) {                                                                   \
        va_list ap;                                                                                                    \
        va_start(ap, message);                                                                                         \
        _tavin_log(severity, message, ap);                                                                             \
        va_end(ap);                                                                                                    \
    }
TAVIN_DEFINE_LOG(tavin_debug, 0)
TAVIN_DEFINE_LOG(tavin_info, 1)
TAVIN_DEFINE_LOG(tavin_warn, 2)
TAVIN_DEFINE_LOG(tavin_error, 3)
TAVIN_DEFINE_LOG(tavin_fatal, 4)
#undef TAVIN_DEFINE_LOG

extern "C" JNIEnv *tavin_getenv(void) {
    JNIEnv *env = nullptr;
    const jint retval = vm_env(loaded_vm(), &env);
    if (retval == JNI_OK && env != nullptr) {
        return env;
    }
    tavin_assert_jni_fail(env, getenv_expr, "tavin_util", getenv_line);
}

extern "C" void tavin_assert_fail(const char *expr, const char *file, int line) {
    tavin_fatal(plain_form, file, line, expr);
    abort();
}

extern "C" void tavin_assert_jni_fail(JNIEnv *env, const char *expr, const char *file, int line) {
    if (env != nullptr && env->ExceptionOccurred() != nullptr) {
        tavin_fatal(stack_trace_form, file, line, expr);
        env->ExceptionDescribe();
        abort();
    }
    tavin_assert_fail(expr, file, line);
}

extern "C" void tavin_throw(JNIEnv *env, int errnum, const char *clazz) {
    /* A C caller without a JVM has nowhere to hold an exception: it learns
       the failure from the return value and errno, as from the C library. */
    if (env == nullptr) {
        errno = errnum;
        return;
    }
    char *buffer = static_cast<char *>(malloc(error_text_size));
    if (buffer == nullptr) {
        tavin_assert_fail("buffer != NULL", "tavin_util", 81);
    }
    buffer[0] = '\0';
    keep_error_text(buffer, error_text_size, errnum, strerror_r(errnum, buffer, error_text_size));
    /* A localized text in a non-UTF-8 locale is not what NewStringUTF takes. */
    _tavin_make_modified_utf8(buffer);

    const jstring message = env->NewStringUTF(buffer);
    if (message == nullptr) {
        tavin_assert_jni_fail(env, "message != NULL", "tavin_util", 98);
    }
    free(buffer);

    const jclass exception_class = env->FindClass(clazz != nullptr ? clazz : default_exception_class);
    if (exception_class == nullptr) {
        tavin_assert_jni_fail(env, "exception_class != NULL", "tavin_util", 111);
    }
    const jmethodID constructor = env->GetMethodID(exception_class, "<init>", string_ctor_signature);
    if (constructor == nullptr) {
        tavin_assert_jni_fail(env, "constructor != NULL", "tavin_util", 115);
    }
    const jobject exception = env->NewObject(exception_class, constructor, message);
    if (exception == nullptr) {
        tavin_assert_jni_fail(env, "exception != NULL", "tavin_util", 118);
    }
    env->Throw(static_cast<jthrowable>(exception));
    /* The pending exception holds on to itself; a caller that raises and
       clears many times within one native call must not pile up references. */
    env->DeleteLocalRef(exception);
    env->DeleteLocalRef(exception_class);
    env->DeleteLocalRef(message);
}

int _tavin_narrow(jlong value) { return static_cast<int>(static_cast<unsigned long long>(value) & 0xFFFFFFFFULL); }
