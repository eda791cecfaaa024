// SPDX-License-Identifier: Apache-2.0
/*
 * What the launch's source units share, none of it exported. The shared
 * unit holds the child's rules, the child itself and the parent's
 * preparation; each platform's unit supplies the few steps that its system
 * does its own way, under the same names. src/main/jni/CMakeLists.txt picks
 * the units a platform builds:
 *
 *  tavin_launch.cpp         every platform: the rules, run_child, the parent's
 *                           preparation, tavin_popen, tavin_exec, tavin_start
 *  tavin_follow.cpp         every platform: tavin_exited, tavin_collect,
 *                           tavin_signal, tavin_foreground
 *  tavin_primitives.cpp     every platform: tavin_wait, tavin_write,
 *                           tavin_close, tavin_width
 *  tavin_pty.cpp            every platform: tavin_openpty, tavin_resize,
 *                           tavin_read_terminal
 *  tavin_terminal_signals.cpp  every platform: the terminal's signals
 *                           through a pipe, for Java's actions
 *  tavin_launch_linux.cpp   Linux: clone3, close_range, pidfds, the raw
 *                           signal reset, the epoll watcher
 *  tavin_clone3_x86_64.cpp  Linux on x86_64: the clone3 child's entry
 *  tavin_clone3_none.cpp    Linux elsewhere: no entry, so no clone3
 *  tavin_launch_posix.cpp   macOS: the vfork child's steps by sigaction and
 *                           descriptors closed by number, no pidfds
 *  tavin_spawn_darwin.cpp   macOS: the child by posix_spawn, the vfork child
 *                           where posix_spawn refuses
 *
 * The portable configuration of a Linux build (TAVIN_PLATFORM=portable)
 * builds macOS's units, against tests/portable/include, a stand-in for the
 * calls of Darwin that glibc lacks.
 */
#ifndef TAVIN_LAUNCH_HPP
#define TAVIN_LAUNCH_HPP

#include <signal.h>
#include <stddef.h>

#include <sys/types.h>
#include <sys/wait.h>

#include "tavin.h"
#include "tavin_util.hpp"

/*
 * glibc 2.28 gave fcntl on 32-bit architectures a new version, which takes
 * 64-bit locks; the library asks only for F_SETFD, which the first fcntl
 * does alike, so every unit that calls it binds that one and keeps its
 * glibc floor (2.0 on i386, 2.4, the first of the ARM EABI, on 32-bit ARM).
 */
#if defined(__GLIBC__) && defined(__i386__)
__asm__(".symver fcntl,fcntl@GLIBC_2.0");
#elif defined(__GLIBC__) && defined(__arm__)
__asm__(".symver fcntl,fcntl@GLIBC_2.4");
#endif

/*
 * Where a child that reports its failure puts it: in its parent's memory,
 * which the parent reads once the child has executed the program or ended.
 * step 0 while nothing failed, else the TAVIN_LAUNCH_ code of the step.
 * shared is the child's first write: a parent that resumes and finds it
 * still 0 was not suspended in the child's memory (an emulator's vfork that
 * is a plain fork), and takes the report from the pipe instead.
 */
struct _tavin_launch_report {
    int step;
    int err;
    int shared;
};

/* Everything the child needs, prepared by the parent before the child exists. */
struct _tavin_launch_plan {
    char *const *args;
    const char *directory;        /* to change to, or null */
    char *const *environment;     /* the program's, or null for the host's */
    _tavin_launch_report *report; /* where a failure goes, or null for the message */
    int report_fd;                /* the report pipe's write end (close-on-exec), or -1 */
    int report_read;              /* its read end, the parent's alone, or -1 */
    int read_end;                 /* the pipe's read end to become standard input, or -1 */
    int write_end;                /* the pipe's write end, the parent's alone, or -1 */
    int stdin_fd;                 /* descriptor of the standard input stream */
    int terminal;                 /* the terminal to start a session on as 0, 1 and 2, or -1 */
    bool new_group;               /* the program leads a process group of its own */
    bool new_session;             /* the program leads a session of its own, without a terminal */
    int foreground;               /* the host's terminal whose foreground the new group takes, or -1 */
    int fd_limit;                 /* one above the highest descriptor that can be open */
    const sigset_t *program_mask;
    char *message; /* message_size bytes for the failure message */
    size_t message_size;
    bool handlers_cleared;   /* the kernel has reset the caught signals */
    bool shares_descriptors; /* the child starts in the parent's descriptor table */
    /* Where a child that started in the parent's table and could not leave
       it says so, for the parent to start it again with a table of its own;
       set wherever shares_descriptors is (rule 7). */
    bool *table_kept;
};

/* ---- The shared unit ------------------------------------------------------ */

/* The child, from its start to the program: the rules in tavin_launch.cpp. */
[[noreturn]] void _tavin_run_child(const _tavin_launch_plan &plan);

/* The one way the child fails, at step (a TAVIN_LAUNCH_ code) with err: rule 5. */
[[noreturn]] void _tavin_child_fails(const _tavin_launch_plan &plan, int step, int err);

/* In the child: closes every descriptor number from 3 below plan.fd_limit. */
void _tavin_close_below_limit(const _tavin_launch_plan &plan);

/*
 * Starts the child with vfork and, when pidfd is not null, stores a pidfd
 * for it there (or -1). Returns the child's id, or -1 with errno set.
 */
pid_t _tavin_vfork_child(_tavin_launch_plan &plan, int *pidfd);

/*
 * Right before a reporting child that is to run in this process's memory:
 * unless this process has seen such a child share it, the report pipe too,
 * into plan's report_fd and report_read. 0, or -1 with errno set.
 */
int _tavin_open_report_pipe(_tavin_launch_plan &plan);

/*
 * The one convention for how a child ended: its exit code, 0 to 255, or
 * 256 plus the number of the signal that ended it.
 */
int _tavin_exit_code(bool exited, int value);

/* tavin_write, retried after EINTR when retry is true. */
void _tavin_write(JNIEnv *env, jlong jfd, const void *buf, int len, bool retry);

/* tavin_collect, retried after EINTR when retry is true. */
int _tavin_collect(JNIEnv *env, jlong pid, jlong pidfd, bool retry);

/* ---- Each platform's unit: the child's steps ------------------------------ */

/* Every caught signal back at its default; the ignored ones stay. */
void _tavin_reset_caught_signals();
/* sig at its default, ignored or not. */
void _tavin_default_signal(int sig);
/* Every descriptor from 3 up closed, or marked to close in the exec. */
void _tavin_close_from_3(const _tavin_launch_plan &plan);
/* Out of the parent's descriptor table if the child started in it (rule 7). */
bool _tavin_leave_parent_table(const _tavin_launch_plan &plan);

/* ---- Each platform's unit: the parent's steps ----------------------------- */

/* One above the highest descriptor number that can be open. */
int _tavin_descriptor_limit();
/* A pipe with both ends close-on-exec; 0, or -1 with errno set. */
int _tavin_make_pipe(int pfd[2]);
/* A pidfd for the child just started, or -1 where none can be had. */
int _tavin_open_pidfd(pid_t pid);
/*
 * Starts the child that runs _tavin_run_child(plan), the platform's fastest
 * way that keeps the rules, and a pidfd through pidfd when it is not null.
 * May set plan's handlers_cleared and shares_descriptors for the child.
 * Returns the child's id, or -1 with errno set.
 */
pid_t _tavin_start_child(_tavin_launch_plan &plan, int *pidfd);

/* ---- Each platform's unit: pseudo-terminals ------------------------------- */

/* A new pseudo-terminal's master end, close-on-exec, not this process's terminal; or -1 with errno set. */
int _tavin_open_master();
/* The slave end of master, close-on-exec, not this process's terminal; or -1 with errno set. */
int _tavin_open_slave(int master);
/*
 * Waits until fd has something to read or has hung up, or wake (-1 for
 * none) does or has, for at most millis milliseconds (-1 without a limit):
 * 1 for fd, 0 for wake (which wins when both do), 2 at the limit, -1 with
 * errno set, EINTR included.
 */
int _tavin_await_readable(int fd, int wake, int millis);
/* Whether a master loses what it holds when the last slave closes, as on macOS. */
bool _tavin_master_drops_output();

/* ---- Each platform's unit: following children ----------------------------- */

/* waitid's id type for a child: its pidfd's where there is one and the system knows them. */
idtype_t _tavin_child_idtype(jlong pidfd);
/* sig sent through the pidfd where there is one, else to the id; kill's result. */
int _tavin_send_signal(jlong pid, jlong pidfd, int sig);
/* Takes every signal of held that is pending, held being blocked. */
void _tavin_take_pending(const sigset_t *held);

#endif /* TAVIN_LAUNCH_HPP */
