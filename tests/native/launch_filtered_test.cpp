// SPDX-License-Identifier: Apache-2.0
// Launches under a seccomp allow-list written between clone3 and
// close_range: clone3 passes, close_range and unshare are refused with
// EPERM, so a child that starts in its parent's descriptor table cannot
// leave it. Every way into the library still starts its program, the pipe
// carries its bytes, the exit code comes back, and the refused start leaves
// no child, pipe or pidfd behind. The filter is installed in the scenario's
// own process (it is inherited and can never be taken off), for all its
// threads, as a container runtime installs it before the JVM starts. With
// the fault interposer refusing the same calls: the first child that cannot
// leave the table decides for the rest of the process.
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "launch_support.hpp"

using namespace tavin_test;

namespace {

// The architecture the filter reads system call numbers for: this build's.
#if defined(__x86_64__)
constexpr uint32_t filter_arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr uint32_t filter_arch = AUDIT_ARCH_AARCH64;
#elif defined(__i386__)
constexpr uint32_t filter_arch = AUDIT_ARCH_I386;
#elif defined(__arm__) && !defined(__ARMEB__)
constexpr uint32_t filter_arch = AUDIT_ARCH_ARM;
#elif defined(__powerpc64__) && defined(__LITTLE_ENDIAN__)
constexpr uint32_t filter_arch = AUDIT_ARCH_PPC64LE;
#elif defined(__s390x__)
constexpr uint32_t filter_arch = AUDIT_ARCH_S390X;
#elif defined(__riscv) && __riscv_xlen == 64
constexpr uint32_t filter_arch = AUDIT_ARCH_RISCV64;
#else
constexpr uint32_t filter_arch = 0; // the test skips
#endif

#if !defined(SYS_close_range)
#define SYS_close_range 436
#endif
#if !defined(SYS_seccomp)
#define SYS_seccomp __NR_seccomp
#endif

const char *const refused_line = "close_range and unshare refused";
const char *const no_filter = "no seccomp filter here: ";

// Installs the allow-list on every thread of this process and tells, on a
// line of its own, that both calls are refused now, or why not.
void refuse_leaving_the_table() {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        // A number of another architecture names another call: not read.
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, filter_arch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_close_range, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_unshare, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<unsigned>(EPERM) & SECCOMP_RET_DATA)),
    };
    sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        printf("no new privileges refused: %s\n", strerror(errno));
        return;
    }
    const long rc = syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &program);
    if (rc != 0) {
        // EINVAL or ENOSYS: a kernel without seccomp filters, or an emulator.
        const bool unavailable = rc < 0 && (errno == EINVAL || errno == ENOSYS);
        printf("%s%s\n", unavailable ? no_filter : "the filter was refused: ",
               rc > 0 ? "another thread's filter differs" : strerror(errno));
        return;
    }
    // Unfiltered, the first is EINVAL (first above last) and the second does nothing.
    errno = 0;
    const bool close_range_refused = syscall(SYS_close_range, ~0U, 0U, 0U) == -1 && errno == EPERM;
    errno = 0;
    const bool unshare_refused = unshare(0) == -1 && errno == EPERM;
    printf("%s\n", close_range_refused && unshare_refused ? refused_line : "the filter does not hold");
}

// This process's pidfds, as "<fd>": the JVM makes none of its own.
std::set<std::string> pidfds() {
    std::set<std::string> found;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code gone;
        if (std::filesystem::read_symlink(entry.path(), gone).string() == "anon_inode:[pidfd]")
            found.insert(entry.path().filename().string());
    }
    return found;
}

struct started {
    bool ok = false;
    jlong pid = -1;
    jlong pidfd = -1;
    jlong fd = -1;
};

using start_fn = started (*)(JNIEnv *env, std::vector<std::string> &words);

started by_exec(JNIEnv *env, std::vector<std::string> &words) {
    started s;
    s.ok = tavin_exec(env, argv_of(words).data(), &s.pid) == 0;
    return s;
}

started by_popen(JNIEnv *env, std::vector<std::string> &words) {
    started s;
    s.ok = tavin_popen(env, argv_of(words).data(), &s.pid, &s.fd) == 0;
    return s;
}

started by_start_piped(JNIEnv *env, std::vector<std::string> &words) {
    started s;
    s.ok = tavin_start(env, argv_of(words).data(), 1, &s.pid, &s.pidfd, &s.fd) == 0;
    return s;
}

started by_launch(JNIEnv *env, std::vector<std::string> &words, int flags) {
    std::vector<char *> argv = argv_of(words);
    tavin_launch_options options{};
    options.size = sizeof options;
    options.flags = flags;
    options.args = argv.data();
    started s;
    s.ok = tavin_launch(env, &options, &s.pid, &s.pidfd, &s.fd) == 0;
    return s;
}

started by_reporting_launch(JNIEnv *env, std::vector<std::string> &words) {
    return by_launch(env, words, TAVIN_LAUNCH_REPORT);
}

started by_reporting_piped_launch(JNIEnv *env, std::vector<std::string> &words) {
    return by_launch(env, words, TAVIN_LAUNCH_REPORT | TAVIN_LAUNCH_PIPED);
}

started by_entry(JNIEnv *env, std::vector<std::string> &words, bool pipe) {
    std::vector<std::optional<text>> args;
    for (const std::string &w : words)
        args.emplace_back(ascii(w));
    const jobjectArray array = java_array(env, args);
    started s;
    const jobject shell = call_entry(env, pipe, array);
    if (shell != nullptr) {
        s.ok = true;
        s.pid = shell_field(env, shell, "pid");
        s.fd = shell_field(env, shell, "fd");
        env->DeleteLocalRef(shell);
    }
    env->DeleteLocalRef(array);
    return s;
}

started by_exec_entry(JNIEnv *env, std::vector<std::string> &words) { return by_entry(env, words, false); }
started by_popen_entry(JNIEnv *env, std::vector<std::string> &words) { return by_entry(env, words, true); }

struct filtered_row {
    const char *name;
    start_fn start;
    bool piped;
};

const filtered_row filtered_rows[] = {
    {"tavin_exec", by_exec, false},
    {"tavin_popen", by_popen, true},
    {"tavin_start_piped", by_start_piped, true},
    {"tavin_launch_reporting", by_reporting_launch, false},
    {"tavin_launch_reporting_piped", by_reporting_piped_launch, true},
    {"ShellManager_exec", by_exec_entry, false},
    {"ShellManager_popen", by_popen_entry, true},
};

// Under the filter, launches twice the way the row in TAVIN_CASE names (the
// first launch of a process and one after it): /bin/cat fed one line through
// the pipe, or a shell that exits with 7. Tells each launch's exit code, or
// what it threw, and at the end what the host holds that it did not before.
TAVIN_SCENARIO(launch_under_filter) {
    const std::string name = scenario_case();
    const filtered_row *row = nullptr;
    for (const filtered_row &r : filtered_rows)
        if (name == r.name) row = &r;
    if (row == nullptr) {
        printf("no row %s\n", name.c_str());
        return;
    }
    refuse_leaving_the_table();
    const std::set<std::string> pipes_before = pipe_descriptors();
    const std::set<std::string> pidfds_before = pidfds();
    for (int n = 1; n <= 2; ++n) {
        std::vector<std::string> words =
            row->piped ? std::vector<std::string>{"/bin/cat"} : std::vector<std::string>{"/bin/sh", "-c", "exit 7"};
        fflush(stdout);
        const started s = row->start(env, words);
        if (!s.ok) {
            const auto thrown = take_exception(env);
            printf("launch %d threw %s\n", n, thrown ? thrown->message.c_str() : "nothing");
            continue;
        }
        if (row->piped) {
            const std::string line = "line " + std::to_string(n) + " through the pipe\n";
            tavin_write(env, s.fd, line.data(), static_cast<int>(line.size()));
            tavin_close(env, s.fd);
        }
        const int code = s.pidfd >= 0 ? tavin_collect(env, s.pid, s.pidfd) : tavin_wait(env, s.pid);
        if (s.pidfd >= 0) tavin_close(env, s.pidfd);
        if (const auto thrown = take_exception(env))
            printf("feeding or collecting launch %d threw %s\n", n, thrown->message.c_str());
        printf("launch %d exit %d\n", n, code);
    }
    std::string left;
    for (const std::string &pipe : pipes_opened_since(pipes_before))
        left += " pipe " + pipe;
    for (const std::string &fd : pidfds())
        if (pidfds_before.count(fd) == 0) left += " pidfd " + fd;
    errno = 0;
    const pid_t waited = waitpid(-1, nullptr, WNOHANG);
    if (waited != -1 || errno != ECHILD) left += " child " + std::to_string(waited);
    printf("%s\n", left.empty() ? "nothing left behind" : ("left:" + left).c_str());
}

void PrintTo(const filtered_row &row, std::ostream *os) { *os << row.name; }

class LaunchFiltered : public testing::TestWithParam<filtered_row> {};

TEST_P(LaunchFiltered, StartsTheProgramWhenTheChildCannotLeaveTheParentsTable) {
    const filtered_row &row = GetParam();
    if (filter_arch == 0) GTEST_SKIP() << "no seccomp architecture is known to this test for this build's";
    const child_result result = run_scenario("launch_under_filter", for_case(row.name));
    if (result.out.rfind(no_filter, 0) == 0) GTEST_SKIP() << result.out;
    EXPECT_TRUE(exited_with(result.status, 0)) << "status " << result.status << "\n" << result.err;
    std::string expected = std::string(refused_line) + "\n";
    for (int n = 1; n <= 2; ++n) {
        if (row.piped) expected += "line " + std::to_string(n) + " through the pipe\n";
        expected += "launch " + std::to_string(n) + " exit " + (row.piped ? "0" : "7") + "\n";
    }
    EXPECT_EQ(result.out, expected + "nothing left behind\n");
    EXPECT_EQ(result.err, "");
}

INSTANTIATE_TEST_SUITE_P(Ways, LaunchFiltered, testing::ValuesIn(filtered_rows),
                         [](const testing::TestParamInfo<filtered_row> &info) { return info.param.name; });

// Holding a hundred descriptors, starts /bin/true three times through
// tavin_exec and tells each exit code and how many of them the host holds.
TAVIN_SCENARIO(exec_three_times_holding_descriptors) {
    std::vector<int> held;
    for (int i = 0; i < 100; ++i)
        held.push_back(dup(STDERR_FILENO));
    std::vector<std::string> words = {"/bin/true"};
    for (int n = 1; n <= 3; ++n) {
        jlong pid = -1;
        const int code = tavin_exec(env, argv_of(words).data(), &pid) == 0 ? tavin_wait(env, pid) : -1;
        if (const auto thrown = take_exception(env)) printf("launch %d threw %s\n", n, thrown->message.c_str());
        printf("exit %d, ", code);
    }
    int still_open = 0;
    for (int fd : held)
        still_open += fcntl(fd, F_GETFD) != -1 ? 1 : 0;
    printf("host holds %d of %zu\n", still_open, held.size());
    for (int fd : held)
        close(fd);
}

// The first child that cannot leave the table decides for the process:
// that launch alone tries to leave it (the interposer tells each refusal),
// the later ones start with a copy at once, whose own close_range is the
// one refusal each tells. Where leaving works, every launch shares the
// table and leaves it again.
TEST(TableKept, TheFirstChildThatCannotLeaveDecidesForTheProcess) {
    if (!clone3_offered()) GTEST_SKIP() << "clone3 is not offered here";
    const std::string close_range = "tavin_kernel_fault: close_range refused\n";
    const std::string unshare = "tavin_kernel_fault: unshare refused\n";
    scenario_options options = on_path(child_path::clone3);
    options.env = {"TAVIN_FAIL_CLOSE_RANGE=" + std::to_string(EPERM), "TAVIN_FAIL_UNSHARE=" + std::to_string(EPERM)};
    const child_result kept = run_scenario("exec_three_times_holding_descriptors", options);
    EXPECT_TRUE(exited_with(kept.status, 0)) << kept.err;
    EXPECT_EQ(kept.out, "exit 0, exit 0, exit 0, host holds 100 of 100\n");
    EXPECT_EQ(kept.err, close_range + unshare + close_range + close_range + close_range);

    options.env.pop_back();
    const child_result left = run_scenario("exec_three_times_holding_descriptors", options);
    EXPECT_TRUE(exited_with(left.status, 0)) << left.err;
    EXPECT_EQ(left.out, "exit 0, exit 0, exit 0, host holds 100 of 100\n");
    // Each launch: close_range refused to leave the table, unshare leaves
    // it, and close_range refused once more to mark the copy.
    EXPECT_EQ(left.err, close_range + close_range + close_range + close_range + close_range + close_range);
}

} // namespace
