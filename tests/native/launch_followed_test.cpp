// SPDX-License-Identifier: Apache-2.0
// The launch that NativeShell makes: tavin_start, which hands over a pidfd
// with the child (from clone3 itself, or opened after vfork), and the JNI
// entry NativeShell launches through, which takes the strings as the Java
// side encoded them. What the
// program receives is checked with the other launches, in
// launch_child_state_test; here: the pidfd, a launch with no descriptor left
// for one, and the entry's refusals.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "launch_support.hpp"

using namespace tavin_test;

namespace {

std::string path_name(const testing::TestParamInfo<child_path> &info) { return name_of(info.param); }

// With every descriptor below the soft limit taken, so that the kernel has
// none to give for a pidfd, starts /bin/sh through tavin_start and tells what
// came back, how the program ended, and after how many launches.
//
// The JVM's own threads open and close descriptors of their own at any time:
// one closed after the table was filled leaves a hole, and a pidfd comes
// through it. Such a launch tests nothing, so its pidfd is kept to fill the
// hole, the table is filled once more, and the launch is made again.
TAVIN_SCENARIO(start_with_no_descriptor_left) {
    struct rlimit limit {};
    getrlimit(RLIMIT_NOFILE, &limit);
    const rlim_t before = limit.rlim_cur;
    limit.rlim_cur = 200;
    setrlimit(RLIMIT_NOFILE, &limit);
    std::vector<int> taken;

    std::vector<std::string> words = {"/bin/sh", "-c", "exit 5"};
    std::vector<char *> argv = argv_of(words);
    int launches = 0;
    int rc = -1;
    int code = -1;
    jlong pidfd = -2;
    jlong fd = -2;
    do {
        for (int more = dup(STDERR_FILENO); more >= 0; more = dup(STDERR_FILENO))
            taken.push_back(more);
        jlong pid = -1;
        pidfd = -2;
        fd = -2;
        rc = tavin_start(env, argv.data(), 0, &pid, &pidfd, &fd);
        code = rc == 0 ? tavin_wait(env, pid) : -1;
        ++launches;
        if (pidfd >= 0) taken.push_back(static_cast<int>(pidfd));
    } while (rc == 0 && pidfd >= 0 && launches < 20);

    for (int t : taken)
        close(t);
    limit.rlim_cur = before;
    setrlimit(RLIMIT_NOFILE, &limit);
    printf("rc %d, pidfd %lld, fd %lld, exit %d\n%d\n", rc, static_cast<long long>(pidfd), static_cast<long long>(fd),
           code, launches);
}

class NoDescriptorLeft : public testing::TestWithParam<child_path> {};

// The launch goes on without a pidfd, and the child is for its id to follow.
TEST_P(NoDescriptorLeft, TheChildStartsWithoutAPidfd) {
    if (GetParam() == child_path::clone3 && !clone3_offered()) GTEST_SKIP() << "clone3 is not offered here";
    const child_result result = run_scenario("start_with_no_descriptor_left", on_path(GetParam()));
    ASSERT_TRUE(exited_with(result.status, 0)) << result.err;
    const std::string told = "rc 0, pidfd -1, fd -1, exit 5\n";
    ASSERT_EQ(result.out.substr(0, told.size()), told) << result.out;
    const int launches = std::stoi(result.out.substr(told.size()));
    std::string each;
    for (int i = 0; i < launches; ++i)
        each += per_launch(GetParam());
    EXPECT_EQ(result.err, each);
}

INSTANTIATE_TEST_SUITE_P(BothPaths, NoDescriptorLeft, testing::Values(child_path::clone3, child_path::vfork),
                         path_name);

jbyteArray byte_array(JNIEnv *env, const std::string &bytes) {
    const jbyteArray array = env->NewByteArray(static_cast<jsize>(bytes.size()));
    env->SetByteArrayRegion(array, 0, static_cast<jsize>(bytes.size()), reinterpret_cast<const jbyte *>(bytes.data()));
    return array;
}

// The entry, on the bytes as Java encodes them: the ids come back in the
// array, the pidfd names the child, the pipe feeds it.
TEST(LaunchEntry, FillsTheIdsAndThePidfdNamesTheChild) {
    JNIEnv *e = env();
    scratch_dir dir;
    const std::string out = dir / "out";
    for (const bool piped : {false, true}) {
        SCOPED_TRACE(piped ? "piped" : "not piped");
        const int descriptors = open_descriptors();
        e->PushLocalFrame(8);
        const std::string script = piped ? "cat > " + out + "; exit 3" : "exit 3";
        const jbyteArray command = byte_array(e, std::string("/bin/sh\0-c\0", 11) + script + '\0');
        const jlongArray ids = e->NewLongArray(4);
        const jint flags = TAVIN_LAUNCH_REPORT | (piped ? TAVIN_LAUNCH_PIPED : 0);
        Java_org_orlet_jni_ShellManager_launch(e, nullptr, command, 3, nullptr, nullptr, 0, flags, -1, ids);
        if (auto thrown = take_exception(e)) FAIL() << thrown->clazz << ": " << thrown->message;
        jlong got[4] = {};
        e->GetLongArrayRegion(ids, 0, 4, got);
        e->PopLocalFrame(nullptr);

        const auto pid = static_cast<pid_t>(got[0]);
        const auto pidfd = static_cast<int>(got[1]);
        ASSERT_GT(pid, 0);
        ASSERT_GE(pidfd, 0);
        EXPECT_EQ(fcntl(pidfd, F_GETFD), FD_CLOEXEC);
        if (piped) {
            ASSERT_GE(got[2], 0);
            tavin_write(e, got[2], "fed\n", 4);
            tavin_close(e, got[2]);
        } else {
            EXPECT_EQ(got[2], -1);
        }
        siginfo_t info{};
        ASSERT_EQ(waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, WEXITED), 0);
        close(pidfd);
        EXPECT_EQ(info.si_pid, pid);
        EXPECT_EQ(info.si_code, CLD_EXITED);
        EXPECT_EQ(info.si_status, 3);
        if (piped) {
            EXPECT_EQ(read_file(out), "fed\n");
        }
        EXPECT_EQ(open_descriptors(), descriptors);
    }
}

struct refusal_row {
    const char *name;
    std::string bytes;
    jint count;
    jsize ids;
    bool null_command;
    std::string thrown;
    const char *directory = nullptr; /* bytes of the directory, or none */
    size_t directory_size = 0;
    const char *environment = nullptr; /* bytes of the environment, or none */
    size_t environment_size = 0;
    jint env_count = 0;
};

class LaunchRefuses : public testing::TestWithParam<refusal_row> {};

// A command, an environment or a directory that is not the strings its
// count says, each ended by a zero byte, or no room for the ids: an
// exception, and nothing started.
TEST_P(LaunchRefuses, ThrowsAndStartsNothing) {
    const refusal_row &row = GetParam();
    JNIEnv *e = env();
    const int children = child_processes();
    const int descriptors = open_descriptors();
    e->PushLocalFrame(8);
    const jbyteArray command = row.null_command ? nullptr : byte_array(e, row.bytes);
    const jbyteArray directory =
        row.directory == nullptr ? nullptr : byte_array(e, std::string(row.directory, row.directory_size));
    const jbyteArray environment =
        row.environment == nullptr ? nullptr : byte_array(e, std::string(row.environment, row.environment_size));
    const jlongArray ids = e->NewLongArray(row.ids);
    Java_org_orlet_jni_ShellManager_launch(e, nullptr, command, row.count, directory, environment, row.env_count,
                                           TAVIN_LAUNCH_REPORT, -1, ids);
    const auto thrown = take_exception(e);
    e->PopLocalFrame(nullptr);
    ASSERT_TRUE(thrown.has_value());
    EXPECT_EQ(thrown->clazz + ": " + thrown->message, row.thrown);
    EXPECT_EQ(child_processes(), children);
    EXPECT_EQ(open_descriptors(), descriptors);
}

const std::string mismatch = "java.lang.IllegalArgumentException: the arguments do not match their count";
const std::string counts =
    "java.lang.IllegalArgumentException: no arguments, more strings than bytes, or no room for the ids";
const std::string env_mismatch = "java.lang.IllegalArgumentException: the environment does not match its count";
const std::string not_one_directory =
    "java.lang.IllegalArgumentException: the directory is not one string ended by a zero byte";
const std::string nul = std::string(1, '\0');
const std::string true_alone = "/bin/true" + nul;

INSTANTIATE_TEST_SUITE_P(
    Rows, LaunchRefuses,
    testing::Values(refusal_row{"more_arguments_than_counted", true_alone + "x" + nul, 1, 4, false, mismatch},
                    refusal_row{"fewer_arguments_than_counted", true_alone, 2, 4, false, mismatch},
                    refusal_row{"last_argument_unended", true_alone + "x", 2, 4, false, mismatch},
                    refusal_row{"no_zero_byte", "/bin/true", 1, 4, false, mismatch},
                    refusal_row{"empty_array", "", 1, 4, false, counts},
                    refusal_row{"no_arguments", true_alone, 0, 4, false, counts},
                    refusal_row{"no_room_for_the_ids", true_alone, 1, 3, false, counts},
                    refusal_row{"null_command", "", 1, 4, true, "java.lang.NullPointerException: command"},
                    refusal_row{"more_variables_than_bytes", true_alone, 1, 4, false, counts, nullptr, 0, "A=1", 3, 4},
                    refusal_row{"fewer_variables_than_counted", true_alone, 1, 4, false, env_mismatch, nullptr, 0,
                                "A=1\0B=2\0", 8, 3},
                    refusal_row{"variable_unended", true_alone, 1, 4, false, env_mismatch, nullptr, 0, "A=1", 3, 1},
                    refusal_row{"empty_directory", true_alone, 1, 4, false, not_one_directory, "", 0},
                    refusal_row{"directory_unended", true_alone, 1, 4, false, not_one_directory, "/tmp", 4},
                    refusal_row{"two_directories", true_alone, 1, 4, false, not_one_directory, "/tmp\0/bin\0", 10}),
    [](const testing::TestParamInfo<refusal_row> &info) { return std::string(info.param.name); });

} // namespace
