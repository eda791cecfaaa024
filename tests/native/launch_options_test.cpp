// SPDX-License-Identifier: Apache-2.0
// What a launch's options give the program beyond its arguments, through
// tavin_launch and through ShellManager.launch, on both ways a child starts
// (clone3, and vfork when clone3 is refused): the directory it starts in
// and the environment it receives. A child that cannot change to the
// directory or execute the program raises NativeShellException with the
// system's text and names the step, collected, with nothing left open. The
// options' size lets older callers in and keeps unknown options out.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "launch_support.hpp"

using namespace tavin_test;

namespace {

// ---- One launch through either entry ----------------------------------------

struct request {
    std::vector<std::string> args;
    std::optional<std::string> directory;
    std::optional<std::vector<std::string>> environment;
    int flags = TAVIN_LAUNCH_REPORT;
};

struct launched {
    int rc = -1; // tavin_launch's result; for the JNI entry 0, or 1 + ids[3] when it threw
    jlong pid = -1;
    jlong pidfd = -1;
    jlong fd = -1;
    std::optional<exception_info> thrown;
};

jbyteArray java_bytes(JNIEnv *env, const std::string &bytes) {
    const jbyteArray array = env->NewByteArray(static_cast<jsize>(bytes.size()));
    env->SetByteArrayRegion(array, 0, static_cast<jsize>(bytes.size()), reinterpret_cast<const jbyte *>(bytes.data()));
    return array;
}

launched launch_direct(JNIEnv *env, const request &r) {
    std::vector<std::string> words = r.args;
    std::vector<char *> argv = argv_of(words);
    std::vector<std::string> entries = r.environment.value_or(std::vector<std::string>{});
    std::vector<char *> envp = argv_of(entries);
    tavin_launch_options options{};
    options.size = sizeof options;
    options.flags = r.flags;
    options.args = argv.data();
    options.directory = r.directory ? r.directory->c_str() : nullptr;
    options.environment = r.environment ? envp.data() : nullptr;
    launched l;
    l.rc = tavin_launch(env, &options, &l.pid, &l.pidfd, &l.fd);
    l.thrown = take_exception(env);
    return l;
}

launched launch_jni(JNIEnv *env, const request &r) {
    env->PushLocalFrame(16);
    const jbyteArray command = java_bytes(env, nul_joined(r.args));
    const jbyteArray directory = r.directory ? java_bytes(env, *r.directory + '\0') : nullptr;
    const jbyteArray environment = r.environment ? java_bytes(env, nul_joined(*r.environment)) : nullptr;
    const jlongArray ids = env->NewLongArray(4);
    const jlong unset[4] = {-7, -7, -7, -7};
    env->SetLongArrayRegion(ids, 0, 4, unset);
    Java_org_orlet_jni_ShellManager_launch(
        env, manager_class(env), command, static_cast<jint>(r.args.size()), directory, environment,
        r.environment ? static_cast<jint>(r.environment->size()) : 0, r.flags, -1, ids);
    launched l;
    l.thrown = take_exception(env);
    jlong got[4] = {};
    env->GetLongArrayRegion(ids, 0, 4, got);
    l.pid = got[0];
    l.pidfd = got[1];
    l.fd = got[2];
    l.rc = l.thrown ? static_cast<int>(got[3]) + 1 : 0;
    env->PopLocalFrame(nullptr);
    return l;
}

launched launch_through(JNIEnv *env, bool jni, const request &r) {
    return jni ? launch_jni(env, r) : launch_direct(env, r);
}

// Closes the pipe, collects the child and its pidfd: collect's code.
int finish(JNIEnv *env, const launched &l) {
    if (l.fd >= 0) tavin_close(env, l.fd);
    const int code = tavin_collect(env, l.pid, l.pidfd);
    if (l.pidfd >= 0) close(static_cast<int>(l.pidfd));
    if (auto thrown = take_exception(env)) return -1000;
    return code;
}

// Calls fn(jni, piped, label) for each entry, without and with a pipe; the
// label, "<entry>" or "<entry> piped", heads the line a scenario prints.
template <typename F> void each_variant(F fn) {
    for (bool jni : {false, true}) {
        for (bool piped : {false, true})
            fn(jni, piped, std::string(jni ? "ShellManager.launch" : "tavin_launch") + (piped ? " piped" : ""));
    }
}

// ---- Directory and environment reach the program ----------------------------

struct reach_case {
    const char *name;
    std::vector<std::string> args;
    std::optional<std::string> directory; // "{dir}" stands for the scenario's directory
    std::optional<std::vector<std::string>> environment;
    std::string prints; // what the program prints, "{dir}" again for the directory
};

std::string with_dir(std::string text, const std::string &dir) {
    for (size_t at; (at = text.find("{dir}")) != std::string::npos;)
        text.replace(at, 5, dir);
    return text;
}

const std::vector<reach_case> &reach_cases() {
    static const std::vector<std::string> cwd = {"/usr/bin/readlink", "/proc/self/cwd"};
    static const std::vector<std::string> environ_bytes = {"/bin/cat", "/proc/self/environ"};
    static const std::vector<reach_case> cases = {
        {"host_directory", cwd, std::nullopt, std::nullopt, "{dir}\n"},
        {"directory", cwd, "{dir}/sub dir \xC3\xA9", std::nullopt, "{dir}/sub dir \xC3\xA9\n"},
        {"relative_directory", cwd, "sub dir \xC3\xA9", std::nullopt, "{dir}/sub dir \xC3\xA9\n"},
        // A relative program path is taken in the new directory, as after chdir.
        {"program_relative_to_the_directory", {"./here"}, "{dir}/sub dir \xC3\xA9", std::nullopt, "here\n"},
        {"host_environment",
         {"/bin/sh", "-c", "echo \"$TAVIN_AT_LAUNCH\""},
         std::nullopt,
         std::nullopt,
         "set at the launch\n"},
        {"environment", environ_bytes, std::nullopt,
         std::vector<std::string>{"A=b=c", "K\xC3\xA9=v\xC3\xBC \xE6\x97\xA5", "EMPTY="},
         nul_joined({"A=b=c", "K\xC3\xA9=v\xC3\xBC \xE6\x97\xA5", "EMPTY="})},
        {"empty_environment", environ_bytes, std::nullopt, std::vector<std::string>{}, ""},
        {"both",
         {"/bin/sh", "-c", "pwd; echo \"$X\""},
         "{dir}/sub dir \xC3\xA9",
         std::vector<std::string>{"X=y"},
         "{dir}/sub dir \xC3\xA9\ny\n"},
    };
    return cases;
}

// Runs every case through both entries, with and without a pipe, in the
// scenario's directory LAUNCH_DIR; each program prints straight into this
// process's standard output, after the case's name.
TAVIN_SCENARIO(launch_options_reach) {
    const std::string dir = getenv("LAUNCH_DIR");
    if (chdir(dir.c_str()) != 0) printf("no chdir\n");
    setenv("TAVIN_AT_LAUNCH", "set at the launch", 1);
    for (const reach_case &c : reach_cases()) {
        each_variant([&](bool jni, bool piped, const std::string &label) {
            request r{c.args, std::nullopt, c.environment, TAVIN_LAUNCH_REPORT | (piped ? TAVIN_LAUNCH_PIPED : 0)};
            if (c.directory) r.directory = with_dir(*c.directory, dir);
            printf("%s %s: ", c.name, label.c_str());
            fflush(stdout);
            const launched l = launch_through(env, jni, r);
            if (l.thrown) {
                printf("threw %s\n", l.thrown->message.c_str());
                return;
            }
            const int code = finish(env, l);
            printf(" exit %d\n", code);
        });
    }
}

class OptionsReach : public testing::TestWithParam<child_path> {};

TEST_P(OptionsReach, DirectoryAndEnvironmentReachTheProgram) {
    if (GetParam() == child_path::clone3 && !clone3_offered()) GTEST_SKIP() << "clone3 is not offered here";
    scratch_dir dir;
    std::filesystem::create_directory(dir / "sub dir \xC3\xA9");
    write_file(dir / "sub dir \xC3\xA9/here", "#!/bin/sh\necho here\n", 0755);
    const child_result result = run_scenario("launch_options_reach", on_path(GetParam(), dir));
    EXPECT_TRUE(exited_with(result.status, 0)) << result.err;
    std::string expected;
    std::string told;
    for (const reach_case &c : reach_cases()) {
        each_variant([&](bool, bool, const std::string &label) {
            expected += std::string(c.name) + " " + label + ": " + with_dir(c.prints, dir.path) + " exit 0\n";
            told += per_launch(GetParam());
        });
    }
    EXPECT_EQ(result.out, expected);
    EXPECT_EQ(result.err, told);
}

std::string path_name(const testing::TestParamInfo<child_path> &info) { return name_of(info.param); }

INSTANTIATE_TEST_SUITE_P(EachPath, OptionsReach,
                         testing::Values(child_path::clone3, child_path::vfork, child_path::fork), path_name);

// ---- A child that cannot go on raises, collected ------------------------------

struct failure_case {
    const char *name;
    std::vector<std::string> args;        // "{dir}" stands for the scenario's own directory
    std::optional<std::string> directory; // likewise
    int flags;
    std::string shows; // how each launch ended, as the scenario tells it
};

const std::vector<failure_case> &failure_cases() {
    const auto raised = [](int step, int errnum) {
        return "rc " + std::to_string(step) + ", org.orlet.jni.NativeShellException: " + strerror(errnum);
    };
    static const std::vector<failure_case> cases = {
        {"missing_directory",
         {"/bin/true"},
         "{dir}/missing",
         TAVIN_LAUNCH_REPORT,
         raised(TAVIN_LAUNCH_NO_DIRECTORY, ENOENT)},
        {"unreadable_directory",
         {"/bin/true"},
         "{dir}/closed",
         TAVIN_LAUNCH_REPORT,
         raised(TAVIN_LAUNCH_NO_DIRECTORY, EACCES)},
        {"directory_is_a_file",
         {"/bin/true"},
         "{dir}/plain",
         TAVIN_LAUNCH_REPORT,
         raised(TAVIN_LAUNCH_NO_DIRECTORY, ENOTDIR)},
        {"missing_program",
         {"/nonexistent/tavin-missing"},
         std::nullopt,
         TAVIN_LAUNCH_REPORT,
         raised(TAVIN_LAUNCH_NO_PROGRAM, ENOENT)},
        {"program_not_executable",
         {"{dir}/plain"},
         std::nullopt,
         TAVIN_LAUNCH_REPORT,
         raised(TAVIN_LAUNCH_NO_PROGRAM, EACCES)},
        {"program_not_in_the_directory",
         {"./plain"},
         "/",
         TAVIN_LAUNCH_REPORT,
         raised(TAVIN_LAUNCH_NO_PROGRAM, ENOENT)},
        // Without the report, the raw launch's message and status 1.
        {"missing_directory_unreported",
         {"/bin/true"},
         "{dir}/missing",
         0,
         "started, exit 1, told Failed to launch '/bin/true' (errno " + std::to_string(ENOENT) + ")"},
    };
    return cases;
}

// As an ordinary user (root enters any directory), in a directory of its
// own with a closed directory and a plain file in it, runs every case
// through both entries, with and without a pipe, and tells how each ended
// and what it left: children and descriptors.
TAVIN_SCENARIO(launch_options_failures) {
    if (getuid() == 0 && (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0))
        printf("cannot leave root: %s\n", strerror(errno));
    char name[] = "/tmp/tavin-options-XXXXXX";
    const std::string dir = mkdtemp(name);
    mkdir((dir + "/closed").c_str(), 0);
    write_file(dir + "/plain", "#!/bin/sh\nexit 0\n", 0644);
    for (const failure_case &c : failure_cases()) {
        each_variant([&](bool jni, bool piped, const std::string &label) {
            request r;
            for (const std::string &a : c.args)
                r.args.push_back(with_dir(a, dir));
            if (c.directory) r.directory = with_dir(*c.directory, dir);
            r.flags = c.flags | (piped ? TAVIN_LAUNCH_PIPED : 0);
            const int descriptors = open_descriptors();
            const auto pipes = pipe_descriptors();
            launched l;
            std::string told = capture_stderr([&] {
                l = launch_through(env, jni, r);
                if (!l.thrown) l.rc = finish(env, l);
            });
            // What the interposer tells goes back where the test looks for it.
            std::string child_told;
            std::istringstream lines(told);
            for (std::string line; std::getline(lines, line);) {
                if (line.rfind("tavin_kernel_fault: ", 0) == 0) {
                    fprintf(stderr, "%s\n", line.c_str());
                } else {
                    child_told += line;
                }
            }
            told = child_told;
            printf("%s %s: ", c.name, label.c_str());
            if (l.thrown) {
                printf("rc %d, %s: %s", l.rc, l.thrown->clazz.c_str(), l.thrown->message.c_str());
            } else {
                printf("started, exit %d, told %s", l.rc, told.c_str());
            }
            printf("; children %d, descriptors %+d, pipes %zu\n", child_processes(), open_descriptors() - descriptors,
                   pipes_opened_since(pipes).size());
        });
    }
    chmod((dir + "/closed").c_str(), 0700);
    std::filesystem::remove_all(dir);
}

class OptionsFailure : public testing::TestWithParam<child_path> {};

// Whether an ordinary user may enter every directory above this program: the
// scenario becomes nobody, and its JVM still loads classes from the build tree.
bool ordinary_user_reaches_the_build() {
    std::filesystem::path dir = std::filesystem::read_symlink("/proc/self/exe").parent_path();
    for (; dir != dir.root_path(); dir = dir.parent_path()) {
        struct stat st {};
        if (stat(dir.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) return false;
    }
    return true;
}

TEST_P(OptionsFailure, RaisesTheSystemTextWithTheStepAndLeavesNothing) {
    if (GetParam() == child_path::clone3 && !clone3_offered()) GTEST_SKIP() << "clone3 is not offered here";
    if (getuid() == 0 && !ordinary_user_reaches_the_build())
        GTEST_SKIP() << "the build tree lies where an ordinary user cannot enter";
    const child_result result = run_scenario("launch_options_failures", on_path(GetParam()));
    EXPECT_TRUE(exited_with(result.status, 0)) << result.err;
    std::string expected;
    std::string told;
    for (const failure_case &c : failure_cases()) {
        each_variant([&](bool, bool, const std::string &label) {
            expected += std::string(c.name) + " " + label + ": " + c.shows + "; children 0, descriptors +0, pipes 0\n";
            told += per_launch(GetParam());
        });
    }
    EXPECT_EQ(result.out, expected);
    EXPECT_EQ(result.err, told);
}

INSTANTIATE_TEST_SUITE_P(EachPath, OptionsFailure,
                         testing::Values(child_path::clone3, child_path::vfork, child_path::fork), path_name);

// ---- The report where vfork copies the memory ---------------------------------

// One reporting launch through tavin_launch, told on one line: the exit code
// of the program, or the step and what was thrown.
std::string report_launch(JNIEnv *env, const std::vector<std::string> &args) {
    request r{args, std::nullopt, std::nullopt, TAVIN_LAUNCH_REPORT};
    const launched l = launch_direct(env, r);
    if (l.thrown) return "rc " + std::to_string(l.rc) + ", " + l.thrown->message;
    return "exit " + std::to_string(finish(env, l));
}

// The program's descriptors, by number, once it runs. tavin_launch returns
// once the exec is done, but the program's dynamic loader then opens its
// libraries on the lowest free number, 3, for a moment: so the table is read
// again (for up to five seconds) until it holds no more than 0, 1 and 2, and a
// descriptor the program was really given stays in what is told.
std::string program_descriptors(JNIEnv *env) {
    std::vector<std::string> words = {"/bin/sleep", "30"};
    request r{words, std::nullopt, std::nullopt, TAVIN_LAUNCH_REPORT};
    const launched l = launch_direct(env, r);
    if (l.thrown) return "threw " + l.thrown->message;
    std::set<int> numbers;
    for (int look = 0; look < 500; ++look) {
        numbers.clear();
        for (const auto &entry : std::filesystem::directory_iterator("/proc/" + std::to_string(l.pid) + "/fd"))
            numbers.insert(std::stoi(entry.path().filename()));
        if (numbers.size() <= 3) break;
        usleep(10000);
    }
    kill(static_cast<pid_t>(l.pid), SIGKILL);
    finish(env, l);
    std::string told;
    for (int fd : numbers)
        told += (told.empty() ? "" : " ") + std::to_string(fd);
    return told;
}

// Holding many descriptors, so that the child has some to close, launches a
// missing program, then a program that tells its descriptors.
TAVIN_SCENARIO(report_through_the_closing) {
    std::vector<int> held;
    for (int i = 0; i < 100; ++i)
        held.push_back(dup(STDERR_FILENO));
    const auto pipes = pipe_descriptors();
    printf("%s\n", report_launch(env, {"/nonexistent/tavin-missing"}).c_str());
    printf("program holds %s\n", program_descriptors(env).c_str());
    printf("children %d, pipes %zu\n", child_processes(), pipes_opened_since(pipes).size());
    for (int fd : held)
        close(fd);
}

struct closing_row {
    const char *name;
    std::vector<std::string> env; // for the interposer
    std::string told;             // what it tells for each launch
};

class ReportThroughTheClosing : public testing::TestWithParam<closing_row> {};

// Every way the child closes the host's descriptors keeps the report pipe's
// write end for the exec to close: the failure still arrives, and the
// program holds nothing of the pipe.
TEST_P(ReportThroughTheClosing, TheChildKeepsThePipeUntilTheExec) {
    const closing_row &row = GetParam();
    scenario_options options = on_path(child_path::fork);
    options.env.insert(options.env.end(), row.env.begin(), row.env.end());
    const child_result result = run_scenario("report_through_the_closing", options);
    EXPECT_TRUE(exited_with(result.status, 0)) << result.err;
    EXPECT_EQ(result.out, "rc " + std::to_string(TAVIN_LAUNCH_NO_PROGRAM) + ", " + strerror(ENOENT) +
                              "\nprogram holds 0 1 2\nchildren 0, pipes 0\n");
    const std::string each = per_launch(child_path::fork) + row.told;
    EXPECT_EQ(result.err, each + each);
}

const std::vector<closing_row> &report_closing_rows() {
    const std::string refused = "tavin_kernel_fault: close_range refused\n";
    const std::string enosys = "TAVIN_FAIL_CLOSE_RANGE=" + std::to_string(ENOSYS);
    static const std::vector<closing_row> rows = {
        {"close_range", {}, ""},
        {"close_range_without_CLOSE_RANGE_CLOEXEC",
         {"TAVIN_CLOSE_RANGE_NO_CLOEXEC=1"},
         "tavin_kernel_fault: CLOSE_RANGE_CLOEXEC refused\n"},
        {"proc_self_fd", {enosys}, refused},
        {"up_to_the_limit", {enosys, "TAVIN_HIDE_PROC_FD=1"}, refused + "tavin_kernel_fault: /proc/self/fd hidden\n"},
    };
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Rows, ReportThroughTheClosing, testing::ValuesIn(report_closing_rows()),
                         [](const testing::TestParamInfo<closing_row> &info) { return info.param.name; });

// A first reporting launch, then two with no pipe to be had: a missing
// program and one that runs.
TAVIN_SCENARIO(report_pipe_learned) {
    printf("%s\n", report_launch(env, {"/bin/true"}).c_str());
    const auto pipes = pipe_descriptors();
    setenv("TAVIN_FAIL_PIPE2", std::to_string(EMFILE).c_str(), 1);
    printf("%s\n", report_launch(env, {"/nonexistent/tavin-missing"}).c_str());
    printf("%s\n", report_launch(env, {"/bin/true"}).c_str());
    unsetenv("TAVIN_FAIL_PIPE2");
    printf("children %d, pipes %zu\n", child_processes(), pipes_opened_since(pipes).size());
}

class ReportPipeLearned : public testing::TestWithParam<child_path> {};

// The first reporting launch learns whether the child shares this process's
// memory. Where it does, later launches make no pipe, and a pipe refused
// changes nothing; where it does not, each one needs the pipe, and a pipe
// refused fails the launch with its error, leaving nothing.
TEST_P(ReportPipeLearned, OnlyWhereTheChildCopiesTheMemory) {
    if (GetParam() == child_path::clone3 && !clone3_offered()) GTEST_SKIP() << "clone3 is not offered here";
    scenario_options options = on_path(GetParam());
    // The clone3 path never calls vfork, which the interposer refuses unarmed.
    options.preload = std::string(TAVIN_FAULT_LIB) + " " + TAVIN_KERNEL_FAULT_LIB;
    const child_result result = run_scenario("report_pipe_learned", options);
    EXPECT_TRUE(exited_with(result.status, 0)) << result.err;
    const std::string refused = "rc " + std::to_string(TAVIN_LAUNCH_FAILED) + ", " + strerror(EMFILE) + "\n";
    const std::string later = GetParam() == child_path::fork ? refused + refused
                                                             : "rc " + std::to_string(TAVIN_LAUNCH_NO_PROGRAM) + ", " +
                                                                   strerror(ENOENT) + "\nexit 0\n";
    EXPECT_EQ(result.out, "exit 0\n" + later + "children 0, pipes 0\n");
}

INSTANTIATE_TEST_SUITE_P(CopiedOrNot, ReportPipeLearned, testing::Values(child_path::clone3, child_path::fork),
                         path_name);

// ---- The size --------------------------------------------------------------

// A caller's structure as an older or newer build of it lays it out: the
// library's fields, then bytes the library does not know.
struct caller_options {
    tavin_launch_options known;
    unsigned char later[16];
};

struct size_row {
    const char *name;
    size_t size;
    bool later_set;     // a byte past the library's structure is not zero
    std::string prints; // the program's output, or what was thrown
};

class OptionsSize : public testing::TestWithParam<size_row> {};

// The fields past the caller's size hold what would fail or show: a missing
// directory and an environment of one variable.
TEST_P(OptionsSize, FieldsPastTheSizeAreNullAndUnknownOnesRefused) {
    const size_row &row = GetParam();
    JNIEnv *e = env();
    std::vector<std::string> words = {"/bin/sh", "-c", "pwd; echo \"${TAVIN_SIZE_ROW-unset}\""};
    std::vector<char *> argv = argv_of(words);
    std::vector<std::string> entries = {"TAVIN_SIZE_ROW=from the options"};
    std::vector<char *> envp = argv_of(entries);
    caller_options caller{};
    caller.known.size = row.size;
    caller.known.flags = TAVIN_LAUNCH_REPORT | TAVIN_LAUNCH_PIPED;
    caller.known.args = argv.data();
    caller.known.directory = "/";
    caller.known.environment = envp.data();
    if (row.later_set) caller.later[3] = 1;
    const auto pipes = pipe_descriptors();
    scratch_dir dir;
    const std::string previous = std::filesystem::current_path();
    ASSERT_EQ(chdir(dir.path.c_str()), 0);
    setenv("TAVIN_SIZE_ROW", "from the host", 1);
    launched l;
    const std::string out = capture_output(1, [&] {
        l.rc = tavin_launch(e, &caller.known, &l.pid, &l.pidfd, &l.fd);
        l.thrown = take_exception(e);
        if (!l.thrown) finish(e, l);
    });
    unsetenv("TAVIN_SIZE_ROW");
    ASSERT_EQ(chdir(previous.c_str()), 0);
    const std::string shown =
        l.thrown ? "rc " + std::to_string(l.rc) + ", " + l.thrown->message : with_dir(out, dir.path);
    EXPECT_EQ(shown, with_dir(row.prints, dir.path));
    EXPECT_EQ(child_processes(), 0);
    EXPECT_EQ(pipes_opened_since(pipes), std::vector<std::string>{});
}

std::vector<size_row> size_rows() {
    const size_t directory_end = offsetof(tavin_launch_options, directory) + sizeof(const char *);
    const size_t environment_end = offsetof(tavin_launch_options, environment) + sizeof(char *const *);
    const size_t half_pointer = sizeof(const char *) / 2;
    const std::string refused = "rc " + std::to_string(TAVIN_LAUNCH_FAILED) + ", ";
    return {
        {"whole", sizeof(tavin_launch_options), false, "/\nfrom the options\n"},
        // A caller built before the terminal was added.
        {"through_the_environment", environment_end, false, "/\nfrom the options\n"},
        {"through_the_directory", directory_end, false, "/\nfrom the host\n"},
        {"size_flags_and_args_alone", TAVIN_LAUNCH_OPTIONS_MIN_SIZE, false, "{dir}\nfrom the host\n"},
        {"larger_with_zeros_past_it", sizeof(caller_options), false, "/\nfrom the options\n"},
        {"larger_with_an_unknown_option", sizeof(caller_options), true, refused + strerror(E2BIG)},
        {"smaller_than_the_arguments", TAVIN_LAUNCH_OPTIONS_MIN_SIZE - 1, false, refused + strerror(EINVAL)},
        {"zero", 0, false, refused + strerror(EINVAL)},
        // Half a pointer is no pointer: the child would follow it into nowhere.
        {"ends_inside_the_directory", offsetof(tavin_launch_options, directory) + half_pointer, false,
         refused + strerror(EINVAL)},
        {"ends_one_byte_into_the_directory", directory_end - sizeof(const char *) + 1, false,
         refused + strerror(EINVAL)},
        {"ends_inside_the_environment", offsetof(tavin_launch_options, environment) + half_pointer, false,
         refused + strerror(EINVAL)},
        {"one_short_of_the_whole", sizeof(tavin_launch_options) - 1, false, refused + strerror(EINVAL)},
    };
}

INSTANTIATE_TEST_SUITE_P(Rows, OptionsSize, testing::ValuesIn(size_rows()),
                         [](const testing::TestParamInfo<size_row> &info) { return info.param.name; });

// A terminal is the program's input, so never beside a pipe, and a descriptor.
TEST(OptionsRefused, UnknownFlagsBadTerminalsAndNoArgumentsStartNothing) {
    JNIEnv *e = env();
    std::vector<std::string> words = {"/bin/true"};
    std::vector<char *> argv = argv_of(words);
    char *const no_args[] = {nullptr};
    const struct {
        const char *name;
        int flags;
        char *const *args;
        jlong terminal;
    } rows[] = {
        {"unknown flag", TAVIN_LAUNCH_FOREGROUND << 1, argv.data(), 0},
        {"null vector", 0, nullptr, 0},
        {"empty vector", 0, no_args, 0},
        {"a terminal and a pipe", TAVIN_LAUNCH_TERMINAL | TAVIN_LAUNCH_PIPED, argv.data(), STDIN_FILENO},
        {"a negative terminal", TAVIN_LAUNCH_TERMINAL, argv.data(), -1},
        {"a terminal beyond an int", TAVIN_LAUNCH_TERMINAL, argv.data(), jlong{1} << 40},
        // The host's terminal goes to a group of the host's session, named by a descriptor.
        {"the foreground and a terminal", TAVIN_LAUNCH_FOREGROUND | TAVIN_LAUNCH_TERMINAL, argv.data(), STDIN_FILENO},
        {"the foreground and a session", TAVIN_LAUNCH_FOREGROUND | TAVIN_LAUNCH_SESSION, argv.data(), STDIN_FILENO},
        {"the foreground of a negative terminal", TAVIN_LAUNCH_FOREGROUND, argv.data(), -1},
        {"the foreground beyond an int", TAVIN_LAUNCH_FOREGROUND, argv.data(), jlong{1} << 40},
    };
    for (const auto &row : rows) {
        tavin_launch_options options{};
        options.size = sizeof options;
        options.flags = row.flags;
        options.args = row.args;
        options.terminal = row.terminal;
        jlong pid = -7;
        jlong fd = -7;
        EXPECT_EQ(tavin_launch(e, &options, &pid, nullptr, &fd), TAVIN_LAUNCH_FAILED) << row.name;
        const auto thrown = take_exception(e);
        EXPECT_EQ(thrown ? thrown->message : "nothing thrown", strerror(EINVAL)) << row.name;
        EXPECT_EQ(pid, -7) << row.name;
        EXPECT_EQ(fd, -7) << row.name;
    }
    EXPECT_EQ(child_processes(), 0);
}

// A pipe asked for with no ret_fd to take its write end: that end would stay
// open in this process, owned by nobody, and cat would wait for end of file
// for ever. Each entry that can make the pipe refuses before making it.
TEST(OptionsRefused, APipeWithNowhereForItsWriteEndStartsNothing) {
    JNIEnv *e = env();
    std::vector<std::string> words = {"/bin/cat"};
    std::vector<char *> argv = argv_of(words);
    const auto through_launch = [&](int flags) {
        return [&, flags](jlong *pid, jlong *pidfd) {
            tavin_launch_options options{};
            options.size = sizeof options;
            options.flags = flags;
            options.args = argv.data();
            return tavin_launch(e, &options, pid, pidfd, nullptr);
        };
    };
    const struct {
        const char *name;
        bool with_pidfd;
        std::function<int(jlong *, jlong *)> call;
    } rows[] = {
        {"tavin_launch piped", false, through_launch(TAVIN_LAUNCH_PIPED)},
        {"tavin_launch piped, reporting", false, through_launch(TAVIN_LAUNCH_PIPED | TAVIN_LAUNCH_REPORT)},
        {"tavin_launch piped, with a pidfd", true, through_launch(TAVIN_LAUNCH_PIPED)},
        {"tavin_start piped", true,
         [&](jlong *pid, jlong *pidfd) { return tavin_start(e, argv.data(), 1, pid, pidfd, nullptr); }},
        {"tavin_popen", false, [&](jlong *pid, jlong *) { return tavin_popen(e, argv.data(), pid, nullptr); }},
    };
    for (const auto &row : rows) {
        const auto pipes = pipe_descriptors();
        jlong pid = -7;
        jlong pidfd = -7;
        const int rc = row.call(&pid, row.with_pidfd ? &pidfd : nullptr);
        const auto thrown = take_exception(e);
        EXPECT_EQ(rc, TAVIN_LAUNCH_FAILED) << row.name;
        EXPECT_EQ(thrown ? thrown->message : "nothing thrown", strerror(EINVAL)) << row.name;
        EXPECT_EQ(pid, -7) << row.name;
        EXPECT_EQ(pidfd, -7) << row.name;
        const std::vector<std::string> left = pipes_opened_since(pipes);
        EXPECT_EQ(left, std::vector<std::string>{}) << row.name;
        EXPECT_EQ(child_processes(), 0) << row.name;
        if (rc == 0) {
            // Started all the same: cat would wait on the lost write end, so both go here.
            kill(static_cast<pid_t>(pid), SIGKILL);
            waitpid(static_cast<pid_t>(pid), nullptr, 0);
            if (pidfd >= 0) close(static_cast<int>(pidfd));
            for (const std::string &pipe : left)
                close(std::stoi(pipe));
        }
    }
}

} // namespace
