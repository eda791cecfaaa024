// SPDX-License-Identifier: Apache-2.0
// tavin_throw: the class and the message of the exception it leaves pending,
// what it leaves behind, and the aborts when its class cannot serve.
#include <cerrno>
#include <cstring>
#include <thread>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "harness.hpp"

using namespace tavin_test;

namespace {

// The platform's own text for errnum, as strerror_r writes it for this process's locale.
std::string system_text(int errnum) {
    char buf[512] = "";
    // The GNU variant may hand back a static string instead of filling buf.
    const auto text = [&](auto result) -> std::string {
        if constexpr (std::is_same_v<decltype(result), int>) {
            return buf;
        } else {
            return result;
        }
    };
    return text(strerror_r(errnum, buf, sizeof buf));
}

} // namespace

TEST(Exceptions, ThrowLeavesTheClassPendingWithTheSystemTextAlone) {
    struct row {
        int errnum;
        const char *clazz;
        const char *expected_class;
    };
    const row rows[] = {
        {ENOENT, nullptr, "org.orlet.jni.NativeShellException"},
        {ECHILD, nullptr, "org.orlet.jni.NativeShellException"},
        {EBADF, "java/io/IOException", "java.io.IOException"},
        {EPIPE, "java/io/IOException", "java.io.IOException"},
        // Numbers the platform has no text for still get the platform's text for them.
        {123456, nullptr, "org.orlet.jni.NativeShellException"},
        {-1, "java/io/IOException", "java.io.IOException"},
    };
    for (const row &r : rows) {
        const std::string expected = system_text(r.errnum);
        ASSERT_FALSE(expected.empty()) << r.errnum;
        tavin_throw(env(), r.errnum, r.clazz);
        const auto thrown = take_exception(env());
        ASSERT_TRUE(thrown.has_value()) << "errno " << r.errnum << ": nothing pending";
        EXPECT_EQ(thrown->clazz, r.expected_class) << "errno " << r.errnum;
        EXPECT_EQ(thrown->message, expected) << "errno " << r.errnum;
    }
}

TEST(Exceptions, ThrowGivesBackEveryReferenceItMade) {
    for (const char *clazz : {static_cast<const char *>(nullptr), "java/io/IOException"}) {
        ref_ledger ledger(env());
        tavin_throw(ledger.env(), ENOENT, clazz);
        const char *name = clazz != nullptr ? clazz : "default class";
        std::vector<std::string> made;
        for (const auto &e : ledger.entries)
            made.push_back(e.maker);
        EXPECT_EQ(made, (std::vector<std::string>{"NewStringUTF", "FindClass", "NewObject"})) << name;
        EXPECT_EQ(ledger.live(), std::vector<std::string>{}) << name;
        // The pending exception keeps itself, reference or not.
        const auto thrown = take_exception(env());
        ASSERT_TRUE(thrown.has_value()) << name;
        EXPECT_EQ(thrown->message, system_text(ENOENT)) << name;
    }
}

// Native code that raises and clears many times before it returns to Java:
// under -Xcheck:jni, a reference left by each would exceed the frame's
// capacity and warn.
TAVIN_SCENARIO(many_exceptions_in_one_call) {
    int pending = 0;
    for (int i = 0; i < 200; ++i) {
        tavin_throw(env, ENOENT, i % 2 == 0 ? nullptr : "java/io/IOException");
        pending += env->ExceptionCheck() ? 1 : 0;
        env->ExceptionClear();
    }
    printf("pending after %d of 200\n", pending);
}

TEST(Exceptions, ManyExceptionsInOneNativeCallStayWithinTheLocalFrame) {
    const child_result result = run_scenario("many_exceptions_in_one_call");
    EXPECT_TRUE(exited_with(result.status, 0)) << result.err;
    EXPECT_EQ(result.out, "pending after 200 of 200\n");
    EXPECT_EQ(result.err, "");
}

TEST(Exceptions, ThrowOnSeveralThreadsAtOnceGivesEachItsOwnText) {
    const int errnums[] = {ENOENT, EACCES, EBADF, ECHILD};
    std::vector<std::string> first_wrong(std::size(errnums));
    std::vector<std::thread> threads;
    for (size_t t = 0; t < std::size(errnums); ++t) {
        threads.emplace_back([&, t] {
            JNIEnv *own = nullptr;
            g_jvm->AttachCurrentThread(reinterpret_cast<void **>(&own), nullptr);
            const std::string expected = system_text(errnums[t]);
            for (int i = 0; i < 300 && first_wrong[t].empty(); ++i) {
                own->PushLocalFrame(16);
                tavin_throw(own, errnums[t], i % 2 == 0 ? nullptr : "java/io/IOException");
                const auto thrown = take_exception(own);
                if (!thrown.has_value()) {
                    first_wrong[t] = "nothing pending";
                } else if (thrown->message != expected) {
                    first_wrong[t] = thrown->message;
                }
                own->PopLocalFrame(nullptr);
            }
            g_jvm->DetachCurrentThread();
        });
    }
    for (auto &t : threads)
        t.join();
    for (size_t t = 0; t < std::size(errnums); ++t) {
        EXPECT_EQ(first_wrong[t], "") << "errno " << errnums[t];
    }
}

TAVIN_SCENARIO(throw_with_class) {
    Java_org_orlet_jni_ShellManager_init(env, nullptr);
    tavin_throw(env, ENOENT, scenario_case().c_str());
    printf("tavin_throw returned\n");
}

TEST(Exceptions, ThrowAbortsWhenItsClassCannotServe) {
    struct row {
        const char *clazz;
        const char *site;    // "<line>: Assertion failed: <condition>"
        const char *error;   // the class of the pending error described after the message
        const char *mention; // what that description's message names
    };
    const row rows[] = {
        {"org/orlet/jni/NoSuchException", "111: Assertion failed: exception_class != NULL",
         "java.lang.NoClassDefFoundError", "org/orlet/jni/NoSuchException"},
        // No (String) constructor.
        {"java/lang/Object", "115: Assertion failed: constructor != NULL", "java.lang.NoSuchMethodError", "<init>"},
        // Abstract: the constructor exists, the object cannot be made.
        {"java/io/ObjectStreamException", "118: Assertion failed: exception != NULL",
         "java.lang.InstantiationException", "java.io.ObjectStreamException"},
    };
    for (const row &r : rows) {
        const child_result child = run_scenario("throw_with_class", for_case(r.clazz));
        EXPECT_TRUE(aborted(child.status)) << r.clazz << ": status " << child.status << "\n" << child.out;
        const std::string head = std::string("FATAL <date> tavin_util: ") + r.site +
                                 " (stack trace sent to stderr)\n\n" + "Exception in thread \"main\" " + r.error + ": ";
        const std::string err = mask_dates(child.err);
        EXPECT_TRUE(err.starts_with(head)) << r.clazz << ":\n" << child.err;
        const std::string described = err.substr(0, err.find('\n', head.size()));
        EXPECT_NE(described.find(r.mention, head.size()), std::string::npos) << r.clazz << ":\n" << child.err;
        EXPECT_EQ(child.out, "") << r.clazz;
    }
}
