/* SPDX-License-Identifier: Apache-2.0 */
/*
 * Darwin's signals: the BSD numbers, 31 of them (NSIG 32), a mask of one
 * 32-bit word, and the C library's struct sigaction (handler, mask, flags),
 * not the kernel's, which has a trampoline besides.
 */
#ifndef TAVIN_DARWIN_SIGNAL_H
#define TAVIN_DARWIN_SIGNAL_H

#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SIGHUP 1
#define SIGINT 2
#define SIGQUIT 3
#define SIGILL 4
#define SIGTRAP 5
#define SIGABRT 6
#define SIGEMT 7
#define SIGFPE 8
#define SIGKILL 9
#define SIGBUS 10
#define SIGSEGV 11
#define SIGSYS 12
#define SIGPIPE 13
#define SIGALRM 14
#define SIGTERM 15
#define SIGURG 16
#define SIGSTOP 17
#define SIGTSTP 18
#define SIGCONT 19
#define SIGCHLD 20
#define SIGTTIN 21
#define SIGTTOU 22
#define SIGIO 23
#define SIGXCPU 24
#define SIGXFSZ 25
#define SIGVTALRM 26
#define SIGPROF 27
#define SIGWINCH 28
#define SIGINFO 29
#define SIGUSR1 30
#define SIGUSR2 31
/* One past the highest signal, so a loop over all of them runs from 1 while sig < NSIG. */
#define NSIG 32

/* Signal n is bit n - 1: SIGCHLD, 20, is 1 << 19, or 0x80000, and 31 signals fit the word. */
typedef unsigned int sigset_t;

#define SIG_DFL ((void (*)(int))0)
#define SIG_IGN ((void (*)(int))1)

/* These start at 1, so a zero is none of the three operations. */
#define SIG_BLOCK 1
#define SIG_UNBLOCK 2
#define SIG_SETMASK 3

#define SA_ONSTACK 0x0001
#define SA_RESTART 0x0002
#define SA_RESETHAND 0x0004
#define SA_NOCLDSTOP 0x0008
#define SA_NODEFER 0x0010
#define SA_NOCLDWAIT 0x0020
#define SA_SIGINFO 0x0040

union sigval {
    int sival_int;
    void *sival_ptr;
};

/* The order and widths are the system's, which fills this in: six 4-byte fields make 24, the
   pointer, the union and the long bring it to 48, and seven longs of padding to 104. */
typedef struct __siginfo {
    int si_signo;
    int si_errno;
    int si_code;
    pid_t si_pid;
    uid_t si_uid;
    /* The exit status when si_code is CLD_EXITED, otherwise the number of the signal that ended,
       stopped or continued the child. */
    int si_status;
    void *si_addr;
    union sigval si_value;
    long si_band;
    unsigned long __pad[7];
} siginfo_t;
TAVIN_DARWIN_SIZE(siginfo_t, 104);

/* si_code of SIGCHLD, and of waitid's report. */
#define CLD_EXITED 1
#define CLD_KILLED 2
#define CLD_DUMPED 3
#define CLD_TRAPPED 4
#define CLD_STOPPED 5
#define CLD_CONTINUED 6

/* Both members share one pointer; SA_SIGINFO in sa_flags decides which signature the handler is
   called with. */
union __sigaction_u {
    void (*__sa_handler)(int);
    void (*__sa_sigaction)(int, siginfo_t *, void *);
};

struct sigaction {
    union __sigaction_u __sigaction_u;
    sigset_t sa_mask;
    int sa_flags;
};
TAVIN_DARWIN_SIZE(struct sigaction, 16);
/* Plain macros, so after this header the two names are rewritten wherever they appear, not only as
   members of the struct. */
#define sa_handler __sigaction_u.__sa_handler
#define sa_sigaction __sigaction_u.__sa_sigaction

int sigaction(int sig, const struct sigaction *action, struct sigaction *old);
int sigemptyset(sigset_t *set);
int sigfillset(sigset_t *set);
int sigaddset(sigset_t *set, int sig);
int sigdelset(sigset_t *set, int sig);
int sigismember(const sigset_t *set, int sig);
int sigprocmask(int how, const sigset_t *set, sigset_t *old);
int raise(int sig);
int sigpending(sigset_t *set);
/* The signals in the set must be blocked before the call, and failure comes back as the returned
   error number. */
int sigwait(const sigset_t *set, int *sig);
int kill(pid_t pid, int sig);
int killpg(pid_t group, int sig);

#ifdef __cplusplus
}
#endif

#endif
