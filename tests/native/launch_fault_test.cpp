// Launches that cannot be made, and broken command arrays. A pipe or a
// child that cannot be created throws its own error and leaves no
// descriptor and no child behind; clone3 refused sends the launch to vfork,
// and clone3 offered keeps it away from vfork; an empty or holed command
// array ends the process with its located assertion.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "launch_support.hpp"

extern "C" JNIEXPORT void JNICALL Java_org_orlet_jni_ShellManager_init(JNIEnv *env, jclass cls);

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
    EXPECT_EQ(result.err, reached_spawn ? "tavin_kernel_fault: clone3 refused\n" : "");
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

// Launches /bin/true through both primitives and tells their exit codes, or what they threw.
TAVIN_SCENARIO(launch_true) {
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
    printf("%s\n", told.c_str());
}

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
