// SPDX-License-Identifier: Apache-2.0
// How a launch that starts no program shows: the child of a program that
// cannot be executed, or whose standard input cannot be set up, reports
// "Failed to launch '<path>' (errno <n>)" with that call's errno on standard
// error and exits with 1; the host's own buffered output stays the host's.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <gtest/gtest.h>

#include "launch_support.hpp"

using namespace tavin_test;

namespace {

struct cannot_start_row {
    const char *name;
    std::string path; // relative ones are taken in the test's directory
    int errnum;       // 0: the program runs
    route via;
};

class ProgramThatCannotStart : public testing::TestWithParam<cannot_start_row> {
  protected:
    scratch_dir dir;
    std::string previous_dir;

    void SetUp() override {
        ASSERT_EQ(symlink("/bin/true", (dir / "here").c_str()), 0);
        write_file(dir / "plain", "#!/bin/sh\nexit 0\n", 0644);
        write_file(dir / "garbage", std::string("\x7f\x01garbage", 9), 0755);
        // A bare name is a path in the current directory, never looked up in PATH.
        setenv("PATH", "/usr/bin:/bin", 1);
        previous_dir = std::filesystem::current_path();
        ASSERT_EQ(chdir(dir.path.c_str()), 0);
    }
    void TearDown() override { EXPECT_EQ(chdir(previous_dir.c_str()), 0); }
};

TEST_P(ProgramThatCannotStart, StillGivesAChildThatReportsAndExitsWithOne) {
    const cannot_start_row &row = GetParam();
    const std::string path = row.path == "<dir>" ? dir.path : row.path;
    int code = -1;
    const std::string err = capture_stderr([&] { code = finish(launch(row.via, {ascii(path)})); });
    EXPECT_EQ(err, row.errnum == 0 ? "" : launch_failure(path, row.errnum));
    EXPECT_EQ(code, row.errnum == 0 ? 0 : 1);
    EXPECT_EQ(child_processes(), 0);
}

std::vector<cannot_start_row> cannot_start_rows() {
    const struct {
        const char *name;
        std::string path;
        int errnum;
    } cases[] = {
        {"missing", "/nonexistent/tavin-missing", ENOENT},
        {"bare_name_only_in_PATH", "true", ENOENT},
        {"bare_name_in_the_current_directory", "here", 0},
        {"not_executable", "./plain", EACCES},
        {"not_a_program", "./garbage", ENOEXEC},
        {"a_directory", "<dir>", EACCES},
        // Longer than any path execv takes: the message still comes whole.
        {"too_long", "/" + std::string(PATH_MAX + 900, 'x'), ENAMETOOLONG},
    };
    std::vector<cannot_start_row> rows;
    for (const auto &c : cases) {
        for (route r : all_routes)
            rows.push_back({c.name, c.path, c.errnum, r});
    }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Rows, ProgramThatCannotStart, testing::ValuesIn(cannot_start_rows()),
                         [](const testing::TestParamInfo<cannot_start_row> &info) {
                             return std::string(info.param.name) + "_" + test_name_of(info.param.via);
                         });

TAVIN_SCENARIO(failed_launch_keeps_stdio_buffer) {
    setvbuf(stdout, nullptr, _IOFBF, BUFSIZ);
    printf("marker");
    char path[] = "/nonexistent/tavin-missing";
    char *argv[] = {path, nullptr};
    jlong pid = -1;
    jlong fd = -1;
    tavin_exec(env, argv, &pid);
    const int exec_code = tavin_wait(env, pid);
    tavin_popen(env, argv, &pid, &fd);
    tavin_close(env, fd);
    const int popen_code = tavin_wait(env, pid);
    printf(" after: %d %d\n", exec_code, popen_code);
}

class FailedLaunch : public testing::TestWithParam<child_path> {};

TEST_P(FailedLaunch, LeavesTheHostsUnflushedOutputToTheHost) {
    if (GetParam() == child_path::clone3 && !clone3_offered()) GTEST_SKIP() << "clone3 is not offered here";
    const child_result result = run_scenario("failed_launch_keeps_stdio_buffer", on_path(GetParam()));
    EXPECT_TRUE(exited_with(result.status, 0)) << result.err;
    EXPECT_EQ(result.out, "marker after: 1 1\n");
    const std::string each = per_launch(GetParam()) + launch_failure("/nonexistent/tavin-missing", ENOENT);
    EXPECT_EQ(result.err, each + each);
}

INSTANTIATE_TEST_SUITE_P(BothPaths, FailedLaunch, testing::Values(child_path::clone3, child_path::vfork),
                         [](const testing::TestParamInfo<child_path> &info) { return name_of(info.param); });

// ---- The child's standard input cannot be set up -----------------------------

// Feeds /bin/cat through popen; with STDIN_CLOSED the host's descriptor 0 is
// closed first, so that the pipe's read end is descriptor 0 itself.
TAVIN_SCENARIO(popen_stdin_setup) {
    if (getenv("STDIN_CLOSED") != nullptr) close(STDIN_FILENO);
    printf("%s\n", feed_cat(env, "").c_str());
}

struct setup_row {
    const char *name;
    std::string fault; // for the interposer
    bool stdin_closed;
    std::string told; // what the interposer tells
    int errnum;
    child_path path;
};

class StdinSetupFails : public testing::TestWithParam<setup_row> {};

TEST_P(StdinSetupFails, ChildReportsThatCallsErrnoAndExitsWithOne) {
    const setup_row &row = GetParam();
    if (row.path == child_path::clone3 && !clone3_offered()) GTEST_SKIP() << "clone3 is not offered here";
    scenario_options options = on_path(row.path);
    options.env.push_back(row.fault);
    if (row.stdin_closed) options.env.push_back("STDIN_CLOSED=1");
    const child_result result = run_scenario("popen_stdin_setup", options);
    EXPECT_TRUE(exited_with(result.status, 0)) << result.err;
    EXPECT_EQ(result.out, "exit code 1, nothing thrown\n");
    EXPECT_EQ(result.err, per_launch(row.path) + row.told + launch_failure("/bin/cat", row.errnum));
}

std::vector<setup_row> setup_rows() {
    const struct {
        const char *name;
        std::string fault;
        bool stdin_closed;
        std::string told;
        int errnum;
    } cases[] = {
        {"dup2", "TAVIN_FAIL_DUP2=" + std::to_string(EMFILE), false, "tavin_kernel_fault: dup2 refused\n", EMFILE},
        {"fcntl_on_descriptor_0", "TAVIN_FAIL_FCNTL=" + std::to_string(EBADF), true,
         "tavin_kernel_fault: fcntl(F_SETFD, 0) refused\n", EBADF},
    };
    std::vector<setup_row> rows;
    for (const auto &c : cases) {
        for (child_path p : {child_path::clone3, child_path::vfork})
            rows.push_back({c.name, c.fault, c.stdin_closed, c.told, c.errnum, p});
    }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Rows, StdinSetupFails, testing::ValuesIn(setup_rows()),
                         [](const testing::TestParamInfo<setup_row> &info) {
                             return std::string(info.param.name) + "_" + name_of(info.param.path);
                         });

} // namespace
