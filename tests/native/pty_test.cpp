// SPDX-License-Identifier: Apache-2.0
// A program on a pseudo-terminal through the C entries alone, as a C caller
// uses them: the pair opened, the program started on the slave, the slave
// let go, and the master read until the end, which comes after the last
// byte. Through both launch units (the portable build runs macOS's).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.hpp"
#include "launch_support.hpp"

using namespace tavin_test;

namespace {

struct started {
    jlong pid = -1;
    jlong master = -1;
    jlong slave = -1; // kept where the master would drop what it holds, else closed
};

// Starts words on a new terminal of columns by rows, with a null env.
started on_terminal(std::vector<std::string> words, jint columns, jint rows) {
    started s;
    if (tavin_openpty(nullptr, columns, rows, &s.master, &s.slave) != 0) {
        ADD_FAILURE() << "tavin_openpty: " << strerror(errno);
        return s;
    }
    std::vector<char *> argv = argv_of(words);
    tavin_launch_options options{};
    options.size = sizeof options;
    options.flags = TAVIN_LAUNCH_TERMINAL | TAVIN_LAUNCH_REPORT;
    options.args = argv.data();
    options.terminal = s.slave;
    if (tavin_launch(nullptr, &options, &s.pid, nullptr, nullptr) != 0) {
        ADD_FAILURE() << "tavin_launch: " << strerror(errno);
    }
    if (tavin_terminal_keeps_slave() == 0) {
        close(static_cast<int>(s.slave));
        s.slave = -1;
    }
    return s;
}

// Everything until the end, read after the program has ended, as the
// header tells a C caller to: where the slave is kept, what the master
// holds without waiting, then the slave closed, then on to the end.
std::string read_to_end(started &s, jlong wake) {
    std::string got;
    char chunk[1024];
    int n = 0;
    if (s.slave >= 0) {
        while ((n = tavin_read_terminal(nullptr, s.master, wake, chunk, sizeof chunk, 0)) > 0) {
            got.append(chunk, static_cast<size_t>(n));
        }
        EXPECT_EQ(n, -2) << strerror(errno);
        close(static_cast<int>(s.slave));
        s.slave = -1;
    }
    while ((n = tavin_read_terminal(nullptr, s.master, wake, chunk, sizeof chunk, 1)) > 0) {
        got.append(chunk, static_cast<size_t>(n));
    }
    EXPECT_EQ(n, 0) << strerror(errno);
    return got;
}

int collect(jlong pid) {
    int status = 0;
    EXPECT_EQ(waitpid(static_cast<pid_t>(pid), &status, 0), pid);
    return status;
}

} // namespace

TEST(PseudoTerminal, TheProgramSeesItsSizeAndEveryByteComesAfterItEnded) {
    int pipe_ends[2] = {-1, -1};
    ASSERT_EQ(pipe(pipe_ends), 0);
    started s = on_terminal({"/bin/sh", "-c", "stty size; tty; head -c 3000 /dev/zero | tr '\\000' y"}, 91, 17);
    ASSERT_GT(s.pid, 0);
    EXPECT_EQ(collect(s.pid), 0);
    const std::string got = read_to_end(s, pipe_ends[0]);
    EXPECT_EQ(got.substr(0, 7), "17 91\r\n");
    EXPECT_EQ(got.find("/dev/pts/"), 7U) << got;
    EXPECT_EQ(got.size() - got.find_first_of('y'), 3000U);
    EXPECT_EQ(got.find_first_not_of('y', got.find_first_of('y')), std::string::npos);
    close(static_cast<int>(s.master));
    close(pipe_ends[0]);
    close(pipe_ends[1]);
}

// Another thread's way to end a read of a program that stays silent; then
// the resize that the program answers, read to the end without a wake.
TEST(PseudoTerminal, AWakeEndsAReadAndAResizeIsSeen) {
    int pipe_ends[2] = {-1, -1};
    ASSERT_EQ(pipe(pipe_ends), 0);
    started s =
        on_terminal({"/bin/sh", "-c", "trap 'stty size; kill $!; exit 3' WINCH; sleep 60 & echo up; wait"}, 80, 24);
    ASSERT_GT(s.pid, 0);
    std::string seen;
    char chunk[256];
    while (seen.find("up\r\n") == std::string::npos) {
        const int n = tavin_read_terminal(nullptr, s.master, pipe_ends[0], chunk, sizeof chunk, 1);
        ASSERT_GT(n, 0);
        seen.append(chunk, static_cast<size_t>(n));
    }
    close(pipe_ends[1]);
    EXPECT_EQ(tavin_read_terminal(nullptr, s.master, pipe_ends[0], chunk, sizeof chunk, 1), 0);
    EXPECT_EQ(tavin_resize(nullptr, s.master, 100, 30), 0);
    EXPECT_EQ(WEXITSTATUS(collect(s.pid)), 3);
    EXPECT_EQ(read_to_end(s, -1), "30 100\r\n");
    close(static_cast<int>(s.master));
    close(pipe_ends[0]);
}

// The options a terminal refuses are OptionsRefused's rows.
TEST(PseudoTerminal, RefusedSizesOpenNothing) {
    JNIEnv *e = env();
    jlong master = -7;
    jlong slave = -7;
    for (const jint side : {0, -1, 65536}) {
        EXPECT_EQ(tavin_openpty(e, side, 24, &master, &slave), -1) << side;
        const auto thrown = take_exception(e);
        EXPECT_EQ(thrown ? thrown->message : "nothing thrown", strerror(EINVAL)) << side;
    }
    EXPECT_EQ(tavin_openpty(e, 80, 24, nullptr, &slave), -1);
    EXPECT_TRUE(take_exception(e).has_value());
    EXPECT_EQ(master, -7);
    EXPECT_EQ(slave, -7);
    EXPECT_EQ(tavin_resize(e, STDERR_FILENO, 0, 24), -1);
    EXPECT_TRUE(take_exception(e).has_value());
}

// A host that ignores the terminal's signals (started with nohup, or in a
// script's background) and SIGUSR1: the program on the terminal gets the
// terminal's signals at their defaults, as from a terminal emulator, and
// SIGUSR1 still ignored, as every launch passes on what the host ignores.
TAVIN_SCENARIO(pty_signals_ignored_by_the_host) {
    for (const int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTSTP, SIGUSR1}) {
        signal(sig, SIG_IGN);
    }
    started s = on_terminal({"/bin/grep", "SigIgn", "/proc/self/status"}, 80, 24);
    printf("status: %d\n", WEXITSTATUS(collect(s.pid)));
    printf("%s", read_to_end(s, -1).c_str());
    close(static_cast<int>(s.master));
}

TEST(PseudoTerminal, TheTerminalsSignalsReachTheProgramAtTheirDefaults) {
    const child_result result = run_scenario("pty_signals_ignored_by_the_host");
    ASSERT_TRUE(exited_with(result.status, 0)) << result.err;
    const auto at = result.out.find("SigIgn:");
    ASSERT_NE(at, std::string::npos) << result.out;
    const unsigned long long ignored = std::stoull(result.out.substr(at + 7), nullptr, 16);
    const auto bit = [](int sig) { return 1ULL << (sig - 1); };
    for (const int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTSTP}) {
        EXPECT_EQ(ignored & bit(sig), 0ULL) << strsignal(sig) << " is ignored: " << result.out;
    }
    EXPECT_NE(ignored & bit(SIGUSR1), 0ULL) << result.out;
}
