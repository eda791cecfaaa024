// SPDX-License-Identifier: Apache-2.0
/*
 * The terminal's signals for Java: SIGWINCH, SIGCONT, SIGTSTP, SIGTTIN and
 * SIGTTOU caught by a handler that only marks the signal and writes its
 * number into a pipe, which one thread of the caller's reads and runs its
 * actions on. The JVM's own signals are never touched. A handler that was
 * installed before is kept and called after the mark, as the JDK's signal
 * chaining calls it; one installed after this one and chained to it keeps
 * this one, which stays in place then.
 *
 * The pipe, once made, lasts as long as the process: a handler may be
 * running on any thread at any moment, and a write end closed under it
 * could be a descriptor that another open has been given since.
 */
#include <errno.h>
#include <signal.h>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include "tavin.h"
#include "tavin_launch.hpp"

namespace {

constexpr int caught_signals[] = {SIGWINCH, SIGCONT, SIGTSTP, SIGTTIN, SIGTTOU};
constexpr int caught_count = sizeof caught_signals / sizeof caught_signals[0];

/* Guards what follows but the marks and the write end, which the handler reads. */
pthread_mutex_t g_signals_lock = PTHREAD_MUTEX_INITIALIZER;
int g_signals_read = -1;
int g_signals_write = -1;
struct sigaction g_before[caught_count];
bool g_catching[caught_count];
/* 1 from the signal's arrival until the reader takes it: a burst is one byte in the pipe. */
int g_pending[caught_count];

int slot_of(int sig) {
    int at = 0;
    while (at < caught_count && caught_signals[at] != sig) {
        ++at;
    }
    return at < caught_count ? at : -1;
}

/* sa_handler and sa_sigaction share their storage: SIG_DFL and SIG_IGN read the same through either. */
bool is_handler(const struct sigaction &action) { return action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN; }

/* Async-signal-safe: an atomic exchange, write and the earlier handler; errno as it was. */
void on_terminal_signal(int sig, siginfo_t *info, void *context) {
    const int saved = errno;
    const int at = slot_of(sig);
    if (at >= 0) {
        if (__atomic_exchange_n(&g_pending[at], 1, __ATOMIC_SEQ_CST) == 0) {
            const auto number = static_cast<unsigned char>(sig);
            if (write(__atomic_load_n(&g_signals_write, __ATOMIC_SEQ_CST), &number, 1) < 0) {
                /* Full cannot be (one byte a signal at most); nothing else is left to do. */
            }
        }
        const struct sigaction &before = g_before[at];
        if (is_handler(before)) {
            if ((before.sa_flags & SA_SIGINFO) != 0) {
                before.sa_sigaction(sig, info, context);
            } else {
                before.sa_handler(sig);
            }
        }
    }
    errno = saved;
}

/* Whether sig is caught by this unit's handler now. */
bool ours_installed(int sig) {
    struct sigaction now {};
    return sigaction(sig, nullptr, &now) == 0 && (now.sa_flags & SA_SIGINFO) != 0 &&
           now.sa_sigaction == on_terminal_signal;
}

int install(int at) {
    struct sigaction ours {};
    ours.sa_sigaction = on_terminal_signal;
    ours.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&ours.sa_mask);
    return sigaction(caught_signals[at], &ours, nullptr);
}

} // namespace

extern "C" jlong tavin_signal_pipe(JNIEnv *env) {
    int failure = 0;
    pthread_mutex_lock(&g_signals_lock);
    if (g_signals_read < 0) {
        int pfd[2] = {-1, -1};
        if (_tavin_make_pipe(pfd) != 0) {
            failure = errno;
        } else {
            /* The handler must never block: a full pipe drops the byte, which the marks make needless. */
            fcntl(pfd[1], F_SETFL, O_NONBLOCK);
            g_signals_read = pfd[0];
            __atomic_store_n(&g_signals_write, pfd[1], __ATOMIC_SEQ_CST);
        }
    }
    const int fd = g_signals_read;
    pthread_mutex_unlock(&g_signals_lock);
    if (failure != 0) {
        tavin_throw(env, failure, nullptr);
        return -1;
    }
    return fd;
}

extern "C" int tavin_signal_catch(JNIEnv *env, int sig, int catching) {
    const int at = slot_of(sig);
    if (at < 0) {
        tavin_throw(env, EINVAL, nullptr);
        return -1;
    }
    int failure = 0;
    pthread_mutex_lock(&g_signals_lock);
    if (g_signals_write < 0) {
        failure = EBADF;
    } else if (catching != 0 && !g_catching[at]) {
        /* Kept before ours goes in, so the handler finds it from its first call. */
        if (sigaction(sig, nullptr, &g_before[at]) != 0 || install(at) != 0) {
            failure = errno;
        } else {
            g_catching[at] = true;
        }
    } else if (catching == 0 && g_catching[at]) {
        /* Put back only where nobody installed a handler over ours since: that one may call ours. */
        if (ours_installed(sig) && sigaction(sig, &g_before[at], nullptr) != 0) {
            failure = errno;
        } else {
            g_catching[at] = false;
        }
    }
    pthread_mutex_unlock(&g_signals_lock);
    if (failure != 0) {
        tavin_throw(env, failure, nullptr);
        return -1;
    }
    return 0;
}

extern "C" int tavin_signal_next(JNIEnv *env, jlong jfd) {
    unsigned char number = 0;
    ssize_t got = 0;
    while ((got = read(_tavin_narrow(jfd), &number, 1)) < 0 && errno == EINTR) {
    }
    if (got <= 0) {
        tavin_throw(env, got == 0 ? EPIPE : errno, nullptr);
        return -1;
    }
    const int at = slot_of(number);
    if (at >= 0) {
        /* Cleared before the actions run: a signal during them comes again. */
        __atomic_store_n(&g_pending[at], 0, __ATOMIC_SEQ_CST);
    }
    return number;
}

extern "C" int tavin_signal_wake(JNIEnv *env) {
    const unsigned char none = 0;
    const int fd = __atomic_load_n(&g_signals_write, __ATOMIC_SEQ_CST);
    if (fd < 0 || write(fd, &none, 1) != 1) {
        tavin_throw(env, fd < 0 ? EBADF : errno, nullptr);
        return -1;
    }
    return 0;
}

extern "C" int tavin_signal_stop(JNIEnv *env, int sig) {
    const int at = slot_of(sig);
    if (at < 0 || (sig != SIGTSTP && sig != SIGTTIN && sig != SIGTTOU)) {
        tavin_throw(env, EINVAL, nullptr);
        return -1;
    }
    pthread_mutex_lock(&g_signals_lock);
    /* A handler of another library's decided for itself, and an ignored signal stops nothing. */
    const bool stops = g_catching[at] && !is_handler(g_before[at]) && g_before[at].sa_handler != SIG_IGN;
    int failure = 0;
    if (stops && ours_installed(sig)) {
        struct sigaction stop {};
        stop.sa_handler = SIG_DFL;
        sigemptyset(&stop.sa_mask);
        sigset_t only;
        sigset_t before;
        sigemptyset(&only);
        sigaddset(&only, sig);
        /* Raised on this thread with the signal let through: the process stops before raise
           returns, and goes on here once it is continued. */
        if (sigaction(sig, &stop, nullptr) != 0) {
            failure = errno;
        } else {
            sigprocmask(SIG_UNBLOCK, &only, &before);
            raise(sig);
            // cppcheck-suppress unreachableCode ; cppcheck takes raise for abort, but a stop returns at SIGCONT
            sigprocmask(SIG_SETMASK, &before, nullptr);
            if (install(at) != 0) {
                failure = errno;
            }
        }
    }
    pthread_mutex_unlock(&g_signals_lock);
    if (failure != 0) {
        tavin_throw(env, failure, nullptr);
        return -1;
    }
    return 0;
}
