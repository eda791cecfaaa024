// SPDX-License-Identifier: Apache-2.0
// A launch whose pipe lands above the first 64 descriptors, as it does once a
// JVM holds some dozens of shells: many at once from many threads, each
// child with its own pipe and nothing else, the host's descriptors as they
// were after; and a process that had no low number to spare at its first
// launch, whose launches copy the table and serve all the same; and more
// threads at once than there are slots. Each case runs in a process of its
// own: the slots are taken when the library is loaded.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "harness.hpp"
#include "launch_support.hpp"

using namespace tavin_test;

namespace {

constexpr int launches = 64;

// Every descriptor below limit taken by a copy of /dev/null.
void fill_below(int limit) {
    const int null_fd = open("/dev/null", O_RDONLY);
    while (true) {
        const int fd = fcntl(null_fd, F_DUPFD, 0);
        if (fd < 0 || fd >= limit) break;
    }
}

// What each open descriptor names, as /proc/self/fd has it.
std::map<int, std::string> descriptor_targets() {
    std::map<int, std::string> targets;
    for (int fd = 0; fd < 4096; ++fd) {
        char link[64];
        char target[256];
        snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        const ssize_t n = readlink(link, target, sizeof target - 1);
        if (n > 0) targets[fd] = std::string(target, static_cast<size_t>(n));
    }
    return targets;
}

// One popen into `cat`, which writes what it reads into dir. (What a program
// holds besides 0, 1 and 2, nothing, the launch tests of every path show.)
bool feed_one(const std::string &dir, int i) {
    const std::string n = std::to_string(i);
    std::vector<std::string> words = {"/bin/sh", "-c", "exec cat > " + dir + "/in" + n};
    jlong pid = -1;
    jlong fd = -1;
    if (tavin_popen(nullptr, argv_of(words).data(), &pid, &fd) != 0) return false;
    const std::string line = "token " + n + "\n";
    tavin_write(nullptr, fd, line.data(), static_cast<int>(line.size()));
    tavin_close(nullptr, fd);
    return tavin_wait(nullptr, pid) == 0;
}

// LAUNCH_DIR: where the children write; LAUNCH_THREADS: how many launch at once.
TAVIN_SCENARIO(pipes_above_the_first_64) {
    const std::string dir = getenv("LAUNCH_DIR");
    const int threads = atoi(getenv("LAUNCH_THREADS"));
    fill_below(300);
    const std::map<int, std::string> before = descriptor_targets();
    // Preloaded, the kernel interposer counts the children that started in this table.
    const auto unshares = reinterpret_cast<long (*)()>(dlsym(RTLD_DEFAULT, "tavin_fault_table_unshares"));
    const long unshares_before = unshares != nullptr ? unshares() : -1;
    std::vector<std::thread> workers;
    std::vector<int> failed(static_cast<size_t>(threads), 0);
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int i = t; i < launches; i += threads) {
                if (!feed_one(dir, i)) ++failed[static_cast<size_t>(t)];
            }
        });
    }
    for (std::thread &w : workers)
        w.join();
    int failures = 0;
    for (const int f : failed)
        failures += f;
    printf("failed launches: %d\n", failures);
    printf("descriptors as before: %s\n", descriptor_targets() == before ? "yes" : "no");
    printf("children that started in this table: %ld\n", unshares != nullptr ? unshares() - unshares_before : -1);
}

} // namespace

// How many children started in the parent's table: every one, none, or some.
enum class shared_children { all, none, some };

struct low_slots_case {
    const char *name;
    int threads;
    bool low_descriptors_taken; // before the library is loaded
    shared_children shared;
};

class LowSlots : public testing::TestWithParam<low_slots_case> {};

TEST_P(LowSlots, EachChildGetsItsOwnPipeFromManyThreads) {
    const low_slots_case &c = GetParam();
    scratch_dir dir;
    scenario_options options;
    options.env.push_back("LAUNCH_DIR=" + dir.path);
    options.env.push_back("LAUNCH_THREADS=" + std::to_string(c.threads));
    options.preload = TAVIN_KERNEL_FAULT_LIB;
    options.low_descriptors_taken = c.low_descriptors_taken;
    const child_result result = run_scenario("pipes_above_the_first_64", options);
    ASSERT_TRUE(exited_with(result.status, 0)) << result.err;
    EXPECT_EQ(result.out.substr(0, result.out.find("children")), "failed launches: 0\ndescriptors as before: yes\n")
        << result.err;
    const std::string prefix = "children that started in this table: ";
    const size_t at = result.out.find(prefix);
    ASSERT_NE(at, std::string::npos) << result.out;
    const long shared = atol(result.out.c_str() + at + prefix.size());
    // Where clone3 serves, a child whose pipe had a slot starts in the table; where it does
    // not (an emulator), every child copies the table.
    if (!clone3_offered() || c.shared == shared_children::none) {
        EXPECT_EQ(shared, 0);
    } else if (c.shared == shared_children::all) {
        EXPECT_EQ(shared, launches);
    } else {
        EXPECT_GE(shared, 1);
        EXPECT_LE(shared, launches);
    }
    for (int i = 0; i < launches; ++i) {
        const std::string n = std::to_string(i);
        EXPECT_EQ(read_file(dir / ("in" + n)), "token " + n + "\n") << "child " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Reserved, LowSlots,
    testing::Values(low_slots_case{"a_slot_for_each_of_16_threads", 16, false, shared_children::all},
                    low_slots_case{"none_left_at_load", 16, true, shared_children::none},
                    low_slots_case{"more_threads_than_slots", 48, false, shared_children::some}),
    [](const testing::TestParamInfo<low_slots_case> &info) { return std::string(info.param.name); });
