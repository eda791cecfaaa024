// SPDX-License-Identifier: Apache-2.0
// Launches that cannot be made, and broken command arrays. A pipe or a
// child that cannot be created throws its own error and leaves no
// descriptor and no child behind; clone3 refused sends the launch to vfork,
// and clone3 offered keeps it away from vfork; an empty or holed command
// array ends the process with its located assertion.
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__x86_64__)
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#endif

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "launch_support.hpp"

using namespace tavin_test;

namespace {

// ---- A pipe or a child that cannot be made ----------------------------------

struct fault_row {
    const char *name;
    const char *variable; // of the interposer
    int errnum;
    route via;
};

const jlong sentinel_pid = -77;
const jlong sentinel_fd = -78;

// Arms the fault in FAULT (NAME=errno) right before one launch through the
// route in ROUTE (its index in all_routes) and tells, on one line, what the
// launch returned, what it threw and what it left behind.
TAVIN_SCENARIO(launch_fault) {
    const route r = all_routes[std::stoi(getenv("ROUTE"))];
    const std::string fault = getenv("FAULT");
    const std::string variable = fault.substr(0, fault.find('='));
    const std::vector<text> args = {ascii("/bin/true"), ascii("-x"), e_acute};
    std::vector<std::string> words;
    for (const text &a : args)
        words.push_back(jnu_bytes(env, a));
    std::vector<char *> argv = argv_of(words);
    const jobjectArray array = java_array(env, std::vector<std::optional<text>>(args.begin(), args.end()));
    const std::set<std::string> before = pipe_descriptors();
    std::ostringstream line;
    setenv(variable.c_str(), fault.substr(fault.find('=') + 1).c_str(), 1);
    if (!through_jni(r)) {
        jlong pid = sentinel_pid;
        jlong fd = sentinel_fd;
        const int rc = piped(r) ? tavin_popen(env, argv.data(), &pid, &fd) : tavin_exec(env, argv.data(), &pid);
        unsetenv(variable.c_str());
        line << "rc " << rc << ", pid " << pid << ", fd " << fd;
    } else {
        jobject shell = nullptr;
        std::string kept;
        {
            ref_ledger ledger(env);
            shell = call_entry(ledger.env(), piped(r), array);
            kept = unbalanced(ledger);
        }
        unsetenv(variable.c_str());
        line << (shell == nullptr ? "null" : "a NativeShell") << ", " << (kept.empty() ? "all given back" : kept);
    }
    const auto thrown = take_exception(env);
    line << ", " << (thrown ? thrown->clazz + ": " + thrown->message : "nothing thrown");
    const std::vector<std::string> opened = pipes_opened_since(before);
    line << ", " << (opened.empty() ? "no pipe left" : "left open: " + opened.front());
    errno = 0;
    const pid_t waited = waitpid(-1, nullptr, WNOHANG);
    line << ", " << (waited == -1 && errno == ECHILD ? "no child" : "a child: " + std::to_string(waited));
    printf("%s\n", line.str().c_str());
}

class LaunchFault : public testing::TestWithParam<fault_row> {};

TEST_P(LaunchFault, ThrowsItsErrorAndLeavesNothingBehind) {
    const fault_row &row = GetParam();
    scenario_options options;
    // vfork is reached only where clone3 is refused.
    options.preload = std::string(TAVIN_FAULT_LIB) + " " + TAVIN_KERNEL_FAULT_LIB;
    options.env = {"TAVIN_FAIL_CLONE3=" + std::to_string(ENOSYS),
                   std::string("FAULT=") + row.variable + "=" + std::to_string(row.errnum)};
    for (size_t i = 0; i < 4; ++i) {
        if (all_routes[i] == row.via) options.env.push_back("ROUTE=" + std::to_string(i));
    }
    const child_result result = run_scenario("launch_fault", options);
    EXPECT_TRUE(exited_with(result.status, 0)) << result.err;
    const std::string thrown = std::string("org.orlet.jni.NativeShellException: ") + strerror(row.errnum);
    const std::string returned =
        through_jni(row.via) ? "null, all given back"
                             : "rc 1, pid " + std::to_string(sentinel_pid) + ", fd " + std::to_string(sentinel_fd);
    EXPECT_EQ(result.out, returned + ", " + thrown + ", no pipe left, no child\n");
    const bool reached_spawn = std::string(row.variable) == "TAVIN_FAIL_VFORK";
    EXPECT_EQ(result.err, reached_spawn ? per_launch(child_path::vfork) : "");
}

std::vector<fault_row> fault_rows() {
    const struct {
        const char *name;
        const char *variable;
        int errnum;
        bool popen_only;
    } cases[] = {
        {"pipe2_EMFILE", "TAVIN_FAIL_PIPE2", EMFILE, true},
        {"pipe2_ENFILE", "TAVIN_FAIL_PIPE2", ENFILE, true},
        {"vfork_EAGAIN", "TAVIN_FAIL_VFORK", EAGAIN, false},
        {"vfork_ENOMEM", "TAVIN_FAIL_VFORK", ENOMEM, false},
    };
    std::vector<fault_row> rows;
    for (const auto &c : cases) {
        for (route r : all_routes) {
            if (!c.popen_only || piped(r)) rows.push_back({c.name, c.variable, c.errnum, r});
        }
    }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Rows, LaunchFault, testing::ValuesIn(fault_rows()),
                         [](const testing::TestParamInfo<fault_row> &info) {
                             return std::string(info.param.name) + "_" + test_name_of(info.param.via);
                         });

// ---- Which call starts the child --------------------------------------------

// Launches /bin/true through both primitives; tells their exit codes, or what they threw.
std::string launch_true_both_ways(JNIEnv *env) {
    std::vector<std::string> words = {"/bin/true"};
    jlong pid = -1;
    jlong fd = -1;
    std::string told;
    if (tavin_exec(env, argv_of(words).data(), &pid) == 0) told += "exec " + std::to_string(tavin_wait(env, pid));
    if (auto thrown = take_exception(env)) told += "exec threw " + thrown->message;
    if (tavin_popen(env, argv_of(words).data(), &pid, &fd) == 0) {
        tavin_close(env, fd);
        told += ", popen " + std::to_string(tavin_wait(env, pid));
    }
    if (auto thrown = take_exception(env)) told += ", popen threw " + thrown->message;
    return told + "\n";
}

TAVIN_SCENARIO(launch_true) { printf("%s", launch_true_both_ways(env).c_str()); }

TEST(ChildStart, Clone3OfferedNeverCallsVfork) {
    if (!clone3_offered()) GTEST_SKIP() << "clone3 is not offered here";
    // The interposer's vfork aborts the process when it is called unarmed.
    scenario_options options;
    options.preload = TAVIN_FAULT_LIB;
    const child_result result = run_scenario("launch_true", options);
    EXPECT_TRUE(exited_with(result.status, 0)) << result.err;
    EXPECT_EQ(result.out, "exec 0, popen 0\n");
    EXPECT_EQ(result.err, "");
}

// Holds a hundred descriptors, starts /bin/true through tavin_exec and
// tells its exit code and how many of them the host still holds.
TAVIN_SCENARIO(exec_holding_descriptors) {
    std::vector<int> held;
    for (int i = 0; i < 100; ++i)
        held.push_back(dup(STDERR_FILENO));
    std::vector<std::string> words = {"/bin/true"};
    jlong pid = -1;
    const int code = tavin_exec(env, argv_of(words).data(), &pid) == 0 ? tavin_wait(env, pid) : -1;
    int still_open = 0;
    for (int fd : held)
        still_open += fcntl(fd, F_GETFD) != -1 ? 1 : 0;
    printf("exit %d, host holds %d of %zu\n", code, still_open, held.size());
}

// A child that starts in its parent's descriptor table and can leave it
// neither way ends having closed none of the host's, and the launch starts
// again with a copy of the table (whose close_range, refused too, the
// /proc/self/fd listing stands in for).
TEST(ChildStart, UnableToLeaveTheParentsTableStartsAgainTouchingNoDescriptor) {
    if (!clone3_offered()) GTEST_SKIP() << "clone3 is not offered here";
    scenario_options options = on_path(child_path::clone3);
    options.env = {"TAVIN_FAIL_CLOSE_RANGE=" + std::to_string(EPERM), "TAVIN_FAIL_UNSHARE=" + std::to_string(EPERM)};
    const child_result result = run_scenario("exec_holding_descriptors", options);
    EXPECT_TRUE(exited_with(result.status, 0)) << result.err;
    EXPECT_EQ(result.out, "exit 0, host holds 100 of 100\n");
    EXPECT_EQ(result.err, "tavin_kernel_fault: close_range refused\ntavin_kernel_fault: unshare refused\n"
                          "tavin_kernel_fault: close_range refused\n");

    // With unshare allowed, the copy of the table is closed the other way.
    options.env.pop_back();
    const child_result copied = run_scenario("exec_holding_descriptors", options);
    EXPECT_TRUE(exited_with(copied.status, 0)) << copied.err;
    EXPECT_EQ(copied.out, "exit 0, host holds 100 of 100\n");
}

class Clone3Refused : public testing::TestWithParam<int> {};

TEST_P(Clone3Refused, FallsBackOnVfork) {
    // Run alone, the launches succeed; with vfork failing too, its own error
    // is the one thrown: the launch went there.
    scenario_options options;
    options.preload = TAVIN_KERNEL_FAULT_LIB;
    options.env = {"TAVIN_FAIL_CLONE3=" + std::to_string(GetParam())};
    const child_result started = run_scenario("launch_true", options);
    EXPECT_TRUE(exited_with(started.status, 0)) << started.err;
    EXPECT_EQ(started.out, "exec 0, popen 0\n");
    EXPECT_EQ(started.err, "tavin_kernel_fault: clone3 refused\ntavin_kernel_fault: clone3 refused\n");

    options.preload = std::string(TAVIN_FAULT_LIB) + " " + TAVIN_KERNEL_FAULT_LIB;
    options.env.push_back("TAVIN_FAIL_VFORK=" + std::to_string(EAGAIN));
    const child_result failed = run_scenario("launch_true", options);
    EXPECT_TRUE(exited_with(failed.status, 0)) << failed.err;
    EXPECT_EQ(failed.out, std::string("exec threw ") + strerror(EAGAIN) + ", popen threw " + strerror(EAGAIN) + "\n");
}

INSTANTIATE_TEST_SUITE_P(Errors, Clone3Refused, testing::Values(ENOSYS, EPERM),
                         [](const testing::TestParamInfo<int> &info) {
                             return std::string(info.param == ENOSYS ? "ENOSYS" : "EPERM");
                         });

#if defined(__x86_64__)

// Lets this thread's clone3 calls through only with a size of 0, the one
// the library asks whether the call is there with: the call that starts the
// child then fails with CLONE3_ERRNO, as a kernel before 5.5 refuses
// CLONE_CLEAR_SIGHAND (EINVAL) or a filter refuses the call (ENOSYS, EPERM).
void refuse_clone3_that_starts(int errnum) {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 0, 5),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone3, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[1])), // the size, low half
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<unsigned>(errnum) & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
        printf("no filter: %s\n", strerror(errno));
}

// The filter also holds for the threads this one starts, and the C library
// starts them with clone3 too: a launch and an exception before the filter,
// untold, have the JVM load and start what a launch needs of it.
TAVIN_SCENARIO(kernel_refuses_clone3) {
    launch_true_both_ways(env);
    tavin_throw(env, ENOMEM, nullptr);
    take_exception(env);
    refuse_clone3_that_starts(std::stoi(getenv("CLONE3_ERRNO")));
    printf("%s", launch_true_both_ways(env).c_str());
}

struct kernel_row {
    const char *name;
    int clone3_errno;
    bool vfork_fails; // with ENOMEM; else the interposer's vfork is not loaded, or aborts when called
    bool interposed;
    std::string told;
};

class KernelRefusesClone3 : public testing::TestWithParam<kernel_row> {};

TEST_P(KernelRefusesClone3, TheLaunchFallsBackOnVforkOrThrowsItsError) {
    const kernel_row &row = GetParam();
    if (!clone3_offered()) GTEST_SKIP() << "clone3 is not offered here";
    scenario_options options;
    options.env = {"CLONE3_ERRNO=" + std::to_string(row.clone3_errno)};
    if (row.interposed) options.preload = TAVIN_FAULT_LIB;
    if (row.vfork_fails) options.env.push_back("TAVIN_FAIL_VFORK=" + std::to_string(ENOMEM));
    const child_result result = run_scenario("kernel_refuses_clone3", options);
    EXPECT_TRUE(exited_with(result.status, 0)) << result.err;
    EXPECT_EQ(result.out, row.told);
    EXPECT_EQ(result.err, "");
}

std::string thrown_by_both(int errnum) {
    return std::string("exec threw ") + strerror(errnum) + ", popen threw " + strerror(errnum) + "\n";
}

INSTANTIATE_TEST_SUITE_P(
    Rows, KernelRefusesClone3,
    testing::Values(kernel_row{"EINVAL_starts_through_vfork", EINVAL, false, false, "exec 0, popen 0\n"},
                    kernel_row{"EINVAL_reaches_vfork", EINVAL, true, true, thrown_by_both(ENOMEM)},
                    kernel_row{"ENOSYS_reaches_vfork", ENOSYS, true, true, thrown_by_both(ENOMEM)},
                    kernel_row{"EPERM_reaches_vfork", EPERM, true, true, thrown_by_both(ENOMEM)},
                    // vfork, unarmed, would abort the process.
                    kernel_row{"EAGAIN_is_thrown_without_vfork", EAGAIN, false, true, thrown_by_both(EAGAIN)}),
    [](const testing::TestParamInfo<kernel_row> &info) { return info.param.name; });

#endif

// ---- Broken preconditions abort ---------------------------------------------

struct abort_row {
    const char *name;
    bool popen;
    std::vector<std::optional<text>> elements;
    std::string fetched; // what the entry fetched before it stopped
    std::string message;
};

const abort_row abort_rows[] = {
    {"popen_empty", true, {}, "", "tavin_jni: 62: Assertion failed: nargs > 0"},
    {"exec_empty", false, {}, "", "tavin_jni: 141: Assertion failed: nargs > 0"},
    {"popen_null_element",
     true,
     {ascii("/bin/true"), std::nullopt, ascii("x")},
     "element 0\nelement 1\n",
     "tavin_jni: 70: Assertion failed: jstr != NULL"},
    {"exec_null_element",
     false,
     {ascii("/bin/true"), std::nullopt, ascii("x")},
     "element 0\nelement 1\n",
     "tavin_jni: 149: Assertion failed: jstr != NULL"},
    {"exec_without_platform_encoding",
     false,
     {ascii("/bin/true")},
     "",
     "tavin_jni: 233: Assertion failed: encoding != NULL"},
};

// Runs the row named in LAUNCH_ABORT through its entry, fetches echoed.
TAVIN_SCENARIO(launch_abort) {
    const std::string name = getenv("LAUNCH_ABORT");
    for (const abort_row &row : abort_rows) {
        if (name != row.name) continue;
        const jclass manager = manager_class(env);
        Java_org_orlet_jni_ShellManager_init(env, manager);
        if (name == "exec_without_platform_encoding") {
            const jclass system = env->FindClass("java/lang/System");
            const jstring key = env->NewStringUTF("sun.jnu.encoding");
            env->CallStaticObjectMethod(
                system, env->GetStaticMethodID(system, "clearProperty", "(Ljava/lang/String;)Ljava/lang/String;"), key);
            if (env->ExceptionCheck()) printf("System.clearProperty threw\n");
        }
        const jobjectArray array = java_array(env, row.elements);
        ref_ledger ledger(env);
        ledger.echo = true;
        call_entry(ledger.env(), row.popen, array);
    }
    printf("did not abort\n");
}

class BrokenCommand : public testing::TestWithParam<abort_row> {};

TEST_P(BrokenCommand, AbortsWithItsLocatedAssertion) {
    const abort_row &row = GetParam();
    scenario_options options;
    options.env = {std::string("LAUNCH_ABORT=") + row.name};
    const child_result result = run_scenario("launch_abort", options);
    EXPECT_TRUE(aborted(result.status)) << "status " << result.status << "\n" << result.out;
    // The Java log method first, then the labelled line on standard error.
    EXPECT_EQ(result.out, row.fetched + "[host fatal] " + row.message + "\n");
    const std::regex line("FATAL [0-9]{4}\\.[0-9]{2}\\.[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}:000 (.*)\n\n");
    std::smatch m;
    EXPECT_TRUE(std::regex_match(result.err, m, line)) << result.err;
    if (m.size() == 2) {
        EXPECT_EQ(m[1], row.message);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, BrokenCommand, testing::ValuesIn(abort_rows),
                         [](const testing::TestParamInfo<abort_row> &info) { return info.param.name; });

} // namespace
