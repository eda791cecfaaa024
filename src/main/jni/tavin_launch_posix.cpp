// SPDX-License-Identifier: Apache-2.0
/*
 * The steps of a launch without Linux's calls, on macOS (whose launch,
 * tavin_spawn_darwin.cpp, falls back on the vfork child they serve): caught
 * signals reset through sigaction, descriptors closed one number at a time
 * up to the table's size, no pidfds (children are followed by their ids) and
 * no watcher. Only POSIX interfaces here, so that this unit builds and runs
 * alike on Linux, where the portable configuration's suites run it.
 */
#include <errno.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/select.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tavin.h"
#include "tavin_launch.hpp"

void _tavin_reset_caught_signals() {
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction action {};
        if (sigaction(sig, nullptr, &action) == 0 && action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN) {
            action.sa_handler = SIG_DFL;
            action.sa_flags = 0;
            sigemptyset(&action.sa_mask);
            sigaction(sig, &action, nullptr);
        }
    }
}

void _tavin_default_signal(int sig) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
}

/* No call closes a range here: every number, as the JDK's own launcher does without one. */
void _tavin_close_from_3(const _tavin_launch_plan &plan) { _tavin_close_below_limit(plan); }

/* vfork gives the child a copy of the table: it never starts in the parent's. */
bool _tavin_leave_parent_table(const _tavin_launch_plan &plan) { return !plan.shares_descriptors; }

int _tavin_descriptor_limit() { return getdtablesize(); }

/*
 * Without pipe2 the ends are marked one after the other: a program that
 * another thread starts in between holds them until it executes.
 */
int _tavin_make_pipe(int pfd[2]) {
    if (pipe(pfd) != 0) {
        return -1;
    }
    fcntl(pfd[0], F_SETFD, FD_CLOEXEC);
    fcntl(pfd[1], F_SETFD, FD_CLOEXEC);
    return 0;
}

int _tavin_open_pidfd(pid_t /*pid*/) { return -1; }

/* ---- Pseudo-terminals ----------------------------------------------------- */

/* The close-on-exec marks come after the opening here too, as for the pipe above. */
int _tavin_open_master() {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master >= 0) {
        fcntl(master, F_SETFD, FD_CLOEXEC);
    }
    return master;
}

namespace {
/* ptsname's name lives in one buffer of the C library's: one caller at a time. */
pthread_mutex_t g_slave_name_lock = PTHREAD_MUTEX_INITIALIZER;
} // namespace

int _tavin_open_slave(int master) {
    pthread_mutex_lock(&g_slave_name_lock);
    const char *const name = ptsname(master);
    const int slave = name != nullptr ? open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
    const int saved = errno;
    pthread_mutex_unlock(&g_slave_name_lock);
    errno = saved;
    return slave;
}

/*
 * By select, not poll: macOS's poll does not take devices, a terminal among
 * them. Its sets are built here, 32 bits to a word as both systems lay them
 * out on the little-endian machines this unit runs on, as large as the
 * higher number needs, so that a descriptor above FD_SETSIZE is waited for
 * as any other (macOS's select of any size, and Linux's, take such sets).
 */
int _tavin_await_readable(int fd, int wake, int millis) {
    if (fd < 0) {
        errno = EBADF;
        return -1;
    }
    constexpr int word_bits = 32;
    constexpr int stack_words = 64;
    const int highest = fd > wake ? fd : wake;
    const auto words = static_cast<size_t>(highest / word_bits + 1);
    uint32_t stack_set[stack_words] = {};
    uint32_t *const set = words <= stack_words ? stack_set : static_cast<uint32_t *>(calloc(words, sizeof *set));
    if (set == nullptr) {
        errno = ENOMEM;
        return -1;
    }
    set[fd / word_bits] |= 1U << (fd % word_bits);
    if (wake >= 0) {
        set[wake / word_bits] |= 1U << (wake % word_bits);
    }
    timeval limit{millis / 1000, static_cast<suseconds_t>(millis % 1000) * 1000};
    const int rc =
        select(highest + 1, reinterpret_cast<fd_set *>(set), nullptr, nullptr, millis >= 0 ? &limit : nullptr);
    const int saved = errno;
    const bool woken = rc > 0 && wake >= 0 && (set[wake / word_bits] & (1U << (wake % word_bits))) != 0;
    if (set != stack_set) {
        free(set);
    }
    errno = saved;
    return rc < 0 ? -1 : rc == 0 ? 2 : woken ? 0 : 1;
}

/*
 * macOS flushes a terminal's queues when its last slave closes: a master read
 * after a program ended finds nothing of what it wrote last.
 */
bool _tavin_master_drops_output() { return true; }

/* ---- Following children by id -------------------------------------------- */

idtype_t _tavin_child_idtype(jlong /*pidfd*/) { return P_PID; }

int _tavin_send_signal(jlong pid, jlong /*pidfd*/, int sig) { return kill(_tavin_narrow(pid), sig); }

void _tavin_take_pending(const sigset_t *held) {
    sigset_t pending;
    while (sigpending(&pending) == 0 && (sigismember(&pending, SIGINT) == 1 || sigismember(&pending, SIGQUIT) == 1)) {
        int sig = 0;
        sigwait(held, &sig);
    }
}

extern "C" jlong tavin_watcher(JNIEnv *env) {
    tavin_throw(env, ENOSYS, nullptr);
    return -1;
}

extern "C" int tavin_watch(JNIEnv *env, jlong /*watcher*/, jlong /*pidfd*/, jlong /*token*/) {
    tavin_throw(env, ENOSYS, nullptr);
    return -1;
}

extern "C" int tavin_ready(JNIEnv *env, jlong /*watcher*/, jlong * /*tokens*/, int /*capacity*/) {
    tavin_throw(env, ENOSYS, nullptr);
    return -1;
}

extern "C" jlong tavin_wake(JNIEnv *env, jlong /*watcher*/) {
    tavin_throw(env, ENOSYS, nullptr);
    return -1;
}

extern "C" int tavin_ended_within(JNIEnv *env, jlong /*pidfd*/, int /*millis*/) {
    tavin_throw(env, ENOSYS, nullptr);
    return -1;
}
