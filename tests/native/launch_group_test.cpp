// SPDX-License-Identifier: Apache-2.0
// The process group and the session a launch gives its program, on each way
// a child starts: the host's own, a group the program leads, a session the
// program leads. The kernel's word for them is /proc/<pid>/stat, read once
// the launch has returned, when the child has executed the program. A
// program that leads its group is then ended through the group, the other
// through its pidfd or id. And the signals' names, as kill -l gives them.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "launch_support.hpp"

using namespace tavin_test;

namespace {

struct grouping_case {
    const char *name;
    int flags;
    bool own_group;
    bool own_session;
};

const grouping_case grouping_cases[] = {
    {"same_group", 0, false, false},
    {"new_group", TAVIN_LAUNCH_GROUP, true, false},
    {"new_session", TAVIN_LAUNCH_SESSION, true, true},
    {"group_and_session", TAVIN_LAUNCH_GROUP | TAVIN_LAUNCH_SESSION, true, true},
};

// The group and the session of pid, "<pgrp> <session>", as the kernel has them.
std::string group_and_session(pid_t pid) {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    // The command's name may hold anything, spaces and parentheses too: the fields
    // after the last ')' are state, parent, group, session.
    std::istringstream fields(stat.substr(stat.rfind(')') + 1));
    std::string state;
    long parent = 0;
    long group = 0;
    long session = 0;
    fields >> state >> parent >> group >> session;
    return std::to_string(group) + " " + std::to_string(session);
}

// Each case in turn: the program's group and session told as "host" when they
// are this process's, "own" when they are the program's id, else as numbers.
TAVIN_SCENARIO(launch_groups) {
    const pid_t host_group = getpgrp();
    const pid_t host_session = getsid(0);
    for (const grouping_case &c : grouping_cases) {
        std::vector<std::string> words = {"/bin/sleep", "30"};
        std::vector<char *> argv = argv_of(words);
        tavin_launch_options options{};
        options.size = sizeof options;
        options.flags = TAVIN_LAUNCH_REPORT | c.flags;
        options.args = argv.data();
        jlong pid = -1;
        jlong pidfd = -1;
        jlong fd = -1;
        const int rc = tavin_launch(env, &options, &pid, &pidfd, &fd);
        if (auto thrown = take_exception(env)) {
            printf("%s: rc %d, %s\n", c.name, rc, thrown->message.c_str());
            continue;
        }
        const auto child = static_cast<pid_t>(pid);
        const auto tell = [&](long id, pid_t host) {
            return id == host ? std::string("host") : id == child ? std::string("own") : std::to_string(id);
        };
        std::istringstream ids(group_and_session(child));
        long group = 0;
        long session = 0;
        ids >> group >> session;
        const int sent = c.own_group ? tavin_signal_group(env, pid, SIGTERM) : tavin_signal(env, pid, pidfd, SIGTERM);
        const int code = tavin_collect(env, pid, pidfd);
        printf("%s: group %s, session %s; sent %d, code %d\n", c.name, tell(group, host_group).c_str(),
               tell(session, host_session).c_str(), sent, code);
        if (pidfd >= 0) close(static_cast<int>(pidfd));
    }
    printf("children %d\n", child_processes());
}

class Grouping : public testing::TestWithParam<child_path> {};

TEST_P(Grouping, TheProgramLeadsTheGroupOrSessionItWasGiven) {
    if (GetParam() == child_path::clone3 && !clone3_offered()) GTEST_SKIP() << "clone3 is not offered here";
    const child_result result = run_scenario("launch_groups", on_path(GetParam()));
    EXPECT_TRUE(exited_with(result.status, 0)) << result.err;
    std::string expected;
    std::string told;
    for (const grouping_case &c : grouping_cases) {
        expected += std::string(c.name) + ": group " + (c.own_group ? "own" : "host") + ", session " +
                    (c.own_session ? "own" : "host") + "; sent 0, code " + std::to_string(256 + SIGTERM) + "\n";
        told += per_launch(GetParam());
    }
    expected += "children 0\n";
    EXPECT_EQ(result.out, expected);
    EXPECT_EQ(result.err, told);
}

std::string path_name(const testing::TestParamInfo<child_path> &info) { return name_of(info.param); }

INSTANTIATE_TEST_SUITE_P(EachPath, Grouping, testing::Values(child_path::clone3, child_path::vfork, child_path::fork),
                         path_name);

TEST(SignalNames, EachNameGivesThePlatformsNumberAndNothingElseGivesOne) {
    const struct {
        const char *name;
        int number;
    } rows[] = {
        {"TERM", SIGTERM},
        {"USR1", SIGUSR1},
        {"WINCH", SIGWINCH},
        {"CONT", SIGCONT},
        {"IO", SIGIO},
        {"RTMIN", SIGRTMIN},
        {"RTMIN+1", SIGRTMIN + 1},
        {"RTMAX-2", SIGRTMAX - 2},
        {"RTMAX", SIGRTMAX},
        // kill -l's names alone: no prefix, no lower case, nothing beyond the range.
        {"SIGTERM", -1},
        {"term", -1},
        {"TERMX", -1},
        {"TER", -1},
        {"", -1},
        {"RTMIN+", -1},
        {"RTMIN-1", -1},
        {"RTMAX+1", -1},
        {"RTMIN+99", -1},
        {"RTMIN+100", -1},
        {"RTMIN+01x", -1},
        {nullptr, -1},
    };
    for (const auto &row : rows)
        EXPECT_EQ(tavin_signal_number(row.name), row.number) << (row.name != nullptr ? row.name : "(null)");
}

} // namespace
