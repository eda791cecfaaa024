// SPDX-License-Identifier: Apache-2.0
/*
 * Following children, shared by every platform: telling whether one has
 * ended, collecting it, signalling it, and a run of a program in the
 * foreground. The platform's unit names a child to waitid (by pidfd where
 * the system has them) and sends its signals.
 */
#include <errno.h>
#include <signal.h>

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

/*
 * The signals by the names kill -l gives them, each where the platform's
 * headers define it: the numbers are theirs (USR1 is 10 on Linux and 30 on
 * macOS), and a name the platform lacks is not found rather than guessed.
 */
struct named_signal {
    const char *name;
    int number;
};
constexpr named_signal signal_names[] = {
    {"HUP", SIGHUP},       {"INT", SIGINT},     {"QUIT", SIGQUIT}, {"ILL", SIGILL},   {"TRAP", SIGTRAP},
    {"ABRT", SIGABRT},     {"BUS", SIGBUS},     {"FPE", SIGFPE},   {"KILL", SIGKILL}, {"USR1", SIGUSR1},
    {"SEGV", SIGSEGV},     {"USR2", SIGUSR2},   {"PIPE", SIGPIPE}, {"ALRM", SIGALRM}, {"TERM", SIGTERM},
    {"CHLD", SIGCHLD},     {"CONT", SIGCONT},   {"STOP", SIGSTOP}, {"TSTP", SIGTSTP}, {"TTIN", SIGTTIN},
    {"TTOU", SIGTTOU},     {"URG", SIGURG},     {"XCPU", SIGXCPU}, {"XFSZ", SIGXFSZ}, {"VTALRM", SIGVTALRM},
    {"PROF", SIGPROF},     {"WINCH", SIGWINCH}, {"IO", SIGIO},     {"SYS", SIGSYS},
#if defined(SIGSTKFLT)
    {"STKFLT", SIGSTKFLT},
#endif
#if defined(SIGPWR)
    {"PWR", SIGPWR},
#endif
#if defined(SIGEMT)
    {"EMT", SIGEMT},
#endif
#if defined(SIGINFO)
    {"INFO", SIGINFO},
#endif
};

#if defined(SIGRTMIN) && defined(SIGRTMAX)
/* The decimal count at text, 1 to 99 and nothing after it; else -1. */
int small_count(const char *text) {
    int count = 0;
    int digits = 0;
    for (; *text >= '0' && *text <= '9' && digits < 3; ++text, ++digits) {
        count = count * 10 + (*text - '0');
    }
    return *text == '\0' && digits > 0 && digits < 3 && count > 0 ? count : -1;
}
#endif

bool same_text(const char *a, const char *b) {
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

/*
 * "RTMIN", "RTMIN+n", "RTMAX-n", "RTMAX", as kill -l names the real-time
 * signals, within SIGRTMIN to SIGRTMAX as the C library has them at run
 * time (glibc keeps the first few for itself); -1 for any other name, and
 * everywhere on a system without them.
 */
int real_time_number(const char *name) {
#if defined(SIGRTMIN) && defined(SIGRTMAX)
    const bool low = name[0] == 'R' && name[1] == 'T' && name[2] == 'M' && name[3] == 'I' && name[4] == 'N';
    const bool high = name[0] == 'R' && name[1] == 'T' && name[2] == 'M' && name[3] == 'A' && name[4] == 'X';
    if (!low && !high) {
        return -1;
    }
    const char *const rest = name + 5;
    int number = low ? SIGRTMIN : SIGRTMAX;
    if (*rest != '\0') {
        const int count = *rest == (low ? '+' : '-') ? small_count(rest + 1) : -1;
        if (count < 0) {
            return -1;
        }
        number = low ? number + count : number - count;
    }
    return number >= SIGRTMIN && number <= SIGRTMAX ? number : -1;
#else
    (void)name;
    return -1;
#endif
}

} // namespace

extern "C" int tavin_signal_number(const char *name) {
    if (name == nullptr) {
        return -1;
    }
    constexpr size_t count = sizeof signal_names / sizeof signal_names[0];
    size_t at = 0;
    while (at < count && !same_text(signal_names[at].name, name)) {
        ++at;
    }
    return at < count ? signal_names[at].number : real_time_number(name);
}

extern "C" int tavin_signal_group(JNIEnv *env, jlong pgid, int sig) {
    if (killpg(_tavin_narrow(pgid), sig) < 0) {
        tavin_throw(env, errno, nullptr);
        return -1;
    }
    return 0;
}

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
