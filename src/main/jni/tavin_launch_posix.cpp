// SPDX-License-Identifier: Apache-2.0
/*
 * The launch on any POSIX system, with nothing of Linux's: every child from
 * vfork, its caught signals reset through sigaction, its descriptors closed
 * one number at a time up to the table's size, no pidfds (children are
 * followed by their ids) and no watcher. Only POSIX interfaces here, so that
 * this unit builds and runs alike on Linux, where the suites run it.
 */
#include <cerrno>
#include <csignal>

#include <fcntl.h>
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

/*
 * A host started with SIGPIPE ignored would pass that on, and every program
 * that writes into a pipe whose reader has gone would print "Broken pipe"
 * instead of ending quietly.
 */
void _tavin_default_sigpipe() {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPIPE, &action, nullptr);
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

pid_t _tavin_start_child(_tavin_launch_plan &plan, int *pidfd) { return _tavin_vfork_child(plan, pidfd); }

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

extern "C" int tavin_ended_within(JNIEnv *env, jlong /*pidfd*/, int /*millis*/) {
    tavin_throw(env, ENOSYS, nullptr);
    return -1;
}
