// SPDX-License-Identifier: Apache-2.0
// A run in the foreground hands the terminal's signals to the program and
// gives it the dispositions the host had before, as system(3) does: a signal
// the host ignores (a JVM started in the background of a script ignores
// SIGINT and SIGQUIT) reaches the program ignored, on both ways a child
// starts; one the host catches reaches it at its default.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "launch_support.hpp"

using namespace tavin_test;

namespace {

// Under the foreground, starts a shell that sends itself the signal named by
// TAVIN_CASE, through tavin_exec and through tavin_popen, and tells how each
// ended (tavin_collect's code: 256 + n for signal n); then, the foreground
// left, what the host does with that signal.
TAVIN_SCENARIO(foreground_self_signal) {
    const std::string which = scenario_case();
    const int sig = which == "INT" ? SIGINT : SIGQUIT;
    std::string script = "kill -" + which + " $$";
    std::vector<std::string> words = {"/bin/sh", "-c", script};
    if (tavin_foreground(env, 1) != 0) printf("entering failed\n");
    for (bool pipe : {false, true}) {
        jlong pid = -1;
        jlong fd = -1;
        const int rc =
            pipe ? tavin_popen(env, argv_of(words).data(), &pid, &fd) : tavin_exec(env, argv_of(words).data(), &pid);
        if (rc == 0 && pipe) tavin_close(env, fd);
        printf("%s: %d\n", pipe ? "popen" : "exec", rc == 0 ? tavin_collect(env, pid, -1) : -1);
    }
    if (tavin_foreground(env, 0) != 0) printf("leaving failed\n");
    struct sigaction now {};
    sigaction(sig, nullptr, &now);
    printf("host: %s\n", now.sa_handler == SIG_IGN   ? "ignores it"
                         : now.sa_handler == SIG_DFL ? "default"
                                                     : "catches it");
}

struct foreground_row {
    const char *name;
    const char *signal; // as kill names it
    bool ignored;       // by the host from its start
    std::vector<std::string> jvm_args;
    std::string expected;
    child_path path;
};

class ForegroundRun : public testing::TestWithParam<foreground_row> {};

TEST_P(ForegroundRun, GivesTheProgramTheHostsDispositionOfTheSignal) {
    const foreground_row &row = GetParam();
    if (row.path == child_path::clone3 && !clone3_offered()) GTEST_SKIP() << "clone3 is not offered here";
    scenario_options options = on_path(row.path);
    options.env.push_back(std::string("TAVIN_CASE=") + row.signal);
    options.jvm_args = row.jvm_args;
    if (row.ignored) options.ignored_signals = {std::string(row.signal) == "INT" ? SIGINT : SIGQUIT};
    const child_result result = run_scenario("foreground_self_signal", options);
    EXPECT_TRUE(exited_with(result.status, 0)) << result.err;
    EXPECT_EQ(result.out, row.expected);
    EXPECT_EQ(result.err, per_launch(row.path) + per_launch(row.path));
}

std::vector<foreground_row> foreground_rows() {
    const std::string ignored = "exec: 0\npopen: 0\nhost: ignores it\n";
    const auto died_of = [](int sig, const char *host) {
        const std::string code = std::to_string(256 + sig);
        return "exec: " + code + "\npopen: " + code + "\nhost: " + host + "\n";
    };
    const struct {
        const char *name;
        const char *signal;
        bool ignored;
        std::vector<std::string> jvm_args;
        std::string expected;
    } cases[] = {
        // The JVM leaves an ignored SIGINT ignored.
        {"SIGINT_ignored", "INT", true, {}, ignored},
        // It catches SIGQUIT whatever it found, but not with -Xrs.
        {"SIGQUIT_ignored", "QUIT", true, {"-Xrs"}, ignored},
        {"SIGINT_caught", "INT", false, {}, died_of(SIGINT, "catches it")},
        {"SIGQUIT_caught", "QUIT", true, {}, died_of(SIGQUIT, "catches it")},
    };
    std::vector<foreground_row> rows;
    for (const auto &c : cases) {
        for (child_path p : {child_path::clone3, child_path::vfork})
            rows.push_back({c.name, c.signal, c.ignored, c.jvm_args, c.expected, p});
    }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Rows, ForegroundRun, testing::ValuesIn(foreground_rows()),
                         [](const testing::TestParamInfo<foreground_row> &info) {
                             return std::string(info.param.name) + "_" + name_of(info.param.path);
                         });

} // namespace
