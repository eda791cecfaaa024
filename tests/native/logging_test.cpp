// SPDX-License-Identifier: Apache-2.0
// Logging: the bare route before init, the Java route after it, the labelled
// standard-error line as fallback and as the second copy of a fatal message.
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.hpp"

using namespace tavin_test;

namespace {

struct severity {
    const char *level; // the Java method's name
    const char *label; // the five characters on standard error
    void (*log)(const char *, ...);
};
const severity severities[] = {
    {"debug", "DEBUG", tavin_debug}, {"info", "INFO ", tavin_info},   {"warn", "WARN ", tavin_warn},
    {"error", "ERROR", tavin_error}, {"fatal", "FATAL", tavin_fatal},
};
bool is_fatal(const severity &s) { return s.log == tavin_fatal; }

std::string labelled(const severity &s, const std::string &text) {
    return std::string(s.label) + " <date> " + text + "\n";
}

// Throws java.lang.IllegalStateException(message) on env and leaves it pending.
void make_pending(JNIEnv *env, const char *message) {
    jclass clazz = env->FindClass("java/lang/IllegalStateException");
    env->ThrowNew(clazz, message);
    env->DeleteLocalRef(clazz);
}

std::string letters(size_t n) {
    std::string text;
    for (size_t i = 0; i < n; ++i)
        text += static_cast<char>('a' + i % 26);
    return text;
}

} // namespace

TAVIN_SCENARIO(log_before_init) {
    tavin_debug("plain %d%%", 42);
    tavin_info("|%s|", "50%d");
    tavin_warn("|ends in a newline\n");
    tavin_error("|%s|", letters(3000).c_str());
    tavin_fatal("|fatal too|");
}

TEST(Logging, BeforeInitTheFormattedTextAloneReachesStandardError) {
    const child_result child = run_scenario("log_before_init");
    EXPECT_TRUE(exited_with(child.status, 0)) << child.status << child.err;
    // Nothing added, nothing cut: the message is the format and goes out as it comes.
    EXPECT_EQ(child.err, "plain 42%|50%d||ends in a newline\n|" + letters(3000) + "||fatal too|");
    EXPECT_EQ(child.out, "") << "Java must not be called before init";
}

TEST(Logging, AfterInitEachSeverityReachesItsJavaMethodAndNothingElse) {
    int n = 1;
    for (const severity &s : severities) {
        if (is_fatal(s)) continue;
        const std::string err = capture_stderr([&] { s.log("%s %d", s.level, n); });
        EXPECT_EQ(err, "") << s.level;
        EXPECT_EQ(host_log(env()),
                  std::vector<std::string>{std::string(s.level) + ":" + s.level + " " + std::to_string(n)});
        ++n;
    }
}

TAVIN_SCENARIO(fatal_in_order) {
    Java_org_orlet_jni_ShellManager_init(env, nullptr);
    // One file for both streams shows the order of Java's echo and the line.
    dup2(1, 2);
    tavin_fatal("in %s\n", "order");
    printf("tavin_fatal returned\n");
}

TEST(Logging, FatalReachesJavaFirstThenTheLabelledLineAndReturns) {
    const child_result child = run_scenario("fatal_in_order");
    EXPECT_TRUE(exited_with(child.status, 0)) << child.status << child.err;
    EXPECT_EQ(mask_dates(child.out), "[host fatal] in order\nFATAL <date> in order\n\ntavin_fatal returned\n");
}

TEST(Logging, FatalTextReachesJavaAndTheLabelledLineAlike) {
    struct row {
        const char *name;
        std::string arg;      // formatted through "%s"
        std::string expected; // the text both routes carry
    };
    const row rows[] = {
        // The line prints the text as an argument: a '%' it holds stays as it is.
        {"percent from a conversion", "100% sure, %d %s", "100% sure, %d %s"},
        // The message's own newline, then the line's: an empty line follows.
        {"trailing newline", "ends here\n", "ends here\n"},
        {"2046 bytes", letters(2046), letters(2046)},
        {"2047 bytes, the most that fits", letters(2047), letters(2047)},
        {"2048 bytes", letters(2048), letters(2047)},
        {"5000 bytes", letters(5000), letters(2047)},
        // The cut splits a two-byte character; its first half alone is not a character.
        {"cut through a character", letters(2046) + "\xC3\xA9", letters(2046) + "?"},
    };
    for (const row &r : rows) {
        const std::string err = capture_stderr([&] { tavin_fatal("%s", r.arg.c_str()); });
        EXPECT_EQ(host_log(env()), std::vector<std::string>{"fatal:" + r.expected}) << r.name;
        EXPECT_EQ(mask_dates(err), "FATAL <date> " + r.expected + "\n") << r.name;
    }
}

TEST(Logging, TextReachesJavaAsModifiedUtf8) {
    // Stray bytes become '?'; characters already in modified UTF-8 (two- and
    // three-byte forms, surrogate pairs, C0 80) pass unchanged; four-byte
    // UTF-8 is not modified UTF-8.
    const std::string sent = "a\xFFz \xC3\xA9 \xED\xA0\xBD\xED\xB8\x80 \xC0\x80 \xF0\x9F\x98\x80 \x80 x\xE2\x82";
    const std::string expected = "a?z \xC3\xA9 \xED\xA0\xBD\xED\xB8\x80 \xC0\x80 ???? ? x??";
    for (const severity &s : {severities[2], severities[4]}) {
        const std::string err = capture_stderr([&] { s.log("%s", sent.c_str()); });
        EXPECT_EQ(host_log(env()), std::vector<std::string>{std::string(s.level) + ":" + expected}) << s.level;
        // The line carries the same text that Java got.
        EXPECT_EQ(mask_dates(err), is_fatal(s) ? labelled(s, expected) : "") << s.level;
    }
}

TAVIN_SCENARIO(log_without_target) {
    // With no ShellManager at all init would abort, so the handle is set here as init sets it.
    env->GetJavaVM(&g_jvm);
    for (const severity &s : severities) {
        s.log("%s %s", s.level, "100%d%s");
        const auto left = take_exception(env);
        printf("%s left %s\n", s.level, left.has_value() ? left->clazz.c_str() : "nothing");
    }
}

TEST(Logging, WithoutTheClassOrTheMethodEachMessageGetsOneLabelledLine) {
    struct row {
        host classes;
        const char *error; // what the failed lookup leaves pending
    };
    for (const row r :
         {row{host::silent, "java.lang.NoSuchMethodError"}, row{host::none, "java.lang.NoClassDefFoundError"}}) {
        const child_result child = run_scenario("log_without_target", for_case("", r.classes));
        EXPECT_TRUE(exited_with(child.status, 0)) << child.status << child.err;
        std::string err, out;
        for (const severity &s : severities) {
            err += labelled(s, std::string(s.level) + " 100%d%s");
            out += std::string(s.level) + " left " + r.error + "\n";
        }
        EXPECT_EQ(mask_dates(child.err), err) << r.error;
        EXPECT_EQ(child.out, out) << r.error;
    }
}

TEST(Logging, WithAnExceptionPendingJavaIsSkippedAndTheExceptionStays) {
    for (const severity &s : severities) {
        const std::string err = capture_stderr([&] {
            make_pending(env(), "already pending");
            s.log("%s while pending", s.level);
        });
        const auto left = take_exception(env());
        ASSERT_TRUE(left.has_value()) << s.level;
        EXPECT_EQ(left->clazz, "java.lang.IllegalStateException") << s.level;
        EXPECT_EQ(left->message, "already pending") << s.level;
        EXPECT_EQ(mask_dates(err), labelled(s, std::string(s.level) + " while pending")) << s.level;
        EXPECT_EQ(host_log(env()), std::vector<std::string>{}) << s.level;
    }
}

TEST(Logging, WhatTheJavaMethodThrowsStaysPendingAndTheMessageIsNotRepeated) {
    // The full host throws IllegalStateException for a message that starts with "throw:".
    for (const severity &s : severities) {
        const std::string text = std::string("throw: ") + s.level;
        const std::string err = capture_stderr([&] { s.log("%s", text.c_str()); });
        const auto thrown = take_exception(env());
        ASSERT_TRUE(thrown.has_value()) << s.level;
        EXPECT_EQ(thrown->clazz, "java.lang.IllegalStateException") << s.level;
        EXPECT_EQ(thrown->message, text) << s.level;
        EXPECT_EQ(host_log(env()), std::vector<std::string>{std::string(s.level) + ":" + text}) << s.level;
        EXPECT_EQ(mask_dates(err), is_fatal(s) ? labelled(s, text) : "") << s.level;
    }
}

TEST(Logging, EachMessageGivesBackEveryReferenceItMade) {
    struct row {
        const severity &s;
        const char *text;
    };
    for (const row r :
         {row{severities[1], "kept short"}, row{severities[4], "fatal"}, row{severities[3], "throw: from Java"}}) {
        ref_ledger ledger(env());
        JavaVM *const vm = g_jvm;
        g_jvm = ledger.vm();
        capture_stderr([&] { r.s.log("%s", r.text); });
        g_jvm = vm;
        take_exception(env());
        host_log(env());

        std::vector<std::string> made;
        for (const auto &e : ledger.entries)
            made.push_back(e.maker);
        EXPECT_EQ(made, (std::vector<std::string>{"FindClass", "NewStringUTF"})) << r.text;
        EXPECT_EQ(ledger.live(), std::vector<std::string>{}) << r.text;
    }
}

// Native code that logs many times before it returns to Java: under
// -Xcheck:jni, a reference left by each message would exceed the frame's
// capacity and warn.
TAVIN_SCENARIO(many_messages_in_one_call) {
    Java_org_orlet_jni_ShellManager_init(env, nullptr);
    for (int i = 0; i < 200; ++i)
        tavin_info("message %d", i);
    printf("recorded %zu\n", host_log(env).size());
}

TEST(Logging, ManyMessagesInOneNativeCallStayWithinTheLocalFrame) {
    const child_result result = run_scenario("many_messages_in_one_call");
    EXPECT_TRUE(exited_with(result.status, 0)) << result.err;
    EXPECT_EQ(result.out.find("WARNING"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("recorded 200\n"), std::string::npos) << result.out;
    EXPECT_EQ(result.err, "");
}

TAVIN_SCENARIO(log_dated) {
    Java_org_orlet_jni_ShellManager_init(env, nullptr);
    tavin_fatal("dated");
}

TEST(Logging, TheLineIsDatedInLocalTimeToTheSecond) {
    // A zone eleven and a half hours east of UTC: a date in UTC, or one from
    // another clock, does not match.
    constexpr time_t offset = 11 * 3600 + 30 * 60;
    scenario_options dated_options;
    dated_options.env.push_back("TZ=XYZ-11:30");
    const time_t before = time(nullptr);
    const child_result child = run_scenario("log_dated", dated_options);
    const time_t after = time(nullptr);
    EXPECT_TRUE(exited_with(child.status, 0)) << child.status << child.err;

    std::smatch found;
    ASSERT_TRUE(std::regex_match(child.err, found, std::regex("FATAL (.{23}) dated\n"))) << child.err;
    std::vector<std::string> candidates;
    for (time_t t = before; t <= after; ++t) {
        const time_t local = t + offset;
        struct tm broken_down {};
        gmtime_r(&local, &broken_down);
        char date[32];
        strftime(date, sizeof date, "%Y.%m.%d %H:%M:%S:000", &broken_down);
        candidates.emplace_back(date);
    }
    EXPECT_NE(std::find(candidates.begin(), candidates.end(), found[1].str()), candidates.end())
        << found[1] << " is not the local time of the run, from " << candidates.front() << " to " << candidates.back();
}
