// SPDX-License-Identifier: Apache-2.0
// The VM handle: what init stores and checks, and how each thread's
// environment is found from it.
#include <barrier>
#include <thread>

#include <gtest/gtest.h>

#include "harness.hpp"

using namespace tavin_test;

namespace {

// A failed FindClass returns null with an exception pending. Clearing it lets init start with
// nothing pending, so what the scenario prints afterwards comes from init.
void init(JNIEnv *env) {
    jclass manager = env->FindClass("org/orlet/jni/ShellManager");
    if (manager == nullptr) env->ExceptionClear();
    Java_org_orlet_jni_ShellManager_init(env, manager);
}

} // namespace

TAVIN_SCENARIO(init_twice) {
    JavaVM *vm = nullptr;
    env->GetJavaVM(&vm);
    // Captures by reference, so each call reads g_jvm and the exception state afresh. A wrong
    // non-null pointer is told apart from an unset one.
    const auto state = [&] {
        const char *handle = g_jvm == nullptr ? "null" : g_jvm == vm ? "the VM" : "another pointer";
        return std::string(handle) + (env->ExceptionCheck() ? ", exception pending" : ", nothing pending");
    };
    printf("before: %s\n", state().c_str());
    init(env);
    printf("first: %s\n", state().c_str());
    init(env);
    printf("second: %s\n", state().c_str());
}

TEST(Vm, InitStoresTheVmOnceAndAgainLeavingNothingPending) {
    const child_result child = run_scenario("init_twice");
    EXPECT_TRUE(exited_with(child.status, 0)) << child.status << child.err;
    EXPECT_EQ(child.out, "before: null, nothing pending\n"
                         "first: the VM, nothing pending\n"
                         "second: the VM, nothing pending\n");
    EXPECT_EQ(child.err, "");
}

TAVIN_SCENARIO(init_without_shell_manager) {
    Java_org_orlet_jni_ShellManager_init(env, nullptr);
    // Reached only if init comes back; the test expects empty output, so this text would reveal a
    // missing abort.
    printf("init returned\n");
}

TEST(Vm, InitWithoutShellManagerAbortsAndDescribesTheLoadingError) {
    const child_result child = run_scenario("init_without_shell_manager", for_case("", host::none));
    EXPECT_TRUE(aborted(child.status)) << child.status << child.out;
    // The message first, with the pending error described after it.
    const std::string expected =
        "FATAL <date> tavin_init: 56: Assertion failed: clazz != NULL (stack trace sent to stderr)\n\n"
        "Exception in thread \"main\" java.lang.NoClassDefFoundError: org/orlet/jni/ShellManager\n";
    // Only the beginning is compared, so what follows the exception line may vary.
    EXPECT_TRUE(mask_dates(child.err).starts_with(expected)) << child.err;
    EXPECT_EQ(child.out, "");
}

TEST(Vm, GetenvGivesEachAttachedThreadItsOwnEnvironment) {
    EXPECT_EQ(tavin_getenv(), env());

    struct seen {
        JNIEnv *attached = nullptr;
        JNIEnv *found = nullptr;
        JNIEnv *found_again = nullptr;
    };
    seen first, second;
    // Both threads stay attached until both have looked, so neither can be
    // handed an environment the other has just given back.
    std::barrier both_looked(2);
    const auto work = [&](seen &s) {
        g_jvm->AttachCurrentThread(reinterpret_cast<void **>(&s.attached), nullptr);
        s.found = tavin_getenv();
        both_looked.arrive_and_wait();
        // By now the other thread has done its first lookup, so a result shared between threads
        // would show here as a mismatch.
        s.found_again = tavin_getenv();
        g_jvm->DetachCurrentThread();
    };
    std::thread a(work, std::ref(first));
    std::thread b(work, std::ref(second));
    a.join();
    b.join();

    // Checked first, because two null pointers would pass the equality checks below.
    ASSERT_NE(first.attached, nullptr);
    ASSERT_NE(second.attached, nullptr);
    EXPECT_EQ(first.found, first.attached);
    EXPECT_EQ(first.found_again, first.attached);
    EXPECT_EQ(second.found, second.attached);
    EXPECT_EQ(second.found_again, second.attached);
    EXPECT_NE(first.found, second.found);
    EXPECT_NE(first.found, env());
    EXPECT_NE(second.found, env());
}

TAVIN_SCENARIO(unattached_thread) {
    // g_jvm starts out null in a scenario, so it is set here first; the thread below then fails
    // for being unattached, not for want of a VM.
    init(env);
    const std::string what = scenario_case();
    std::thread stranger([&] {
        if (what == "getenv") {
            tavin_getenv();
        } else {
            tavin_info("from a stranger");
        }
    });
    stranger.join();
    printf("the thread returned\n");
}

TEST(Vm, AThreadTheVmDoesNotKnowAbortsWithOneFatalLine) {
    // tavin_getenv reports through the fatal log, which needs an environment
    // itself: the report must reach standard error once, not loop.
    for (const char *what : {"getenv", "log"}) {
        const child_result child = run_scenario("unattached_thread", for_case(what));
        EXPECT_TRUE(aborted(child.status)) << what << ": " << child.status << child.out;
        // Compares the whole text, not a prefix, so a second report would fail. Both cases must
        // end in the same assertion.
        EXPECT_EQ(mask_dates(child.err),
                  "FATAL <date> tavin_util: 175: Assertion failed: retval == JNI_OK && env != NULL\n\n")
            << what;
        EXPECT_EQ(child.out, "") << what;
    }
}
