// SPDX-License-Identifier: Apache-2.0
/*
 * The launch on Linux: clone3 where the architecture has its entry and the
 * kernel offers it, vfork otherwise; the caught signals reset by the kernel
 * or by raw rt_sigaction calls; descriptors closed by close_range, else by
 * the /proc/self/fd listing, else by number; a pidfd for every child the
 * kernel can give one; and the epoll watcher over those pidfds.
 */
#include <errno.h>
#include <limits.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tavin.h"
#include "tavin_clone3.hpp"
#include "tavin_kernel.hpp"
#include "tavin_launch.hpp"

namespace {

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

/*
 * close_range without flags from 3 up, but for keep (the report pipe's write
 * end, which the exec closes) when it is 3 or more.
 */
bool close_range_but(int keep) {
    if (keep <= STDERR_FILENO) {
        return close_range_from_3(0) == 0;
    }
    const auto kept = static_cast<unsigned int>(keep);
    return (kept == 3U || syscall(SYS_close_range, 3U, kept - 1U, 0U) == 0) &&
           syscall(SYS_close_range, kept + 1U, ~0U, 0U) == 0;
}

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
 * Closes what /proc/self/fd lists from 3 up but keep, its own descriptor
 * last. The kernel lists the table in the order of the numbers and resumes
 * after the last number read, so closing while reading skips nothing. False
 * when the directory cannot be opened or read to its end.
 */
bool close_listed_from_3(int keep) {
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
            if (fd > STDERR_FILENO && fd != dir && fd != keep) {
                close(fd);
            }
            at += length;
        }
    }
    close(dir);
    return got == 0;
}

/*
 * The kernel copies a descriptor table in whole words of its bitmap: a copy
 * of the first three entries takes the first 64.
 */
constexpr unsigned int copied_together = 8 * sizeof(unsigned long);

#if !defined(SYS_pidfd_open)
#define SYS_pidfd_open 434
#endif
#if !defined(SYS_clone3)
#define SYS_clone3 435
#endif
#if !defined(CLONE_PIDFD)
#define CLONE_PIDFD 0x1000
#endif
#if !defined(P_PIDFD)
#define P_PIDFD 3
#endif
#if !defined(SYS_pidfd_send_signal)
#define SYS_pidfd_send_signal 424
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

/*
 * Set once a child of this process could not leave the parent's table
 * (close_range and unshare both refused, as by a seccomp allow-list that
 * admits clone3 and neither of them), and never cleared: every later child
 * starts with a copy of the table, as one whose pipe lies above the first
 * 64 descriptors does. Learnt from that child rather than asked ahead: the
 * only exact question is the call itself, with the launch's flags, on the
 * launching thread (a filter may look at the flags, and may be that thread's
 * alone), and in the parent either call would give the JVM's thread a table
 * of its own, cut off from what its other threads open. It costs one child
 * started twice, once per process; where close_range works, a launch pays
 * one load of this word and one test of its child's mark.
 */
bool g_table_kept = false;

/*
 * clone3 for plan's child with the arguments cl; with no descriptor left for
 * the pidfd, once more without one, the child then followed by its id.
 */
long start_by_clone3(_tavin_clone3_args &cl, const _tavin_launch_plan &plan, int *pidfd) {
    long rc = _tavin_clone3_call(&cl, &plan);
    if ((rc == -EMFILE || rc == -ENFILE) && pidfd != nullptr && (cl.flags & CLONE_PIDFD) != 0) {
        cl.flags &= ~static_cast<uint64_t>(CLONE_PIDFD);
        cl.pidfd = 0;
        *pidfd = -1;
        rc = _tavin_clone3_call(&cl, &plan);
    }
    return rc;
}

/*
 * Takes back a start whose child could not leave the table. That child has
 * ended (the parent resumes only then) having touched no descriptor and
 * written nothing but its marks: collected, its pidfd closed and the report
 * as it was before, nothing of it outlives the attempt.
 */
void discard_kept_child(_tavin_launch_plan &plan, pid_t pid, int *pidfd) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (pidfd != nullptr && *pidfd >= 0) {
        close(*pidfd);
        *pidfd = -1;
    }
    if (plan.report != nullptr) {
        *plan.report = _tavin_launch_report{};
    }
}

} // namespace

void _tavin_reset_caught_signals() {
    for (int sig = 1; sig <= kernel_signals; ++sig) {
        kernel_sigaction action{};
        if (raw_sigaction(sig, nullptr, &action) == 0 && action.handler != SIG_DFL && action.handler != SIG_IGN) {
            kernel_sigaction reset{};
            reset.handler = SIG_DFL;
            raw_sigaction(sig, &reset, nullptr);
        }
    }
}

void _tavin_default_signal(int sig) {
    kernel_sigaction reset{};
    reset.handler = SIG_DFL;
    raw_sigaction(sig, &reset, nullptr);
}

/*
 * The JVM opens its files, sockets and pipes without close-on-exec (its own
 * launcher closes everything above standard error in the child), so the
 * program would otherwise hold the JVM's module image, its jars, its
 * database connections and the pipes of other children.
 */
void _tavin_close_from_3(const _tavin_launch_plan &plan) {
    /*
     * Marked close-on-exec rather than closed: the kernel then closes them in
     * execv after it has let the parent go on, which spares the caller the
     * work while the program receives exactly the same. Linux 5.9 and 5.10
     * know close_range without that flag (EINVAL); before 5.9 it is ENOSYS,
     * and EPERM under a seccomp filter that forbids it. The report pipe's
     * write end, close-on-exec already, stays open until then (rule 8).
     */
    if (close_range_from_3(CLOSE_RANGE_CLOEXEC) == 0 || (errno == EINVAL && close_range_but(plan.report_fd)) ||
        close_listed_from_3(plan.report_fd)) {
        return;
    }
    _tavin_close_below_limit(plan);
}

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
 * table. False when neither can be had: the child must then end without
 * touching a descriptor, and the parent starts it again with a copy. A child
 * that started with a table of its own has nothing to leave.
 */
bool _tavin_leave_parent_table(const _tavin_launch_plan &plan) {
    return !plan.shares_descriptors || syscall(SYS_close_range, copied_together, ~0U, CLOSE_RANGE_UNSHARE) == 0 ||
           unshare(CLONE_FILES) == 0;
}

/*
 * The hard limit, not the soft one: a descriptor opened before the soft
 * limit was lowered stays open above it. Only an unlimited hard limit falls
 * back on the soft one.
 */
int _tavin_descriptor_limit() {
    struct rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return INT_MAX;
    }
    const rlim_t bound = limit.rlim_max != RLIM_INFINITY ? limit.rlim_max : limit.rlim_cur;
    return bound == RLIM_INFINITY || bound > INT_MAX ? INT_MAX : static_cast<int>(bound);
}

int _tavin_make_pipe(int pfd[2]) { return pipe2(pfd, O_CLOEXEC); }

/*
 * A pidfd for the child that vfork started, or -1 when none can be had: no
 * pidfds before Linux 5.3 or under a filter, or no descriptor left. The child
 * is then followed by its id, which is as safe for a child that only its
 * caller collects, and which nobody else knows yet.
 */
int _tavin_open_pidfd(pid_t pid) {
    const long fd = syscall(SYS_pidfd_open, pid, 0U);
    return fd >= 0 ? static_cast<int>(fd) : -1;
}

namespace {

/*
 * The kernel resets the caught handlers itself (the reset loop would cost
 * some 64 system calls per launch), and hands over the child's pidfd with the
 * child when one is asked for: no second call, and no moment in which the id
 * could name anything else. Older kernels (ENOSYS; EINVAL before 5.5),
 * seccomp profiles (EPERM) and emulators refuse it: then vfork serves. A
 * child that could not leave the shared table is started again at once with
 * a copy, by clone3 still, or by vfork should clone3 refuse that.
 */
pid_t start_placed(_tavin_launch_plan &plan, int *pidfd) {
    if (_tavin_clone3_has_entry() && clone3_offered()) {
        if (_tavin_open_report_pipe(plan) != 0) {
            return -1;
        }
        alignas(16) unsigned char stack[child_stack_size];
        _tavin_clone3_args cl{};
        cl.flags = CLONE_VM | CLONE_VFORK | clone_clear_sighand;
        /* The child needs no descriptor of the parent's but 0, 1, 2, the
           pipe's read end or the terminal, and the report pipe's write end: it starts in the
           parent's table and leaves it with the first 64 entries, and the
           rest is never copied. An end further up would not be among them,
           nor can a child that cannot leave the table have it: the table is
           copied whole. */
        bool kept = false;
        plan.table_kept = &kept;
        plan.shares_descriptors =
            !__atomic_load_n(&g_table_kept, __ATOMIC_RELAXED) && plan.read_end < static_cast<int>(copied_together) &&
            plan.terminal < static_cast<int>(copied_together) && plan.report_fd < static_cast<int>(copied_together);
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
        long rc = start_by_clone3(cl, plan, pidfd);
        if (rc > 0 && kept) {
            /* Not the launch's failure, since a copy of the table serves:
               this launch, and every later one, starts with one. */
            discard_kept_child(plan, static_cast<pid_t>(rc), pidfd);
            __atomic_store_n(&g_table_kept, true, __ATOMIC_RELAXED);
            plan.shares_descriptors = false;
            cl.flags &= ~static_cast<uint64_t>(CLONE_FILES);
            rc = start_by_clone3(cl, plan, pidfd);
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
    return _tavin_vfork_child(plan, pidfd);
}

/*
 * Low slots for what a child takes from its parent's table. A child that
 * starts in the parent's table keeps only its first 64 entries; a pipe's
 * read end or a terminal above them would make it copy the whole table
 * instead, some milliseconds at 19,000 descriptors, and once 60 or so are
 * open every new one lands up there. So the library, once loaded (where
 * clone3 can serve: elsewhere every child copies the table), holds up to
 * slot_count numbers below 64, each a close-on-exec copy of /dev/null (the
 * parking) that holds its number, and a launch whose descriptor lies above
 * moves it into a free slot with dup3 for the start, then parks the slot
 * again. A slot is given to one launch at a time, under the lock; a launch
 * that finds none free, or in a process that had no low number left when
 * it loaded the library, copies the table as before. Every slot is
 * close-on-exec, so no program, of this library or the JDK, ever holds one.
 */
constexpr int slot_count = 16;
pthread_mutex_t g_slot_lock = PTHREAD_MUTEX_INITIALIZER;
int g_slot_fds[slot_count];
int g_slot_total = 0;
unsigned g_slots_busy = 0;
int g_parking = -1;

/*
 * Under the lock: as many more low numbers as are free, up to slot_count;
 * the parking is opened with the first.
 */
void reserve_slots() {
    const bool first = g_parking < 0;
    if (first && (g_parking = open("/dev/null", O_RDONLY | O_CLOEXEC)) < 0) {
        return;
    }
    while (g_slot_total < slot_count) {
        const int fd = fcntl(g_parking, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        if (fd < 0) {
            break;
        }
        if (fd >= static_cast<int>(copied_together)) {
            close(fd);
            break;
        }
        g_slot_fds[g_slot_total++] = fd;
    }
    if (first && g_slot_total == 0) {
        close(g_parking);
        g_parking = -1;
    }
}

/*
 * At load, while the process is young and its low numbers are free: a JVM
 * loads the library for its first launch, before the shells it keeps, and
 * their pidfds, have taken them. Only where a child can start in the table.
 */
[[gnu::constructor]] void reserve_slots_at_load() {
    if (_tavin_clone3_has_entry()) {
        pthread_mutex_lock(&g_slot_lock);
        reserve_slots();
        pthread_mutex_unlock(&g_slot_lock);
    }
}

/* A free slot's index, now busy, or -1. */
int free_slot() {
    for (int i = 0; i < g_slot_total; ++i) {
        if ((g_slots_busy & (1U << i)) == 0) {
            g_slots_busy |= 1U << i;
            return i;
        }
    }
    return -1;
}

/*
 * A slot, now busy, or -1. With every slot busy, or none had at load, a
 * low number that has come free since is taken as one more: one
 * fcntl, for a launch that would otherwise copy the whole table.
 */
int take_slot() {
    pthread_mutex_lock(&g_slot_lock);
    int slot = free_slot();
    if (slot < 0 && g_slot_total < slot_count) {
        reserve_slots();
        slot = free_slot();
    }
    pthread_mutex_unlock(&g_slot_lock);
    return slot;
}

void give_back_slot(int slot) {
    dup3(g_parking, g_slot_fds[slot], O_CLOEXEC);
    pthread_mutex_lock(&g_slot_lock);
    g_slots_busy &= ~(1U << slot);
    pthread_mutex_unlock(&g_slot_lock);
}

/*
 * Moves the plan's pipe read end or terminal into a low slot when it lies
 * above the entries a child in the shared table keeps, and the child is to
 * start there. Returns the slot, or -1 when none was needed or none served.
 */
int place_low(_tavin_launch_plan &plan) {
    if (!_tavin_clone3_has_entry()) {
        return -1;
    }
    int *const wanted = plan.read_end >= static_cast<int>(copied_together)   ? &plan.read_end
                        : plan.terminal >= static_cast<int>(copied_together) ? &plan.terminal
                                                                             : nullptr;
    if (wanted == nullptr || __atomic_load_n(&g_table_kept, __ATOMIC_RELAXED)) {
        return -1;
    }
    const int slot = take_slot();
    if (slot < 0) {
        return -1;
    }
    if (dup3(*wanted, g_slot_fds[slot], O_CLOEXEC) < 0) {
        give_back_slot(slot);
        return -1;
    }
    *wanted = g_slot_fds[slot];
    return slot;
}

} // namespace

pid_t _tavin_start_child(_tavin_launch_plan &plan, int *pidfd) {
    const int slot = place_low(plan);
    const pid_t pid = start_placed(plan, pidfd);
    if (slot >= 0) {
        const int saved = errno;
        give_back_slot(slot);
        errno = saved;
    }
    return pid;
}

/* ---- Pseudo-terminals ----------------------------------------------------- */

int _tavin_open_master() { return posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC); }

/* By the name ptsname_r gives, which, unlike ptsname's, no other thread can overwrite. */
int _tavin_open_slave(int master) {
    char name[PATH_MAX];
    if (ptsname_r(master, name, sizeof name) != 0) {
        return -1;
    }
    return open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
}

int _tavin_await_readable(int fd, int wake, int millis) {
    if (fd < 0) {
        errno = EBADF;
        return -1;
    }
    pollfd watched[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
    const int n = poll(watched, wake >= 0 ? 2 : 1, millis);
    if (n < 0) {
        return -1;
    }
    return n == 0 ? 2 : watched[1].revents != 0 ? 0 : 1;
}

/*
 * Linux gives what the master holds, and what is still on its way from the
 * slave, before the EIO of the last slave's close.
 */
bool _tavin_master_drops_output() { return false; }

/* ---- Following children by pidfd ----------------------------------------- */

/*
 * waitid's id type and id for a child: its pidfd when there is one (exactly
 * that process, whatever became of its id), else the id itself.
 */
idtype_t _tavin_child_idtype(jlong pidfd) { return pidfd >= 0 ? static_cast<idtype_t>(P_PIDFD) : P_PID; }

int _tavin_send_signal(jlong pid, jlong pidfd, int sig) {
    return pidfd >= 0 ? static_cast<int>(syscall(SYS_pidfd_send_signal, _tavin_narrow(pidfd), sig, nullptr, 0U))
                      : kill(_tavin_narrow(pid), sig);
}

void _tavin_take_pending(const sigset_t *held) {
    const timespec now{};
    while (sigtimedwait(held, nullptr, &now) > 0) {
    }
}

extern "C" jlong tavin_watcher(JNIEnv *env) {
    const int fd = epoll_create1(EPOLL_CLOEXEC);
    if (fd >= 0) {
        return fd;
    }
    tavin_throw(env, errno, nullptr);
    return -1;
}

extern "C" int tavin_watch(JNIEnv *env, jlong watcher, jlong pidfd, jlong token) {
    /* One shot: a pidfd stays readable once its process has ended, and one report is enough. */
    epoll_event event{};
    event.events = EPOLLIN | EPOLLONESHOT;
    event.data.u64 = static_cast<uint64_t>(token);
    if (epoll_ctl(_tavin_narrow(watcher), EPOLL_CTL_ADD, _tavin_narrow(pidfd), &event) == 0) {
        return 0;
    }
    tavin_throw(env, errno, nullptr);
    return -1;
}

extern "C" int tavin_ready(JNIEnv *env, jlong watcher, jlong *tokens, int capacity) {
    constexpr int most = 64;
    epoll_event events[most];
    const int wanted = capacity < most ? capacity : most;
    int n = 0;
    /* Retried: a signal that lands on the watcher's thread is no reason to stop watching. */
    while ((n = epoll_wait(_tavin_narrow(watcher), events, wanted, -1)) < 0 && errno == EINTR) {
    }
    if (n < 0) {
        tavin_throw(env, errno, nullptr);
        return -1;
    }
    for (int i = 0; i < n; ++i) {
        tokens[i] = static_cast<jlong>(events[i].data.u64);
    }
    return n;
}

extern "C" jlong tavin_wake(JNIEnv *env, jlong watcher) {
    const int fd = eventfd(1, EFD_CLOEXEC);
    if (fd < 0) {
        tavin_throw(env, errno, nullptr);
        return -1;
    }
    epoll_event event{};
    event.events = EPOLLIN | EPOLLONESHOT;
    event.data.u64 = 0;
    if (epoll_ctl(_tavin_narrow(watcher), EPOLL_CTL_ADD, fd, &event) != 0) {
        const int err = errno;
        close(fd);
        tavin_throw(env, err, nullptr);
        return -1;
    }
    return fd;
}

extern "C" int tavin_ended_within(JNIEnv *env, jlong pidfd, int millis) {
    pollfd watched{_tavin_narrow(pidfd), POLLIN, 0};
    const int n = poll(&watched, 1, millis);
    if (n < 0 && errno != EINTR) {
        tavin_throw(env, errno, nullptr);
        return -1;
    }
    /* Interrupted by a signal: as good as a timeout, since the caller looks again. */
    return n > 0 ? 1 : 0;
}
