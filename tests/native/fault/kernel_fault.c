// SPDX-License-Identifier: Apache-2.0
/*
 * Test-only interposer, preloaded into a scenario process, that plays the
 * kernels and sandboxes a launch must survive. Each variable holds the
 * errno value to fail with:
 *
 *   TAVIN_FAIL_CLONE3        clone3 refused (ENOSYS before Linux 5.3, EPERM
 *                            under a seccomp filter)
 *   TAVIN_FAIL_CLOSE_RANGE   close_range refused (ENOSYS before 5.9, EPERM)
 *   TAVIN_FAIL_DUP2          dup2 fails
 *   TAVIN_FAIL_FCNTL         fcntl(F_SETFD, 0), which clears close-on-exec, fails
 *   TAVIN_FAIL_UNSHARE       unshare fails (EPERM under a seccomp filter)
 *
 * and with TAVIN_CLOSE_RANGE_NO_CLOEXEC set close_range refuses the flag
 * CLOSE_RANGE_CLOEXEC (EINVAL), as Linux 5.9 and 5.10 do; with
 * TAVIN_HIDE_PROC_FD set /proc/self/fd fails to open, as on a system
 * without /proc. Each refusal is told on standard error, so that a test
 * sees the path was taken.
 *
 * The library reaches clone3 and close_range through syscall(), which this
 * replaces. The calls come from a child that shares its parent's memory:
 * the variables and the next definitions are read once, when this is
 * loaded, and a refusal makes plain system calls only. Every other call
 * passes to the C library's own definition.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#if !defined(SYS_clone3)
#define SYS_clone3 435
#endif
#if !defined(SYS_close_range)
#define SYS_close_range 436
#endif
#if !defined(CLOSE_RANGE_CLOEXEC)
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif
#if !defined(CLOSE_RANGE_UNSHARE)
#define CLOSE_RANGE_UNSHARE (1U << 1)
#endif

/*
 * How many children left their parent's table by close_range: a child that
 * shares the parent's memory counts in the parent's, which a test reads
 * through dlsym.
 */
static long table_unshares;
long tavin_fault_table_unshares(void) { return __atomic_load_n(&table_unshares, __ATOMIC_RELAXED); }

static int clone3_errno;
static int close_range_errno;
static int dup2_errno;
static int fcntl_errno;
static int unshare_errno;
static int no_cloexec;
static int hide_proc_fd;

static long (*next_syscall)(long, ...);
static int (*next_dup2)(int, int);
static int (*next_fcntl)(int, int, ...);
static int (*next_unshare)(int);

static int errno_of(const char *name) {
    const char *value = getenv(name);
    return value != NULL ? atoi(value) : 0;
}

/*
 * At load, and at the first call should that come first: the library under
 * test takes descriptors in a constructor of its own, which the loader may
 * run before this one.
 */
__attribute__((constructor)) static void read_faults(void) {
    clone3_errno = errno_of("TAVIN_FAIL_CLONE3");
    close_range_errno = errno_of("TAVIN_FAIL_CLOSE_RANGE");
    dup2_errno = errno_of("TAVIN_FAIL_DUP2");
    fcntl_errno = errno_of("TAVIN_FAIL_FCNTL");
    unshare_errno = errno_of("TAVIN_FAIL_UNSHARE");
    no_cloexec = getenv("TAVIN_CLOSE_RANGE_NO_CLOEXEC") != NULL;
    hide_proc_fd = getenv("TAVIN_HIDE_PROC_FD") != NULL;
    next_syscall = (long (*)(long, ...))dlsym(RTLD_NEXT, "syscall");
    next_dup2 = (int (*)(int, int))dlsym(RTLD_NEXT, "dup2");
    next_fcntl = (int (*)(int, int, ...))dlsym(RTLD_NEXT, "fcntl");
    next_unshare = (int (*)(int))dlsym(RTLD_NEXT, "unshare");
}

static void ready(void) {
    if (next_syscall == NULL) {
        read_faults();
    }
}

/* Tells the refusal and fails with e. */
static long refuse(const char *line, int e) {
    if (write(STDERR_FILENO, line, strlen(line)) < 0) {
        /* the test finds the line missing */
    }
    errno = e;
    return -1;
}

long syscall(long number, ...) {
    ready();
    va_list ap;
    va_start(ap, number);
    long a[6];
    for (int i = 0; i < 6; ++i) {
        a[i] = va_arg(ap, long);
    }
    va_end(ap);
    if (number == SYS_close_range && ((unsigned long)a[2] & CLOSE_RANGE_UNSHARE) != 0) {
        __atomic_add_fetch(&table_unshares, 1, __ATOMIC_RELAXED);
    }
    if (number == SYS_clone3 && clone3_errno != 0) {
        return refuse("tavin_kernel_fault: clone3 refused\n", clone3_errno);
    }
    if (number == SYS_close_range && close_range_errno != 0) {
        return refuse("tavin_kernel_fault: close_range refused\n", close_range_errno);
    }
    if (number == SYS_close_range && no_cloexec && ((unsigned long)a[2] & CLOSE_RANGE_CLOEXEC) != 0) {
        return refuse("tavin_kernel_fault: CLOSE_RANGE_CLOEXEC refused\n", EINVAL);
    }
    return next_syscall(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

int dup2(int from, int to) {
    ready();
    if (dup2_errno != 0) {
        return (int)refuse("tavin_kernel_fault: dup2 refused\n", dup2_errno);
    }
    return next_dup2(from, to);
}

int fcntl(int fd, int cmd, ...) {
    ready();
    va_list ap;
    va_start(ap, cmd);
    const long arg = va_arg(ap, long);
    va_end(ap);
    if (fcntl_errno != 0 && cmd == F_SETFD && arg == 0) {
        return (int)refuse("tavin_kernel_fault: fcntl(F_SETFD, 0) refused\n", fcntl_errno);
    }
    return next_fcntl(fd, cmd, arg);
}

int unshare(int flags) {
    ready();
    if (unshare_errno != 0) {
        return (int)refuse("tavin_kernel_fault: unshare refused\n", unshare_errno);
    }
    return next_unshare(flags);
}

static int open_file(const char *path, int flags, va_list ap) {
    ready();
    if (hide_proc_fd && strcmp(path, "/proc/self/fd") == 0) {
        return (int)refuse("tavin_kernel_fault: /proc/self/fd hidden\n", ENOENT);
    }
    const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? (mode_t)va_arg(ap, int) : 0;
    return (int)next_syscall(SYS_openat, AT_FDCWD, path, flags, mode);
}

int open(const char *path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const int fd = open_file(path, flags, ap);
    va_end(ap);
    return fd;
}

/* The JVM opens its files through open64, the same call here. */
int open64(const char *path, int flags, ...) __attribute__((alias("open")));
