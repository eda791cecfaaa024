// Logging: the bare route before init, the Java route after it, the labelled
// standard-error line as fallback and as the second copy of a fatal message.
#include <regex>

#include <gtest/gtest.h>

#include "harness.hpp"

using namespace tavin_test;

namespace {

// "LABEL yyyy.mm.dd hh:mm:ss:000 " ahead of the text of a labelled line.
std::string line_pattern(const std::string &label, const std::string &text_pattern) {
    return label + " [0-9]{4}\\.[0-9]{2}\\.[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}:000 " + text_pattern + "\n";
}

} // namespace

TEST(Logging, AfterInitEachSeverityReachesItsJavaMethodAndNothingElse) {
    struct row {
        void (*log)(const char *, ...);
        const char *expected;
    };
    const row rows[] = {
        {tavin_debug, "debug:d 1"},
        {tavin_info, "info:i 2"},
        {tavin_warn, "warn:w 3"},
        {tavin_error, "error:e 4"},
    };
    int n = 1;
    for (const row &r : rows) {
        const char first = r.expected[0];
        const std::string err = capture_stderr([&] { r.log("%c %d", first, n); });
        EXPECT_EQ(err, "") << r.expected;
        EXPECT_EQ(host_log(env()), std::vector<std::string>{r.expected});
        ++n;
    }
}

TEST(Logging, FatalReachesJavaFirstThenTheLabelledLine) {
    const std::string err = capture_stderr([] { tavin_fatal("gone %s", "wrong"); });
    EXPECT_EQ(host_log(env()), std::vector<std::string>{"fatal:gone wrong"});
    EXPECT_TRUE(std::regex_match(err, std::regex(line_pattern("FATAL", "gone wrong")))) << err;
}

TAVIN_SCENARIO(log_before_init) {
    tavin_info("plain %d%%", 42);
    tavin_fatal("|fatal too|");
}

TEST(Logging, BeforeInitTheFormattedTextAloneReachesStandardError) {
    const child_result child = run_scenario("log_before_init");
    EXPECT_TRUE(exited_with(child.status, 0)) << child.status << child.err;
    EXPECT_EQ(child.err, "plain 42%|fatal too|");
    EXPECT_EQ(child.out, "") << "Java must not be called before init";
}
