// SPDX-License-Identifier: Apache-2.0
// A C caller without a JVM passes a null env. Each entry that can fail must
// then fail as the C library does: its failure value returned, the system's
// error number in errno, no exception and no crash. Each row runs in a
// process of its own, so that an entry that touches the null env is a
// failed row with its signal, and the other rows still tell their story.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "launch_support.hpp"

using namespace tavin_test;

namespace {

// A descriptor number that is surely not open: one that was, and is closed now.
int closed_descriptor() {
    const int fd = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 4000);
    close(fd);
    return fd;
}

// One reporting launch with a null env; args[0] and the directory as given.
int launch_reported(const char *program, const char *directory) {
    std::vector<std::string> words = {program};
    std::vector<char *> argv = argv_of(words);
    tavin_launch_options options{};
    options.size = sizeof options;
    options.flags = TAVIN_LAUNCH_REPORT;
    options.args = argv.data();
    options.directory = directory;
    jlong pid = -7;
    return tavin_launch(nullptr, &options, &pid, nullptr, nullptr);
}

struct null_env_row {
    const char *name;
    long (*call)(); // the entry's result, 0 for one that returns nothing
    long fails_with;
    int linux_errnum;
    int spawn_errnum; // where the library is built of macOS's launch units
};

const std::vector<null_env_row> &null_env_rows() {
    static char cat[] = "/bin/cat";
    static char *const cat_args[] = {cat, nullptr};
    static const std::vector<null_env_row> rows = {
        {"tavin_throw",
         [] {
             tavin_throw(nullptr, ENOENT, nullptr);
             return 0L;
         },
         0, ENOENT, ENOENT},
        // Nothing is looked up, so a class that does not exist is no abort either.
        {"tavin_throw_of_a_missing_class",
         [] {
             tavin_throw(nullptr, EBADF, "org/orlet/jni/NoSuchException");
             return 0L;
         },
         0, EBADF, EBADF},
        {"tavin_wait", [] { return static_cast<long>(tavin_wait(nullptr, 1)); }, -1, ECHILD, ECHILD},
        {"tavin_exited", [] { return static_cast<long>(tavin_exited(nullptr, 1, -1, 0)); }, -1, ECHILD, ECHILD},
        {"tavin_collect", [] { return static_cast<long>(tavin_collect(nullptr, 1, -1)); }, -1, ECHILD, ECHILD},
        {"tavin_signal", [] { return static_cast<long>(tavin_signal(nullptr, getpid(), -1, -1)); }, -1, EINVAL, EINVAL},
        {"tavin_write",
         [] {
             tavin_write(nullptr, closed_descriptor(), "x", 1);
             return 0L;
         },
         0, EBADF, EBADF},
        {"tavin_close",
         [] {
             tavin_close(nullptr, closed_descriptor());
             return 0L;
         },
         0, EBADF, EBADF},
        {"tavin_launch_into_a_missing_directory",
         [] { return static_cast<long>(launch_reported("/bin/true", "/nonexistent/tavin-missing")); },
         TAVIN_LAUNCH_NO_DIRECTORY, ENOENT, ENOENT},
        {"tavin_launch_of_a_missing_program",
         [] { return static_cast<long>(launch_reported("/nonexistent/tavin-missing", nullptr)); },
         TAVIN_LAUNCH_NO_PROGRAM, ENOENT, ENOENT},
        {"tavin_launch_of_refused_options",
         [] {
             const tavin_launch_options options{};
             jlong pid = -7;
             return static_cast<long>(tavin_launch(nullptr, &options, &pid, nullptr, nullptr));
         },
         TAVIN_LAUNCH_FAILED, EINVAL, EINVAL},
        {"tavin_popen_without_ret_fd",
         [] {
             jlong pid = -7;
             return static_cast<long>(tavin_popen(nullptr, cat_args, &pid, nullptr));
         },
         TAVIN_LAUNCH_FAILED, EINVAL, EINVAL},
        // Standard input is /dev/null, and a session of its own has no terminal.
        {"tavin_terminal", [] { return setsid() < 0 ? -100L : static_cast<long>(tavin_terminal(nullptr)); }, -1, ENXIO,
         ENXIO},
        {"tavin_getmode",
         [] {
             tavin_mode mode{};
             return static_cast<long>(tavin_getmode(nullptr, STDIN_FILENO, &mode));
         },
         -1, ENOTTY, ENOTTY},
        {"tavin_setmode_of_an_unknown_when",
         [] {
             const tavin_mode mode{};
             return static_cast<long>(tavin_setmode(nullptr, STDIN_FILENO, 3, &mode));
         },
         -1, EINVAL, EINVAL},
        {"tavin_size",
         [] {
             jint rows = 0;
             jint columns = 0;
             return static_cast<long>(tavin_size(nullptr, STDIN_FILENO, &rows, &columns));
         },
         -1, ENOTTY, ENOTTY},
        {"tavin_openpty_of_no_size",
         [] {
             jlong master = -7;
             jlong slave = -7;
             return static_cast<long>(tavin_openpty(nullptr, 0, 24, &master, &slave));
         },
         -1, EINVAL, EINVAL},
        {"tavin_resize_of_a_closed_descriptor",
         [] { return static_cast<long>(tavin_resize(nullptr, closed_descriptor(), 80, 24)); }, -1, EBADF, EBADF},
        {"tavin_read_terminal_of_a_closed_descriptor",
         [] {
             char got[1];
             return static_cast<long>(tavin_read_terminal(nullptr, closed_descriptor(), -1, got, 1, 1));
         },
         -1, EBADF, EBADF},
        {"tavin_watch", [] { return static_cast<long>(tavin_watch(nullptr, closed_descriptor(), -1, 0)); }, -1, EBADF,
         ENOSYS},
        {"tavin_ready",
         [] {
             jlong tokens[1] = {};
             return static_cast<long>(tavin_ready(nullptr, closed_descriptor(), tokens, 1));
         },
         -1, EBADF, ENOSYS},
        {"tavin_wake", [] { return static_cast<long>(tavin_wake(nullptr, closed_descriptor())); }, -1, EBADF, ENOSYS},
    };
    return rows;
}

std::string told(long rc, int errnum, int children) {
    return "rc " + std::to_string(rc) + ", errno " + strerror(errnum) + ", children " + std::to_string(children) + "\n";
}

} // namespace

// TAVIN_CASE names the row; what it tells goes to standard output.
TAVIN_SCENARIO(null_env_call) {
    const std::string name = scenario_case();
    for (const null_env_row &row : null_env_rows()) {
        if (name != row.name) continue;
        errno = 0;
        const long rc = row.call();
        const int errnum = errno;
        printf("%s", told(rc, errnum, child_processes()).c_str());
        return;
    }
    printf("no row %s\n", name.c_str());
}

class NullEnv : public testing::TestWithParam<null_env_row> {};

TEST_P(NullEnv, FailsByItsResultAndErrnoAlone) {
    const null_env_row &row = GetParam();
    scenario_options options = for_case(row.name);
    options.stdin_path = "/dev/null";
    const child_result result = run_scenario("null_env_call", options);
    EXPECT_TRUE(exited_with(result.status, 0)) << row.name << ": status " << result.status << "\n" << result.err;
    const int errnum = launches_by_spawn() ? row.spawn_errnum : row.linux_errnum;
    EXPECT_EQ(result.out, told(row.fails_with, errnum, 0)) << row.name;
    EXPECT_EQ(result.err, "") << row.name;
}

INSTANTIATE_TEST_SUITE_P(Rows, NullEnv, testing::ValuesIn(null_env_rows()),
                         [](const testing::TestParamInfo<null_env_row> &info) { return info.param.name; });
