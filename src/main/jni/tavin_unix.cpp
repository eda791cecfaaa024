// SPDX-License-Identifier: Apache-2.0
/*
 * Process and terminal primitives.
 *
 * A launch starts a child that shares this process's memory and runs on it
 * until it executes the program: clone3 with CLONE_VM | CLONE_VFORK on
 * x86_64 Linux, vfork on every other system and whenever clone3 is refused.
 * That child keeps these rules, and each step of run_child answers to them:
 *
 *  1. It calls async-signal-safe functions and system calls only: nothing
 *     that allocates, takes a lock, uses stdio or runs an exit handler.
 *     Whatever it needs (the argument vector, the descriptor limit, the
 *     empty mask, a buffer for its message) the parent prepares in the
 *     launch plan before the child exists.
 *  2. It writes to its own stack, to the plan's message buffer and to errno
 *     (the calling thread's, which the parent saves nothing in across the
 *     start), and to no other memory of the parent's. Its stack is a buffer
 *     in the parent's suspended frame on the clone3 path, the frames below
 *     start_child's on the vfork path.
 *  3. No handler of the parent's runs in it. It starts with every signal
 *     blocked, and only once every caught signal is back at its default
 *     (cleared by the kernel on the clone3 path, by a raw reset loop on the
 *     vfork path) is the mask emptied.
 *  4. It never returns into the parent's frames: it ends in execv or in
 *     _exit, never in exit.
 *  5. It fails one way: the first of dup2, fcntl and execv that fails ends
 *     it through child_fails, which writes "Failed to launch '<path>' (errno
 *     <n>)" with that call's errno in one write and calls _exit(1).
 *  6. The program receives descriptors 0, 1 and 2, the environment, the
 *     signals the host ignores except SIGPIPE, which is at its default as a
 *     pipeline expects, and an empty signal mask: nothing else of the JVM.
 *  7. A child that starts in the parent's descriptor table (clone3 with no
 *     pipe, or one whose read end is among the first 64 descriptors) leaves
 *     it before any other step on a descriptor, for a table of its own; when
 *     it cannot, it fails by rule 5 having touched none.
 */
#include <errno.h>
#include <limits.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__linux__)
#include <poll.h>
#include <sys/epoll.h>
#include <sys/syscall.h>
#endif

#include "tavin.h"
#include "tavin_kernel.hpp"
#include "tavin_text.hpp"

namespace {

/*
 * Room for the launch-failure message around the path: the text and the
 * widest errno. The buffer on the stack fits any path that execv accepts;
 * a longer one (which fails with ENAMETOOLONG) gets a buffer of its own.
 */
constexpr size_t launch_message_frame = 64;
constexpr size_t launch_message_size = PATH_MAX + launch_message_frame;

/* Everything the child needs, prepared by the parent before the child exists. */
struct launch_plan {
    char *const *args;
    int read_end;  /* the pipe's read end to become standard input, or -1 */
    int write_end; /* the pipe's write end, the parent's alone, or -1 */
    int stdin_fd;  /* descriptor of the standard input stream */
    int fd_limit;  /* one above the highest descriptor that can be open */
    const sigset_t *program_mask;
    char *message; /* message_size bytes for the failure message */
    size_t message_size;
    bool handlers_cleared;   /* the kernel has reset the caught signals */
    bool shares_descriptors; /* the child starts in the parent's descriptor table */
};

/* Every descriptor number from 3 below the table size that the parent read. */
void close_below_limit(const launch_plan &plan) {
    for (int fd = STDERR_FILENO + 1; fd < plan.fd_limit; ++fd) {
        close(fd);
    }
}

#if defined(__linux__)

/* The layout rt_sigaction takes on this architecture. */
using kernel_sigaction = tavin_kernel_sigaction;
constexpr int kernel_signals = tavin_kernel_signals;

/*
 * Straight to the kernel: a sigaction interposed on the C library's (the
 * JDK's signal-chaining library, for one) would keep its own table of
 * handlers in the memory the child shares with its parent, and rewrite it.
 */
long raw_sigaction(int sig, const kernel_sigaction *action, kernel_sigaction *old) {
    return syscall(SYS_rt_sigaction, sig, action, old, sizeof(uint64_t));
}

void reset_caught_signals() {
    for (int sig = 1; sig <= kernel_signals; ++sig) {
        kernel_sigaction action{};
        if (raw_sigaction(sig, nullptr, &action) == 0 && action.handler != SIG_DFL && action.handler != SIG_IGN) {
            kernel_sigaction reset{};
            reset.handler = SIG_DFL;
            raw_sigaction(sig, &reset, nullptr);
        }
    }
}

/*
 * A JVM started with SIGPIPE ignored would pass that on, and every program
 * that writes into a pipe whose reader has gone would print "Broken pipe"
 * instead of ending quietly. The other ignored signals stay, as nohup needs.
 */
void default_sigpipe() {
    kernel_sigaction reset{};
    reset.handler = SIG_DFL;
    raw_sigaction(SIGPIPE, &reset, nullptr);
}

#if !defined(CLOSE_RANGE_CLOEXEC)
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif
/* The C library's own close_range is newer than the oldest one the library
   runs on; the number is the same on every architecture. */
#if !defined(SYS_close_range)
#define SYS_close_range 436
#endif

#if !defined(CLOSE_RANGE_UNSHARE)
#define CLOSE_RANGE_UNSHARE (1U << 1)
#endif

int close_range_from_3(unsigned int flags) { return static_cast<int>(syscall(SYS_close_range, 3U, ~0U, flags)); }

/* Offsets in a record of getdents64: inode (8), offset (8), length (2), type (1), name. */
constexpr size_t dirent_length_at = 16;
constexpr size_t dirent_name_at = 19;

/* The descriptor a /proc/self/fd entry names, or -1 for "." and "..". */
int listed_descriptor(const char *name) {
    int fd = 0;
    if (*name < '0' || *name > '9') {
        return -1;
    }
    for (; *name >= '0' && *name <= '9'; ++name) {
        fd = fd * 10 + (*name - '0');
    }
    return fd;
}

/*
 * Closes what /proc/self/fd lists from 3 up, its own descriptor last. The
 * kernel lists the table in the order of the numbers and resumes after the
 * last number read, so closing while reading skips nothing. False when the
 * directory cannot be opened or read to its end.
 */
bool close_listed_from_3() {
    const int dir = open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        return false;
    }
    alignas(8) char records[2048];
    long got = 0;
    while ((got = syscall(SYS_getdents64, dir, records, sizeof records)) > 0) {
        for (size_t at = 0; at < static_cast<size_t>(got);) {
            unsigned short length = 0;
            memcpy(&length, records + at + dirent_length_at, sizeof length);
            const int fd = listed_descriptor(records + at + dirent_name_at);
            if (fd > STDERR_FILENO && fd != dir) {
                close(fd);
            }
            at += length;
        }
    }
    close(dir);
    return got == 0;
}

/*
 * The JVM opens its files, sockets and pipes without close-on-exec (its own
 * launcher closes everything above standard error in the child), so the
 * program would otherwise hold the JVM's module image, its jars, its
 * database connections and the pipes of other children.
 */
void close_from_3(const launch_plan &plan) {
    /*
     * Marked close-on-exec rather than closed: the kernel then closes them in
     * execv after it has let the parent go on, which spares the caller the
     * work while the program receives exactly the same. Linux 5.9 and 5.10
     * know close_range without that flag (EINVAL); before 5.9 it is ENOSYS,
     * and EPERM under a seccomp filter that forbids it.
     */
    if (close_range_from_3(CLOSE_RANGE_CLOEXEC) == 0 || (errno == EINVAL && close_range_from_3(0) == 0) ||
        close_listed_from_3()) {
        return;
    }
    close_below_limit(plan);
}

/*
 * The hard limit, not the soft one: a descriptor opened before the soft
 * limit was lowered stays open above it. Only an unlimited hard limit falls
 * back on the soft one.
 */
int descriptor_limit() {
    struct rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return INT_MAX;
    }
    const rlim_t bound = limit.rlim_max != RLIM_INFINITY ? limit.rlim_max : limit.rlim_cur;
    return bound == RLIM_INFINITY || bound > INT_MAX ? INT_MAX : static_cast<int>(bound);
}

/*
 * The kernel copies a descriptor table in whole words of its bitmap: a copy
 * of the first three entries takes the first 64.
 */
constexpr unsigned int copied_together = 8 * sizeof(unsigned long);

/*
 * A child that starts in its parent's descriptor table must leave it before
 * any step on a descriptor, or it would close the parent's. close_range with
 * CLOSE_RANGE_UNSHARE from 64 up gives it a table of its own holding the
 * first 64 entries alone, however many the parent has open, where a start
 * with a table of its own copies every one (some hundreds of microseconds at
 * 20,000); close_from_3 then marks the rest of those 64 close-on-exec as on
 * the other path. Unsharing from 3 up would copy the same 64 and close 3 to
 * 63 at once, on the caller's time, where the exec closes them after the
 * caller has gone on. Where close_range is refused, unshare copies the whole
 * table. False when neither can be had: the child must then fail without
 * touching a descriptor. A child that started with a table of its own has
 * nothing to leave.
 */
bool leave_parent_table(const launch_plan &plan) {
    return !plan.shares_descriptors || syscall(SYS_close_range, copied_together, ~0U, CLOSE_RANGE_UNSHARE) == 0 ||
           unshare(CLONE_FILES) == 0;
}

#else

void reset_caught_signals() {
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

void default_sigpipe() {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPIPE, &action, nullptr);
}

/* No close_range here. */
void close_from_3(const launch_plan &plan) { close_below_limit(plan); }

/* Only the clone3 path shares the table, and that is Linux's. */
bool leave_parent_table(const launch_plan &plan) { return !plan.shares_descriptors; }

int descriptor_limit() { return getdtablesize(); }

#endif

/* The one way the child fails: the message with err, then _exit(1). */
[[noreturn]] void child_fails(const launch_plan &plan, int err) {
    /* One write, no stdio: a stream's lock or buffer may be the parent's. */
    const size_t length = _tavin_launch_message(plan.message, plan.message_size, plan.args[0], err);
    if (write(STDERR_FILENO, plan.message, length < plan.message_size ? length : plan.message_size - 1) < 0) {
        /* Nothing is left to report to. */
    }
    /* _exit, not exit: the parent's stdio buffers and exit handlers are not ours. */
    _exit(1);
}

/* The child, from its start to the program: the rules at the top of this file. */
[[noreturn]] void run_child(const launch_plan &plan) {
    /* Every signal is blocked now: no handler of the parent's may run on
       its memory, so caught signals go back to their defaults first. */
    if (!plan.handlers_cleared) {
        reset_caught_signals();
    }
    default_sigpipe();

    if (!leave_parent_table(plan)) {
        child_fails(plan, errno);
    }
    if (plan.read_end >= 0) {
        close(plan.write_end);
        if (plan.read_end != plan.stdin_fd) {
            if (dup2(plan.read_end, plan.stdin_fd) < 0) {
                child_fails(plan, errno);
            }
            close(plan.read_end);
        } else if (fcntl(plan.read_end, F_SETFD, 0) < 0) {
            /* With the host's standard input closed, the pipe took descriptor 0;
               it was made close-on-exec, and the program must keep it. */
            child_fails(plan, errno);
        }
    }
    close_from_3(plan);
    /* The JVM blocks signals in its threads (SIGQUIT in every one); a program
       starts with none blocked, as from the JDK's own launcher. */
    sigprocmask(SIG_SETMASK, plan.program_mask, nullptr);

    execv(plan.args[0], plan.args);
    child_fails(plan, errno);
}

#if defined(__linux__) && !defined(SYS_pidfd_open)
#define SYS_pidfd_open 434
#endif

/*
 * A pidfd for the child that vfork started, or -1 when none can be had: no
 * pidfds before Linux 5.3 or under a filter, or no descriptor left. The child
 * is then followed by its id, which is as safe for a child that only its
 * caller collects, and which nobody else knows yet.
 */
int open_pidfd(pid_t pid) {
#if defined(__linux__)
    const long fd = syscall(SYS_pidfd_open, pid, 0U);
    return fd >= 0 ? static_cast<int>(fd) : -1;
#else
    static_cast<void>(pid);
    return -1;
#endif
}

/*
 * The one place that calls vfork: the child never returns from here, and
 * nothing of this frame changes after the call.
 */
pid_t vfork_child(const launch_plan &plan, int *pidfd) {
    // Deliberate, for the reason given at spawn; the analysers flag every
    // vfork, and every call after one but _exit and exec, which run_child ends in.
    // cppcheck-suppress vforkCalled
    const pid_t pid = vfork(); // NOLINT(clang-analyzer-security.insecureAPI.vfork)
    if (pid == 0) {
        run_child(plan); // NOLINT(clang-analyzer-unix.Vfork)
    }
    if (pid > 0 && pidfd != nullptr) {
        *pidfd = open_pidfd(pid);
    }
    return pid;
}

#if defined(__linux__) && defined(__x86_64__)

/* The first version of the kernel's struct clone_args, which every kernel with clone3 takes. */
struct clone3_args {
    uint64_t flags;
    uint64_t pidfd;
    uint64_t child_tid;
    uint64_t parent_tid;
    uint64_t exit_signal;
    uint64_t stack;
    uint64_t stack_size;
    uint64_t tls;
};
static_assert(sizeof(clone3_args) == 64, "the first version of struct clone_args");

#if !defined(SYS_clone3)
#define SYS_clone3 435
#endif
/* Linux 5.5: the child's caught signals at their defaults, its ignored ones kept. */
constexpr uint64_t clone_clear_sighand = 0x100000000ULL;
/* Room for run_child's deepest call (the /proc/self/fd listing) many times over. */
constexpr size_t child_stack_size = 32768;

/*
 * Whether the kernel offers clone3 to this process: asked with a size no
 * kernel accepts, it answers EINVAL where the call exists, ENOSYS where it
 * does not, EPERM or ENOSYS under a seccomp filter that forbids it. Asked
 * through syscall(), so that the fallback can be made to run on any kernel.
 */
bool clone3_offered() { return syscall(SYS_clone3, nullptr, 0) == -1 && errno == EINVAL; }

/* Where the child of clone3 starts, on its own stack: it has no frame to return to. */
[[noreturn]] void clone3_child(const launch_plan *plan) { run_child(*plan); }

/*
 * clone3 with the child started at clone3_child on the stack the arguments
 * name: the child never runs a line of this function's frame, which the
 * parent then resumes. Returns the child's id or the negated error.
 */
long clone3_call(clone3_args *cl, const launch_plan *plan) {
    long rc = SYS_clone3;
    /* Registers that the system call keeps and the child's code does not
       touch before it has used them. */
    register const launch_plan *const plan_arg asm("r8") = plan;
    register void (*const entry)(const launch_plan *) asm("r9") = clone3_child;
    asm volatile("syscall\n\t"
                 "testq %%rax, %%rax\n\t"
                 "jnz 1f\n\t"
                 "movq %[plan], %%rdi\n\t"
                 "xorl %%ebp, %%ebp\n\t"
                 "andq $-16, %%rsp\n\t"
                 "call *%[entry]\n\t"
                 "ud2\n"
                 "1:"
                 : "+a"(rc)
                 : "D"(cl), "S"(sizeof *cl), [plan] "r"(plan_arg), [entry] "r"(entry)
                 : "rcx", "r11", "memory", "cc");
    return rc;
}

#if !defined(CLONE_PIDFD)
#define CLONE_PIDFD 0x1000
#endif

/*
 * The kernel resets the caught handlers itself (the reset loop would cost
 * some 64 system calls per launch), and hands over the child's pidfd with the
 * child when one is asked for: no second call, and no moment in which the id
 * could name anything else. Older kernels (ENOSYS; EINVAL before 5.5),
 * seccomp profiles (EPERM) and emulators refuse it: then vfork serves.
 */
pid_t start_child(launch_plan &plan, int *pidfd) {
    if (clone3_offered()) {
        alignas(16) unsigned char stack[child_stack_size];
        clone3_args cl{};
        cl.flags = CLONE_VM | CLONE_VFORK | clone_clear_sighand;
        /* The child needs no descriptor of the parent's but 0, 1, 2 and the
           pipe's read end: it starts in the parent's table and leaves it with
           the first 64 entries, and the rest is never copied. A read end
           further up would not be among them: the table is copied whole. */
        plan.shares_descriptors = plan.read_end < static_cast<int>(copied_together);
        if (plan.shares_descriptors) {
            cl.flags |= CLONE_FILES;
        }
        if (pidfd != nullptr) {
            cl.flags |= CLONE_PIDFD;
            cl.pidfd = reinterpret_cast<uintptr_t>(pidfd);
        }
        cl.exit_signal = SIGCHLD;
        cl.stack = reinterpret_cast<uintptr_t>(stack);
        cl.stack_size = sizeof stack;
        plan.handlers_cleared = true;
        long rc = clone3_call(&cl, &plan);
        if ((rc == -EMFILE || rc == -ENFILE) && pidfd != nullptr) {
            /* No descriptor left for the pidfd: the child is followed by its id. */
            cl.flags &= ~static_cast<uint64_t>(CLONE_PIDFD);
            cl.pidfd = 0;
            *pidfd = -1;
            rc = clone3_call(&cl, &plan);
        }
        if (rc >= 0) {
            return static_cast<pid_t>(rc);
        }
        if (rc != -ENOSYS && rc != -EPERM && rc != -EINVAL) {
            errno = static_cast<int>(-rc);
            return -1;
        }
        plan.handlers_cleared = false;
        plan.shares_descriptors = false;
    }
    return vfork_child(plan, pidfd);
}

#else

pid_t start_child(const launch_plan &plan, int *pidfd) { return vfork_child(plan, pidfd); }

#endif

/*
 * Starts the child without copying the JVM's address space: fork would copy
 * the page tables of the whole heap, which costs milliseconds per gigabyte
 * and fails under strict overcommit. Returns the child's id, or -1 with
 * errno set.
 */
pid_t spawn(char *const *args, int read_end, int write_end, int *pidfd) {
    // cppcheck-suppress unassignedVariable ; the child writes it, through plan.message
    char message[launch_message_size];
    /* The child must not allocate, so a path too long for the stack buffer
       gets its own here; without one, the message is cut short. */
    const size_t wanted = strlen(args[0]) + launch_message_frame;
    char *const long_message = wanted > sizeof message ? static_cast<char *>(malloc(wanted)) : nullptr;

    /* A standard input stream that native code closed has no descriptor:
       the program's standard input is descriptor 0 all the same. */
    const int stdin_fd = fileno(stdin) >= 0 ? fileno(stdin) : STDIN_FILENO;
    const int fd_limit = descriptor_limit();
    sigset_t none;
    sigemptyset(&none);

    /* sigprocmask, not pthread_sigmask: the same call on the calling thread,
       and one that the oldest C library the library runs on has in libc. */
    sigset_t all;
    sigset_t caller_mask;
    sigfillset(&all);
    sigprocmask(SIG_SETMASK, &all, &caller_mask);
    launch_plan plan = {args,
                        read_end,
                        write_end,
                        stdin_fd,
                        fd_limit,
                        &none,
                        long_message != nullptr ? long_message : message,
                        long_message != nullptr ? wanted : sizeof message,
                        false,
                        false};
    const pid_t pid = start_child(plan, pidfd);
    const int saved = errno;
    sigprocmask(SIG_SETMASK, &caller_mask, nullptr);
    free(long_message);
    errno = saved;
    return pid;
}

/*
 * Both ends are close-on-exec, so that no program started later, by this
 * library or by any other part of the JVM, holds a copy of the write end and
 * keeps this child from ever seeing end of file. The child itself puts the
 * read end on its standard input, where it survives the exec.
 */
int make_pipe(int pfd[2]) {
#if defined(__APPLE__)
    if (pipe(pfd) != 0) {
        return -1;
    }
    fcntl(pfd[0], F_SETFD, FD_CLOEXEC);
    fcntl(pfd[1], F_SETFD, FD_CLOEXEC);
    return 0;
#else
    return pipe2(pfd, O_CLOEXEC);
#endif
}

/* Descriptors and ids cross from Java as jlong; the low 32 bits count. */
int narrow(jlong value) { return static_cast<int>(static_cast<unsigned long long>(value) & 0xFFFFFFFFULL); }

/*
 * The launch behind every entry: a pipe on the child's standard input when
 * ret_fd is given, a pidfd for the child when ret_pidfd is.
 */
int start(JNIEnv *env, char *const *args, jlong *ret_pid, jlong *ret_pidfd, jlong *ret_fd) {
    int pfd[2] = {-1, -1};
    if (ret_fd != nullptr && make_pipe(pfd) != 0) {
        tavin_throw(env, errno, nullptr);
        return 1;
    }
    int pidfd = -1;
    const pid_t pid = spawn(args, pfd[0], pfd[1], ret_pidfd != nullptr ? &pidfd : nullptr);
    if (pid < 0) {
        const int e = errno;
        if (ret_fd != nullptr) {
            close(pfd[0]);
            close(pfd[1]);
        }
        tavin_throw(env, e, nullptr);
        return 1;
    }
    *ret_pid = pid;
    if (ret_fd != nullptr) {
        close(pfd[0]);
        *ret_fd = pfd[1];
    }
    if (ret_pidfd != nullptr) {
        *ret_pidfd = pidfd;
    }
    return 0;
}

} // namespace

extern "C" int tavin_popen(JNIEnv *env, char *const *args, jlong *ret_pid, jlong *ret_fd) {
    return start(env, args, ret_pid, nullptr, ret_fd);
}

extern "C" int tavin_exec(JNIEnv *env, char *const *args, jlong *ret_pid) {
    return start(env, args, ret_pid, nullptr, nullptr);
}

extern "C" int tavin_start(JNIEnv *env, char *const *args, int piped, jlong *ret_pid, jlong *ret_pidfd, jlong *ret_fd) {
    const int rc = start(env, args, ret_pid, ret_pidfd, piped != 0 ? ret_fd : nullptr);
    if (rc == 0 && piped == 0) {
        *ret_fd = -1;
    }
    return rc;
}

extern "C" int tavin_wait(JNIEnv *env, jlong pid) {
    int status = 0;
    if (waitpid(narrow(pid), &status, 0) < 0) {
        tavin_throw(env, errno, nullptr);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

extern "C" void tavin_write(JNIEnv *env, jlong jfd, const void *buf, int len) {
    const int fd = narrow(jfd);
    const char *bytes = static_cast<const char *>(buf);
    int nbytes = 0;
    while (nbytes < len) {
        const ssize_t rc = write(fd, bytes + nbytes, static_cast<size_t>(len - nbytes));
        if (rc < 0) {
            tavin_throw(env, errno, "java/io/IOException");
            return;
        }
        nbytes += static_cast<int>(rc);
    }
}

extern "C" void tavin_close(JNIEnv *env, jlong jfd) {
    if (close(narrow(jfd)) < 0) {
        tavin_throw(env, errno, "java/io/IOException");
    }
}

extern "C" int tavin_width(JNIEnv * /*env*/) {
    struct winsize ws {};
    if (ioctl(fileno(stdout), TIOCGWINSZ, &ws) == -1) {
        return -1;
    }
    return ws.ws_col;
}

/* ---- Following children: exact identity, one watcher, a foreground run ---- */

namespace {

#if defined(__linux__) && !defined(P_PIDFD)
#define P_PIDFD 3
#endif
#if defined(__linux__) && !defined(SYS_pidfd_send_signal)
#define SYS_pidfd_send_signal 424
#endif

/*
 * waitid's id type and id for a child: its pidfd when there is one (exactly
 * that process, whatever became of its id), else the id itself.
 */
idtype_t child_idtype(jlong pidfd) {
#if defined(__linux__)
    if (pidfd >= 0) {
        return static_cast<idtype_t>(P_PIDFD);
    }
#else
    static_cast<void>(pidfd);
#endif
    return P_PID;
}

id_t child_id(jlong pid, jlong pidfd) { return static_cast<id_t>(pidfd >= 0 ? narrow(pidfd) : narrow(pid)); }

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
 * was meant for. Blocked here, a pending one is taken by sigtimedwait instead.
 */
void take_pending_foreground_signals() {
    sigset_t held;
    sigemptyset(&held);
    for (const int sig : foreground_signals) {
        sigaddset(&held, sig);
    }
    sigset_t before;
    sigprocmask(SIG_BLOCK, &held, &before);
#if defined(__linux__)
    const timespec now{};
    while (sigtimedwait(&held, nullptr, &now) > 0) {
    }
#else
    sigset_t pending;
    while (sigpending(&pending) == 0 && (sigismember(&pending, SIGINT) == 1 || sigismember(&pending, SIGQUIT) == 1)) {
        int sig = 0;
        sigwait(&held, &sig);
    }
#endif
    sigprocmask(SIG_SETMASK, &before, nullptr);
}

} // namespace

extern "C" int tavin_exited(JNIEnv *env, jlong pid, jlong pidfd, int block) {
    siginfo_t info{};
    const int options = WEXITED | WNOWAIT | (block != 0 ? 0 : WNOHANG);
    int rc = 0;
    /* Retried: a look collects nothing, so repeating it cannot lose an exit. */
    while ((rc = waitid(child_idtype(pidfd), child_id(pid, pidfd), &info, options)) < 0 && errno == EINTR) {
    }
    if (rc < 0) {
        tavin_throw(env, errno, nullptr);
        return -1;
    }
    /* With WNOHANG and the child still running, waitid leaves si_pid 0. */
    return info.si_pid != 0 ? 1 : 0;
}

extern "C" int tavin_collect(JNIEnv *env, jlong pid, jlong pidfd) {
    siginfo_t info{};
    if (waitid(child_idtype(pidfd), child_id(pid, pidfd), &info, WEXITED) < 0) {
        tavin_throw(env, errno, nullptr);
        return -1;
    }
    return info.si_code == CLD_EXITED ? (info.si_status & 0xFF) : 256 + info.si_status;
}

extern "C" int tavin_signal(JNIEnv *env, jlong pid, jlong pidfd, int sig) {
#if defined(__linux__)
    const long rc =
        pidfd >= 0 ? syscall(SYS_pidfd_send_signal, narrow(pidfd), sig, nullptr, 0U) : kill(narrow(pid), sig);
#else
    static_cast<void>(pidfd);
    const int rc = kill(narrow(pid), sig);
#endif
    if (rc < 0) {
        tavin_throw(env, errno, nullptr);
        return -1;
    }
    return 0;
}

extern "C" jlong tavin_watcher(JNIEnv *env) {
#if defined(__linux__)
    const int fd = epoll_create1(EPOLL_CLOEXEC);
    if (fd >= 0) {
        return fd;
    }
    tavin_throw(env, errno, nullptr);
#else
    tavin_throw(env, ENOSYS, nullptr);
#endif
    return -1;
}

extern "C" int tavin_watch(JNIEnv *env, jlong watcher, jlong pidfd, jlong token) {
#if defined(__linux__)
    /* One shot: a pidfd stays readable once its process has ended, and one report is enough. */
    epoll_event event{};
    event.events = EPOLLIN | EPOLLONESHOT;
    event.data.u64 = static_cast<uint64_t>(token);
    if (epoll_ctl(narrow(watcher), EPOLL_CTL_ADD, narrow(pidfd), &event) == 0) {
        return 0;
    }
    tavin_throw(env, errno, nullptr);
#else
    static_cast<void>(watcher);
    static_cast<void>(pidfd);
    static_cast<void>(token);
    tavin_throw(env, ENOSYS, nullptr);
#endif
    return -1;
}

extern "C" int tavin_ready(JNIEnv *env, jlong watcher, jlong *tokens, int capacity) {
#if defined(__linux__)
    constexpr int most = 64;
    epoll_event events[most];
    const int wanted = capacity < most ? capacity : most;
    int n = 0;
    /* Retried: a signal that lands on the watcher's thread is no reason to stop watching. */
    while ((n = epoll_wait(narrow(watcher), events, wanted, -1)) < 0 && errno == EINTR) {
    }
    if (n < 0) {
        tavin_throw(env, errno, nullptr);
        return -1;
    }
    for (int i = 0; i < n; ++i) {
        tokens[i] = static_cast<jlong>(events[i].data.u64);
    }
    return n;
#else
    static_cast<void>(watcher);
    static_cast<void>(tokens);
    static_cast<void>(capacity);
    tavin_throw(env, ENOSYS, nullptr);
    return -1;
#endif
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
            if (sigaction(foreground_signals[i], &quiet, &foreground_saved[i]) != 0) {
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

extern "C" int tavin_ended_within(JNIEnv *env, jlong pidfd, int millis) {
#if defined(__linux__)
    pollfd watched{narrow(pidfd), POLLIN, 0};
    const int n = poll(&watched, 1, millis);
    if (n < 0 && errno != EINTR) {
        tavin_throw(env, errno, nullptr);
        return -1;
    }
    /* Interrupted by a signal: as good as a timeout, since the caller looks again. */
    return n > 0 ? 1 : 0;
#else
    static_cast<void>(pidfd);
    static_cast<void>(millis);
    tavin_throw(env, ENOSYS, nullptr);
    return -1;
#endif
}
