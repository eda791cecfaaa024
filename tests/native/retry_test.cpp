// SPDX-License-Identifier: Apache-2.0
// A JVM that embeds native code with a signal handler installed without
// SA_RESTART sees its blocking calls fail with EINTR. The specified entries
// raise it as specified; the project's own, which NativeShell uses, retry
// as the JDK's Process does: writeAll writes every byte, collect collects.
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "launch_support.hpp"

using namespace tavin_test;

namespace {

void on_usr1(int) {}

// SIGUSR1, caught without SA_RESTART, sent to the calling thread every
// 200 microseconds while it lives.
struct signal_storm {
    std::atomic<bool> done{false};
    std::thread sender;
    explicit signal_storm(pthread_t target) {
        struct sigaction action {};
        action.sa_handler = on_usr1;
        sigemptyset(&action.sa_mask);
        sigaction(SIGUSR1, &action, nullptr);
        sender = std::thread([this, target] {
            while (!done) {
                pthread_kill(target, SIGUSR1);
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    }
    ~signal_storm() {
        done = true;
        sender.join();
    }
};

std::string outcome(JNIEnv *env) {
    const auto thrown = take_exception(env);
    return thrown ? thrown->clazz + ": " + thrown->message : "nothing thrown";
}

// Under the storm, 4 MiB through writeBytes and through writeAll into a
// program that reads only after a pause, so that the pipe is full and a
// write waits; then a child waited for by tavin_collect and by collect.
TAVIN_SCENARIO(retry_under_signals) {
    const std::string dir = getenv("LAUNCH_DIR");
    const jclass manager = manager_class(env);
    constexpr jint size = 4 << 20;
    const jbyteArray bytes = env->NewByteArray(size);
    signal_storm storm(pthread_self());
    for (bool all : {false, true}) {
        const std::string out = dir + (all ? "/all" : "/bytes");
        std::vector<std::string> words = {"/bin/sh", "-c", "sleep 0.3; exec cat > '" + out + "'"};
        jlong pid = -1;
        jlong fd = -1;
        if (tavin_popen(env, argv_of(words).data(), &pid, &fd) != 0) {
            printf("popen: %s\n", outcome(env).c_str());
            continue;
        }
        (all ? Java_org_orlet_jni_ShellManager_writeAll : Java_org_orlet_jni_ShellManager_writeBytes)(env, manager, fd,
                                                                                                      bytes, 0, size);
        const std::string written = outcome(env);
        tavin_close(env, fd);
        const jint code = Java_org_orlet_jni_ShellManager_collect(env, manager, pid, -1);
        if (code != 0) printf("cat: %d, %s\n", code, outcome(env).c_str());
        struct stat arrived {};
        stat(out.c_str(), &arrived);
        printf("%s: %s, %s\n", all ? "writeAll" : "writeBytes", written.c_str(),
               arrived.st_size == size ? "every byte arrived" : "bytes missing");
    }
    std::vector<std::string> sleep_words = {"/bin/sleep", "0.3"};
    jlong pid = -1;
    jlong pidfd = -1;
    jlong fd = -1;
    if (tavin_start(env, argv_of(sleep_words).data(), 0, &pid, &pidfd, &fd) == 0) {
        const int raw = tavin_collect(env, pid, pidfd);
        printf("tavin_collect: %d, %s\n", raw, outcome(env).c_str());
        const jint code = Java_org_orlet_jni_ShellManager_collect(env, manager, pid, pidfd);
        printf("collect: %d, %s\n", code, outcome(env).c_str());
        close(static_cast<int>(pidfd));
    }
}

TEST(RetriedEntries, WriteEveryByteAndCollectUnderASignalStorm) {
    scratch_dir dir;
    scenario_options options;
    options.env.push_back("LAUNCH_DIR=" + dir.path);
    const child_result result = run_scenario("retry_under_signals", options);
    EXPECT_TRUE(exited_with(result.status, 0)) << result.err;
    EXPECT_EQ(result.out, "writeBytes: java.io.IOException: Interrupted system call, bytes missing\n"
                          "writeAll: nothing thrown, every byte arrived\n"
                          "tavin_collect: -1, org.orlet.jni.NativeShellException: Interrupted system call\n"
                          "collect: 0, nothing thrown\n");
}

} // namespace
