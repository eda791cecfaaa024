// SPDX-License-Identifier: Apache-2.0
// What a started program holds of its host, on both ways a child starts
// (clone3, and vfork when clone3 is refused): standard descriptors only,
// whichever way the rest are closed; caught signals at their defaults,
// ignored ones ignored but SIGPIPE, an empty mask; the pipe on standard
// input and no other pipe end.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "launch_support.hpp"

using namespace tavin_test;

namespace {

std::string path_name(const testing::TestParamInfo<child_path> &info) { return name_of(info.param); }

#define SKIP_UNLESS_TAKEN(path)                                                                                        \
    if ((path) == child_path::clone3 && !clone3_offered()) GTEST_SKIP() << "clone3 is not offered here"

// ---- Descriptors ------------------------------------------------------------

// The descriptors of process pid and what each refers to.
std::map<int, std::string> descriptors_of(pid_t pid) {
    std::map<int, std::string> fds;
    std::error_code failed;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", failed)) {
        std::error_code gone;
        const std::string target = std::filesystem::read_symlink(entry.path(), gone).string();
        if (!gone) fds[std::stoi(entry.path().filename().string())] = target;
    }
    return fds;
}

// A child's descriptors, each named by what it is to the host: "host <n>"
// for the host's lowest descriptor with the same target, "the pipe" for the
// pipe whose write end the host holds. The parent goes on once the
// program's memory is in place, a moment before the kernel closes the
// close-on-exec descriptors, so this waits for the listing to come down to
// 0, 1 and 2.
std::string child_descriptors(pid_t child, const std::string &pipe) {
    const auto host = descriptors_of(getpid());
    const auto name = [&](const std::string &target) {
        if (target == pipe) return std::string("the pipe");
        for (const auto &[fd, host_target] : host)
            if (host_target == target) return "host " + std::to_string(fd);
        return target;
    };
    std::map<int, std::string> fds;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
        fds = descriptors_of(child);
        if (fds.size() <= 3) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < deadline);
    std::string listing;
    for (const auto &[fd, target] : fds)
        listing += (listing.empty() ? "" : ", ") + std::to_string(fd) + "=" + name(target);
    return listing;
}

std::string pipe_name(int fd) {
    struct stat pipe_stat {};
    fstat(fd, &pipe_stat);
    return "pipe:[" + std::to_string(pipe_stat.st_ino) + "]";
}

// Holds what other code of a host holds without close-on-exec (a file, both
// ends of a pipe, a descriptor numbered high, and enough copies of the file
// that /proc/self/fd takes several reads to list), then tells which
// descriptors a program started by each primitive has, and whether the host
// still holds its own. With SOFT_LIMIT the soft descriptor limit is lowered
// below the high descriptor after it was opened.
TAVIN_SCENARIO(launch_descriptors) {
    const std::string held_path = std::string(getenv("LAUNCH_DIR")) + "/held";
    const int file = open(held_path.c_str(), O_RDWR | O_CREAT, 0600);
    int held_pipe[2] = {-1, -1};
    if (pipe(held_pipe) != 0) printf("no pipe\n");
    struct rlimit limit {};
    getrlimit(RLIMIT_NOFILE, &limit);
    std::vector<int> held = {file, held_pipe[0], held_pipe[1],
                             dup2(file, static_cast<int>(std::min<rlim_t>(limit.rlim_cur - 1, 1000)))};
    for (int i = 0; i < 200; ++i)
        held.push_back(dup(file));
    if (const char *soft = getenv("SOFT_LIMIT"); soft != nullptr) {
        limit.rlim_cur = std::stoul(soft);
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) printf("soft limit stays: %s\n", strerror(errno));
    }

    std::vector<std::string> sleep_words = {"/bin/sleep", "30"};
    std::vector<std::string> cat_words = {"/bin/cat"};
    for (bool followed : {false, true}) {
        for (bool piped : {false, true}) {
            const std::string name = std::string(followed ? "start " : "") + (piped ? "popen" : "exec");
            jlong pid = -1;
            jlong fd = -1;
            jlong pidfd = -1;
            std::vector<char *> argv = argv_of(piped ? cat_words : sleep_words);
            const int rc = followed ? tavin_start(env, argv.data(), piped ? 1 : 0, &pid, &pidfd, &fd)
                           : piped  ? tavin_popen(env, argv.data(), &pid, &fd)
                                    : tavin_exec(env, argv.data(), &pid);
            if (rc != 0) {
                printf("%s: launch failed\n", name.c_str());
                continue;
            }
            printf("%s: %s\n", name.c_str(),
                   child_descriptors(static_cast<pid_t>(pid), piped ? pipe_name(static_cast<int>(fd)) : "").c_str());
            if (piped) {
                tavin_close(env, fd);
            } else {
                kill(static_cast<pid_t>(pid), SIGTERM);
            }
            if (followed && pidfd < 0) {
                printf("%s: no pidfd\n", name.c_str());
            } else if (followed) {
                // The pidfd is the parent's alone, and it names this very child.
                siginfo_t info{};
                const bool names = waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, WEXITED | WNOWAIT) == 0 &&
                                   info.si_pid == static_cast<pid_t>(pid);
                printf("%s: pidfd %s, %s\n", name.c_str(),
                       fcntl(static_cast<int>(pidfd), F_GETFD) == FD_CLOEXEC ? "close-on-exec" : "inherited",
                       names ? "names the child" : "names another");
                close(static_cast<int>(pidfd));
            }
            tavin_wait(env, pid);
        }
    }
    int still_open = 0;
    for (int fd : held)
        still_open += fcntl(fd, F_GETFD) != -1 ? 1 : 0;
    printf("host holds %d of %zu\n", still_open, held.size());
}

struct closing_row {
    const char *name;
    std::vector<std::string> env; // for the interposer
    std::string told;             // what it tells for each launch with a pipe
    std::string exec_told;        // and for each without one
    child_path path;
};

class DescriptorsClosed : public testing::TestWithParam<closing_row> {};

TEST_P(DescriptorsClosed, ProgramReceivesOnlyTheStandardDescriptors) {
    const closing_row &row = GetParam();
    SKIP_UNLESS_TAKEN(row.path);
    scratch_dir dir;
    scenario_options options = on_path(row.path, dir);
    options.env.insert(options.env.end(), row.env.begin(), row.env.end());
    const child_result result = run_scenario("launch_descriptors", options);
    EXPECT_TRUE(exited_with(result.status, 0)) << result.err;
    // macOS's units follow children by id: their tavin_start gives no pidfd.
    const std::string pidfd = launches_by_spawn() ? "no pidfd\n" : "pidfd close-on-exec, names the child\n";
    EXPECT_EQ(result.out, "exec: 0=host 0, 1=host 1, 2=host 2\n"
                          "popen: 0=the pipe, 1=host 1, 2=host 2\n"
                          "start exec: 0=host 0, 1=host 1, 2=host 2\n"
                          "start exec: " +
                              pidfd +
                              "start popen: 0=the pipe, 1=host 1, 2=host 2\n"
                              "start popen: " +
                              pidfd + "host holds 204 of 204\n");
    const std::string exec = per_launch(row.path) + row.exec_told;
    const std::string popen = per_launch(row.path) + row.told;
    EXPECT_EQ(result.err, exec + popen + exec + popen);
}

std::vector<closing_row> closing_rows() {
    const std::string refused = "tavin_kernel_fault: close_range refused\n";
    const std::string hidden = "tavin_kernel_fault: /proc/self/fd hidden\n";
    const std::string no_cloexec = "tavin_kernel_fault: CLOSE_RANGE_CLOEXEC refused\n";
    const std::string enosys = "TAVIN_FAIL_CLOSE_RANGE=" + std::to_string(ENOSYS);
    const struct {
        const char *name;
        std::vector<std::string> env;
        std::string told;
    } cases[] = {
        {"close_range", {}, ""},
        {"close_range_without_CLOSE_RANGE_CLOEXEC", {"TAVIN_CLOSE_RANGE_NO_CLOEXEC=1"}, no_cloexec},
        {"close_range_ENOSYS_then_proc_self_fd", {enosys}, refused},
        {"close_range_EPERM_then_proc_self_fd", {"TAVIN_FAIL_CLOSE_RANGE=" + std::to_string(EPERM)}, refused},
        {"neither_then_up_to_the_limit", {enosys, "TAVIN_HIDE_PROC_FD=1"}, refused + hidden},
        // A descriptor opened before the soft limit came down stays open above it.
        {"neither_then_up_to_the_hard_limit", {enosys, "TAVIN_HIDE_PROC_FD=1", "SOFT_LIMIT=300"}, refused + hidden},
    };
    std::vector<closing_row> rows;
    for (const auto &c : cases) {
        // On the clone3 path every child first leaves the parent's table with
        // close_range(CLOSE_RANGE_UNSHARE), or where that is refused with a
        // copy of it, then closes as the others do: the pipe, which lands
        // above the first 64 here, is moved into one of the library's low
        // slots for the start.
        const bool close_range_refused = std::any_of(c.env.begin(), c.env.end(), [](const std::string &e) {
            return e.rfind("TAVIN_FAIL_CLOSE_RANGE=", 0) == 0;
        });
        const std::string clone3_told = close_range_refused ? refused + c.told : c.told;
        rows.push_back({c.name, c.env, clone3_told, clone3_told, child_path::clone3});
        rows.push_back({c.name, c.env, c.told, c.told, child_path::vfork});
    }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Rows, DescriptorsClosed, testing::ValuesIn(closing_rows()),
                         [](const testing::TestParamInfo<closing_row> &info) {
                             return std::string(info.param.name) + "_" + name_of(info.param.path);
                         });

// ---- Signals ----------------------------------------------------------------

void on_usr1(int) {}

// Sig* lines of a /proc status file, each as name -> mask.
std::map<std::string, unsigned long long> signal_masks(const std::string &status) {
    std::map<std::string, unsigned long long> masks;
    const std::regex line("(Sig(Blk|Ign|Cgt)):\\s*([0-9a-f]+)");
    for (auto m = std::sregex_iterator(status.begin(), status.end(), line); m != std::sregex_iterator(); ++m)
        masks[(*m)[1]] = std::stoull((*m)[3], nullptr, 16);
    return masks;
}

std::string signal_list(unsigned long long mask) {
    std::string list;
    for (int sig = 1; sig <= 64; ++sig) {
        if ((mask >> (sig - 1)) & 1ULL) list += (list.empty() ? "" : ",") + std::to_string(sig);
    }
    return list;
}

unsigned long long bit(int sig) { return 1ULL << (sig - 1); }

// With a caught signal of its own, one caught in Java after the JVM started,
// three ignored (SIGPIPE and SIGHUP among them, as under nohup), two blocked
// and the JVM's handlers, launches a program that shows the signal state it
// gets, once per primitive; the preloaded probe tells the state at execv.
TAVIN_SCENARIO(launch_signal_state) {
    struct sigaction caught {};
    caught.sa_handler = on_usr1;
    sigaction(SIGUSR1, &caught, nullptr);
    const jclass manager = manager_class(env);
    const jstring name = env->NewStringUTF("VTALRM");
    env->CallStaticVoidMethod(manager, env->GetStaticMethodID(manager, "catchSignal", "(Ljava/lang/String;)V"), name);
    if (auto thrown = take_exception(env)) printf("catchSignal threw %s\n", thrown->message.c_str());
    signal(SIGWINCH, SIG_IGN);
    signal(SIGINT, SIG_IGN); // which the JVM catches otherwise
    signal(SIGHUP, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGALRM);
    sigaddset(&blocked, SIGPROF);
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);

    printf("[parent]\n%s", read_file("/proc/thread-self/status").c_str());
    // grep itself, not a shell, which would clear its mask.
    char grep[] = "/bin/grep";
    char extended[] = "-E";
    char pattern[] = "^Sig(Blk|Ign|Cgt):";
    char status[] = "/proc/self/status";
    char *argv[] = {grep, extended, pattern, status, nullptr};
    for (bool pipe : {false, true}) {
        printf("[%s child]\n", pipe ? "popen" : "exec");
        fflush(stdout);
        jlong pid = -1;
        jlong fd = -1;
        const int rc = pipe ? tavin_popen(env, argv, &pid, &fd) : tavin_exec(env, argv, &pid);
        if (rc == 0 && pipe) tavin_close(env, fd);
        const int code = rc == 0 ? tavin_wait(env, pid) : -1;
        printf("[%s parent after]\nstatus %d\n%s", pipe ? "popen" : "exec", code,
               read_file("/proc/thread-self/status").c_str());
    }
}

class SignalState : public testing::TestWithParam<child_path> {};

TEST_P(SignalState, CaughtSignalsDefaultIgnoredOnesButSigpipeStayAndTheMaskIsEmpty) {
    SKIP_UNLESS_TAKEN(GetParam());
    scratch_dir dir;
    scenario_options options = on_path(GetParam());
    options.preload += std::string(" ") + TAVIN_EXEC_PROBE_LIB;
    options.env.push_back("TAVIN_EXEC_PROBE=" + (dir / "probe"));
    const child_result result = run_scenario("launch_signal_state", options);
    ASSERT_TRUE(exited_with(result.status, 0)) << result.err;
    EXPECT_EQ(result.err, per_launch(GetParam()) + per_launch(GetParam()));

    // "[name]" headers, each followed by the status lines of that moment.
    std::map<std::string, std::map<std::string, unsigned long long>> sections;
    const std::regex header("\\[([a-z ]+)\\]\n");
    std::vector<std::smatch> found(std::sregex_iterator(result.out.begin(), result.out.end(), header),
                                   std::sregex_iterator());
    for (size_t i = 0; i < found.size(); ++i) {
        const size_t begin = static_cast<size_t>(found[i].position() + found[i].length());
        const size_t end = i + 1 < found.size() ? static_cast<size_t>(found[i + 1].position()) : result.out.size();
        sections[found[i][1]] = signal_masks(result.out.substr(begin, end - begin));
    }
    auto parent = sections["parent"];
    // The scenario's own signals are there, the JVM's SIGQUIT blocked, and
    // the handlers (its own, the Java one and the JVM's) to be reset.
    EXPECT_EQ(parent["SigBlk"] & (bit(SIGALRM) | bit(SIGPROF) | bit(SIGQUIT)),
              bit(SIGALRM) | bit(SIGPROF) | bit(SIGQUIT))
        << result.out;
    const unsigned long long ignored = bit(SIGWINCH) | bit(SIGINT) | bit(SIGHUP) | bit(SIGPIPE);
    EXPECT_EQ(parent["SigIgn"] & ignored, ignored) << result.out;
    EXPECT_EQ(parent["SigCgt"] & (bit(SIGUSR1) | bit(SIGVTALRM) | bit(SIGSEGV)),
              bit(SIGUSR1) | bit(SIGVTALRM) | bit(SIGSEGV))
        << result.out;

    const unsigned long long program_ignored = parent["SigIgn"] & ~bit(SIGPIPE);
    for (const char *which : {"exec", "popen"}) {
        auto program = sections[std::string(which) + " child"];
        auto after = sections[std::string(which) + " parent after"];
        EXPECT_EQ(signal_list(program["SigBlk"]), "") << which << " child's mask";
        EXPECT_EQ(signal_list(program["SigIgn"]), signal_list(program_ignored)) << which << " child's ignored";
        EXPECT_EQ(signal_list(after["SigBlk"]), signal_list(parent["SigBlk"])) << which << ": parent's mask after";
        EXPECT_EQ(signal_list(after["SigIgn"]), signal_list(parent["SigIgn"])) << which << ": parent's ignored after";
        EXPECT_NE(result.out.find(std::string("[") + which + " parent after]\nstatus 0\n"), std::string::npos)
            << result.out;
    }
    // Right at execv: no handler of the parent's left, the same ignored
    // signals but SIGPIPE, none blocked. The probe cannot see the signals
    // that the C library keeps for itself (32 up to SIGRTMIN): its sigaction
    // refuses them. posix_spawn executes the program without calling execv
    // in this process, so the probe has nothing to see there.
    if (launches_by_spawn()) return;
    unsigned long long reserved = 0;
    for (int sig = 32; sig < SIGRTMIN; ++sig)
        reserved |= bit(sig);
    const std::string at_execv = "caught= ignored=" + signal_list(program_ignored & ~reserved) + " blocked=\n";
    EXPECT_EQ(read_file(dir / "probe"), at_execv + at_execv);
}

INSTANTIATE_TEST_SUITE_P(BothPaths, SignalState, testing::Values(child_path::clone3, child_path::vfork), path_name);

void on_sigpipe(int) {}

// Under the JDK's signal-chaining library, installs a native SIGPIPE handler
// (which the library keeps behind the JVM's own) and launches a few times.
TAVIN_SCENARIO(chained_handler_across_launches) {
    struct sigaction mine {};
    mine.sa_handler = on_sigpipe;
    sigaction(SIGPIPE, &mine, nullptr);
    const auto reported = [] {
        struct sigaction now {};
        sigaction(SIGPIPE, nullptr, &now);
        return now.sa_handler == on_sigpipe ? "mine" : now.sa_handler == SIG_DFL ? "default" : "another";
    };
    printf("before: %s\n", reported());
    std::vector<std::string> words = {"/bin/true"};
    std::string codes;
    for (int i = 0; i < 3; ++i) {
        jlong pid = -1;
        jlong fd = -1;
        tavin_exec(env, argv_of(words).data(), &pid);
        codes += std::to_string(tavin_wait(env, pid)) + " ";
        tavin_popen(env, argv_of(words).data(), &pid, &fd);
        tavin_close(env, fd);
        codes += std::to_string(tavin_wait(env, pid)) + " ";
    }
    printf("after: %s; exit codes %s\n", reported(), codes.c_str());
}

class ChainedHandler : public testing::TestWithParam<child_path> {};

TEST_P(ChainedHandler, SurvivesLaunchesUnderSignalChaining) {
    SKIP_UNLESS_TAKEN(GetParam());
    scenario_options options = on_path(GetParam());
    options.preload = std::string(TAVIN_JSIG_LIB) + " " + options.preload;
    const child_result result = run_scenario("chained_handler_across_launches", options);
    EXPECT_TRUE(exited_with(result.status, 0)) << result.err;
    EXPECT_EQ(result.out, "before: mine\nafter: mine; exit codes 0 0 0 0 0 0 \n") << result.err;
}

INSTANTIATE_TEST_SUITE_P(BothPaths, ChainedHandler, testing::Values(child_path::clone3, child_path::vfork), path_name);

// ---- The pipe ---------------------------------------------------------------

// A script line that lists the shell's descriptors as "<fd> <target>".
const std::string list_descriptors = "for f in /proc/$$/fd/*; do echo \"${f##*/} $(readlink $f)\"; done";

// The descriptors of such a listing whose target is the same as descriptor 0's.
std::vector<std::string> sharing_standard_input(const std::string &listing) {
    std::map<std::string, std::string> target;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        const auto blank = line.find(' ');
        if (blank != std::string::npos && blank + 1 < line.size())
            target[line.substr(0, blank)] = line.substr(blank + 1);
    }
    std::vector<std::string> sharing;
    for (const auto &[fd, where] : target) {
        if (fd != "0" && target.count("0") != 0 && where == target["0"]) sharing.push_back(fd + " " + where);
    }
    return sharing;
}

// Starts a child whose standard input is a pipe (LAUNCH_DIR names a directory
// of the test's): it lists its descriptors, then copies its input, both into
// LAUNCH_DIR/child. Tells what the host held before and after.
TAVIN_SCENARIO(popen_descriptors) {
    const std::string dir = getenv("LAUNCH_DIR");
    const auto state = [](int fd) { return fcntl(fd, F_GETFD) == -1 ? "closed" : "open"; };
    // Started with descriptor 0 closed, the JVM opened its module image on it.
    // Lent elsewhere for the launch, descriptor 0 is free as with a host whose
    // standard input is closed.
    int jvm_fd = -1;
    int jvm_fd_flags = 0;
    if (getenv("LAUNCH_STDIN_CLOSED") != nullptr && fcntl(0, F_GETFD) != -1) {
        jvm_fd_flags = fcntl(0, F_GETFD);
        jvm_fd = fcntl(0, F_DUPFD_CLOEXEC, 3);
        close(0);
    }
    printf("stdin before: %s\n", state(0));
    std::vector<std::string> words = {"/bin/sh", "-c",
                                      "{ " + list_descriptors + "; echo ---; cat; } > " + dir + "/child"};
    jlong pid = -1;
    jlong fd = -1;
    if (tavin_popen(env, argv_of(words).data(), &pid, &fd) != 0) {
        printf("launch failed\n");
        return;
    }
    printf("write end is stdin: %s\n", fd == 0 ? "yes" : "no");
    printf("stdin after: %s\n", state(0));
    if (jvm_fd >= 0) {
        dup2(jvm_fd, 0);
        fcntl(0, F_SETFD, jvm_fd_flags);
        close(jvm_fd);
    }
    const char line[] = "through the pipe\n";
    tavin_write(env, fd, line, static_cast<int>(sizeof line - 1));
    tavin_close(env, fd);
    printf("status: %d\n", tavin_wait(env, pid));
}

struct stdin_row {
    const char *name;
    bool close_stdin;
    const char *stdin_state; // of the host, before and after the launch
    child_path path;
};

class PopenStandardInput : public testing::TestWithParam<stdin_row> {};

TEST_P(PopenStandardInput, IsTheReadEndAndNoOtherPipeEndIsOpen) {
    const stdin_row &row = GetParam();
    SKIP_UNLESS_TAKEN(row.path);
    scratch_dir dir;
    scenario_options options = on_path(row.path, dir);
    options.close_stdin = row.close_stdin;
    if (row.close_stdin) options.env.push_back("LAUNCH_STDIN_CLOSED=1");
    const child_result result = run_scenario("popen_descriptors", options);
    EXPECT_TRUE(exited_with(result.status, 0)) << result.err;
    EXPECT_EQ(result.out, std::string("stdin before: ") + row.stdin_state +
                              "\nwrite end is stdin: no\nstdin after: " + row.stdin_state + "\nstatus: 0\n");

    const std::string report = read_file(dir / "child");
    const auto split = report.find("---\n");
    ASSERT_NE(split, std::string::npos) << report;
    const std::string listing = report.substr(0, split);
    EXPECT_TRUE(std::regex_search(listing, std::regex("(^|\n)0 pipe:\\[[0-9]+\\]\n"))) << listing;
    EXPECT_EQ(sharing_standard_input(listing), std::vector<std::string>{}) << listing;
    EXPECT_EQ(report.substr(split + 4), "through the pipe\n");
}

std::vector<stdin_row> stdin_rows() {
    std::vector<stdin_row> rows;
    for (child_path p : {child_path::clone3, child_path::vfork}) {
        rows.push_back({"host_stdin_open", false, "open", p});
        // pipe2 then hands out descriptor 0 itself as the read end.
        rows.push_back({"host_stdin_closed", true, "closed", p});
    }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Rows, PopenStandardInput, testing::ValuesIn(stdin_rows()),
                         [](const testing::TestParamInfo<stdin_row> &info) {
                             return std::string(info.param.name) + "_" + name_of(info.param.path);
                         });

// Native code of the host has closed the standard input stream; feeds cat
// through popen. Descriptor 0 is then free, or another file took it.
TAVIN_SCENARIO(popen_after_stdin_stream_closed) {
    fclose(stdin);
    if (scenario_case() == "reopened") printf("descriptor 0: %d\n", open("/dev/null", O_RDONLY));
    fflush(stdout);
    printf("%s\n", feed_cat(env, "fed through the pipe\n").c_str());
}

struct stream_row {
    const char *what;
    std::string before; // what the scenario tells before the launch
};

class StdinStreamClosed : public testing::TestWithParam<stream_row> {};

TEST_P(StdinStreamClosed, PopenStillFeedsTheProgram) {
    scenario_options options = for_case(GetParam().what);
    options.stdin_path = "/dev/null";
    const child_result result = run_scenario("popen_after_stdin_stream_closed", options);
    EXPECT_TRUE(exited_with(result.status, 0)) << result.err;
    EXPECT_EQ(result.out, GetParam().before + "fed through the pipe\nexit code 0, nothing thrown\n");
    EXPECT_EQ(result.err, "");
}

INSTANTIATE_TEST_SUITE_P(Rows, StdinStreamClosed,
                         testing::Values(stream_row{"closed", ""}, stream_row{"reopened", "descriptor 0: 0\n"}),
                         [](const testing::TestParamInfo<stream_row> &info) { return info.param.what; });

struct later_row {
    const char *name;
    route later_via;
    std::vector<text> later_args;
};

class LaterChild : public testing::TestWithParam<later_row> {};

TEST_P(LaterChild, HoldsNoEndOfAnEarlierPipe) {
    const later_row &row = GetParam();
    scratch_dir dir;
    const std::set<std::string> descriptors = pipe_descriptors();
    const child first = launch(route::popen_direct, {ascii("/bin/sh"), ascii("-c"), ascii("cat > " + (dir / "a"))});
    const child later = launch(row.later_via, row.later_args);
    ASSERT_GT(first.pid, 0);
    ASSERT_GT(later.pid, 0);

    // The later program holds no descriptor of the first pipe. The parent
    // goes on once the child's exec has replaced its memory, a moment before
    // the exec closes the close-on-exec descriptors; so this waits for that
    // moment, which never comes for an inherited one.
    struct stat pipe_stat {};
    ASSERT_EQ(fstat(static_cast<int>(first.fd), &pipe_stat), 0);
    const std::string first_pipe = "pipe:[" + std::to_string(pipe_stat.st_ino) + "]";
    const std::string later_fds = "/proc/" + std::to_string(later.pid) + "/fd";
    const auto holders = [&] {
        std::vector<std::string> found;
        for (const auto &entry : std::filesystem::directory_iterator(later_fds)) {
            std::error_code gone;
            if (std::filesystem::read_symlink(entry.path(), gone).string() == first_pipe) found.push_back(entry.path());
        }
        return found;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!holders().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(holders(), std::vector<std::string>{}) << "holds " << first_pipe;

    const char line[] = "to the first\n";
    tavin_write(env(), first.fd, line, static_cast<int>(sizeof line - 1));
    tavin_close(env(), first.fd);
    EXPECT_EQ(exit_within(static_cast<pid_t>(first.pid), std::chrono::seconds(30)), std::optional<int>(0))
        << "the first child never saw end of file";
    EXPECT_EQ(waitpid(static_cast<pid_t>(later.pid), nullptr, WNOHANG), 0) << "later child ended";
    EXPECT_EQ(read_file(dir / "a"), line);

    if (piped(row.later_via)) {
        EXPECT_EQ(finish(later), 0);
    } else {
        kill(static_cast<pid_t>(later.pid), SIGTERM);
        EXPECT_EQ(finish(later), 1) << "a signalled child counts as 1";
    }
    EXPECT_EQ(pipes_opened_since(descriptors), std::vector<std::string>{});
    EXPECT_EQ(child_processes(), 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, LaterChild,
                         testing::Values(later_row{"popen", route::popen_direct, {ascii("/bin/cat")}},
                                         later_row{"exec", route::exec_direct, {ascii("/bin/sleep"), ascii("60")}}),
                         [](const testing::TestParamInfo<later_row> &info) { return info.param.name; });

} // namespace
