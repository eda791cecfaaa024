// SPDX-License-Identifier: Apache-2.0
/*
 * Following children, shared by every platform: telling whether one has
 * ended, collecting it, signalling it, and a run of a program in the
 * foreground. The platform's unit names a child to waitid (by pidfd where
 * the system has them) and sends its signals.
 */
#include <cerrno>
#include <csignal>

#include <pthread.h>
#include <sys/wait.h>

#include "tavin.h"
#include "tavin_launch.hpp"

namespace {

id_t child_id(jlong pid, jlong pidfd) {
    return static_cast<id_t>(pidfd >= 0 ? _tavin_narrow(pidfd) : _tavin_narrow(pid));
}

/* Nothing: a caught signal is neither ignored (which a new program would inherit) nor fatal. */
void ignore_quietly(int /*sig*/) {}

/* The foreground runs in progress and the actions they set aside; guarded by the mutex. */
pthread_mutex_t foreground_lock = PTHREAD_MUTEX_INITIALIZER;
int foreground_count = 0;
constexpr int foreground_signals[] = {SIGINT, SIGQUIT};
constexpr size_t foreground_signal_count = sizeof foreground_signals / sizeof foreground_signals[0];
struct sigaction foreground_saved[foreground_signal_count];

/*
 * Takes a Ctrl-C or Ctrl-\ that reached the process while the foreground run
 * held it but that no thread has taken yet (HotSpot takes SIGQUIT on its VM
 * thread alone, which may not have run since): once the JVM's own handling is
 * back, such a key would end the JVM or dump its threads after the program it
 * was meant for. Blocked here, a pending one is taken by the platform's wait
 * instead.
 */
void take_pending_foreground_signals() {
    sigset_t held;
    sigemptyset(&held);
    for (const int sig : foreground_signals) {
        sigaddset(&held, sig);
    }
    sigset_t before;
    sigprocmask(SIG_BLOCK, &held, &before);
    _tavin_take_pending(&held);
    sigprocmask(SIG_SETMASK, &before, nullptr);
}

} // namespace

extern "C" int tavin_exited(JNIEnv *env, jlong pid, jlong pidfd, int block) {
    siginfo_t info{};
    const int options = WEXITED | WNOWAIT | (block != 0 ? 0 : WNOHANG);
    int rc = 0;
    /* Retried: a look collects nothing, so repeating it cannot lose an exit. */
    while ((rc = waitid(_tavin_child_idtype(pidfd), child_id(pid, pidfd), &info, options)) < 0 && errno == EINTR) {
    }
    if (rc < 0) {
        tavin_throw(env, errno, nullptr);
        return -1;
    }
    /* With WNOHANG and the child still running, waitid leaves si_pid 0. */
    return info.si_pid != 0 ? 1 : 0;
}

int _tavin_collect(JNIEnv *env, jlong pid, jlong pidfd, bool retry) {
    siginfo_t info{};
    int rc = 0;
    /* An interrupted waitid has collected nothing: asking again loses no exit. */
    while ((rc = waitid(_tavin_child_idtype(pidfd), child_id(pid, pidfd), &info, WEXITED)) < 0 && retry &&
           errno == EINTR) {
    }
    if (rc < 0) {
        tavin_throw(env, errno, nullptr);
        return -1;
    }
    return _tavin_exit_code(info.si_code == CLD_EXITED, info.si_status);
}

extern "C" int tavin_collect(JNIEnv *env, jlong pid, jlong pidfd) { return _tavin_collect(env, pid, pidfd, false); }

extern "C" int tavin_signal(JNIEnv *env, jlong pid, jlong pidfd, int sig) {
    if (_tavin_send_signal(pid, pidfd, sig) < 0) {
        tavin_throw(env, errno, nullptr);
        return -1;
    }
    return 0;
}

extern "C" int tavin_foreground(JNIEnv *env, int entering) {
    int failure = 0;
    pthread_mutex_lock(&foreground_lock);
    if (entering != 0 && foreground_count++ == 0) {
        struct sigaction quiet {};
        quiet.sa_handler = ignore_quietly;
        quiet.sa_flags = SA_RESTART;
        sigemptyset(&quiet.sa_mask);
        for (size_t i = 0; i < foreground_signal_count && failure == 0; ++i) {
            /* A signal the host ignores stays ignored, and the program inherits
               it so, as from system(3): the program of a JVM started in the
               background of a script must not die of the Ctrl-C meant for the
               script. Only a caught or default one gets the quiet handler. */
            if (sigaction(foreground_signals[i], nullptr, &foreground_saved[i]) != 0 ||
                (foreground_saved[i].sa_handler != SIG_IGN && sigaction(foreground_signals[i], &quiet, nullptr) != 0)) {
                failure = errno;
                /* Half a shield is none: what was set aside goes back. */
                for (size_t j = 0; j < i; ++j) {
                    sigaction(foreground_signals[j], &foreground_saved[j], nullptr);
                }
                foreground_count = 0;
            }
        }
    } else if (entering == 0 && foreground_count > 0 && --foreground_count == 0) {
        take_pending_foreground_signals();
        for (size_t i = 0; i < foreground_signal_count; ++i) {
            if (sigaction(foreground_signals[i], &foreground_saved[i], nullptr) != 0 && failure == 0) {
                failure = errno;
            }
        }
    }
    pthread_mutex_unlock(&foreground_lock);
    if (failure != 0) {
        tavin_throw(env, failure, nullptr);
        return -1;
    }
    return 0;
}
