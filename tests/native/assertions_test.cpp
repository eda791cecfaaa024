// SPDX-License-Identifier: Apache-2.0
// The assertion routines: which message form each prints, where it goes
// before and after init, the pending exception's description after the
// stack-trace form, and the abort that ends them all.
#include <gtest/gtest.h>

#include "harness.hpp"

using namespace tavin_test;

// TAVIN_CASE is "<init|no-init> <routine>".
TAVIN_SCENARIO(assertion) {
    const std::string what = scenario_case();
    if (what.starts_with("init ")) {
        Java_org_orlet_jni_ShellManager_init(env, nullptr);
    }
    const std::string routine = what.substr(what.find(' ') + 1);
    if (routine == "plain") {
        tavin_assert_fail("n > 0", "tavin_unix", 7);
    } else if (routine == "jni-null-env") {
        tavin_assert_jni_fail(nullptr, "n > 0", "tavin_unix", 7);
    } else if (routine == "jni-nothing-pending") {
        tavin_assert_jni_fail(env, "n > 0", "tavin_unix", 7);
    } else if (routine == "jni-pending") {
        env->ThrowNew(env->FindClass("java/lang/IllegalStateException"), "left by the failed call");
        tavin_assert_jni_fail(env, "n > 0", "tavin_unix", 7);
    }
    printf("the assertion returned\n");
}

TEST(Assertions, EachFormReachesItsRoutesAndAborts) {
    const std::string plain = "tavin_unix: 7: Assertion failed: n > 0\n";
    const std::string stack = "tavin_unix: 7: Assertion failed: n > 0 (stack trace sent to stderr)\n";
    const std::string described = "Exception in thread \"main\" java.lang.IllegalStateException: left by the failed "
                                  "call\n";
    struct row {
        const char *what;
        std::string err; // all of standard error, dates masked
        std::string out; // what the host's log methods echoed
    };
    const row rows[] = {
        // Before init the message alone goes to standard error.
        {"no-init plain", plain, ""},
        {"no-init jni-null-env", plain, ""},
        {"no-init jni-nothing-pending", plain, ""},
        {"no-init jni-pending", stack + described, ""},
        // After init: Java's fatal, then the labelled line. The message's own
        // newline leaves an empty line after it.
        {"init plain", "FATAL <date> " + plain + "\n", "[host fatal] " + plain},
        {"init jni-null-env", "FATAL <date> " + plain + "\n", "[host fatal] " + plain},
        {"init jni-nothing-pending", "FATAL <date> " + plain + "\n", "[host fatal] " + plain},
        // With the exception pending, Java is not called; the labelled line
        // comes first, the description after it.
        {"init jni-pending", "FATAL <date> " + stack + "\n" + described, ""},
    };
    for (const row &r : rows) {
        const child_result child = run_scenario("assertion", for_case(r.what));
        EXPECT_TRUE(aborted(child.status)) << r.what << ": status " << child.status << "\n" << child.out;
        EXPECT_EQ(mask_dates(child.err), r.err) << r.what;
        EXPECT_EQ(child.out, r.out) << r.what;
    }
}
