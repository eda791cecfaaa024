/*
 * Test-only interposer, preloaded into a scenario process: makes close_range
 * fail with the errno value in TAVIN_FAIL_CLOSE_RANGE, as an old kernel
 * (ENOSYS) or a seccomp filter (EPERM) does; with TAVIN_CLOSE_RANGE_NO_CLOEXEC
 * set refuses the flag CLOSE_RANGE_CLOEXEC (EINVAL), as Linux 5.9 and 5.10
 * do; and with TAVIN_HIDE_PROC_FD set
 * makes /proc/self/fd fail to open, as on a system without /proc. Each
 * refusal is told on standard error, so that a test sees the path was taken.
 *
 * The calls come from a child of vfork that shares its parent's memory: the
 * variables are read once, when this is loaded, and a refusal makes plain
 * system calls only. Every other call passes straight to the kernel.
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

static int close_range_errno;
static int no_cloexec;
static int hide_proc_fd;
static long (*next_syscall)(long, ...);

__attribute__((constructor)) static void read_faults(void) {
    next_syscall = (long (*)(long, ...))dlsym(RTLD_NEXT, "syscall");
    const char *value = getenv("TAVIN_FAIL_CLOSE_RANGE");
    close_range_errno = value != NULL ? atoi(value) : 0;
    no_cloexec = getenv("TAVIN_CLOSE_RANGE_NO_CLOEXEC") != NULL;
    hide_proc_fd = getenv("TAVIN_HIDE_PROC_FD") != NULL;
}

static void tell(const char *line, size_t length) {
    if (write(STDERR_FILENO, line, length) < 0) {
        /* the test finds the line missing */
    }
}

int close_range(unsigned int first, unsigned int last, int flags) {
    if (close_range_errno != 0) {
        static const char refused[] = "tavin_close_fault: close_range refused\n";
        tell(refused, sizeof refused - 1);
        errno = close_range_errno;
        return -1;
    }
    if (no_cloexec && (flags & CLOSE_RANGE_CLOEXEC) != 0) {
        static const char unknown[] = "tavin_close_fault: CLOSE_RANGE_CLOEXEC refused\n";
        tell(unknown, sizeof unknown - 1);
        errno = EINVAL;
        return -1;
    }
    return (int)syscall(SYS_close_range, first, last, flags);
}

/*
 * Where the C library's close_range wrapper is newer than the library may
 * need, it makes the system call through syscall(2): the same faults there.
 * Every other call, and close_range without a fault, goes on to the C
 * library's syscall.
 */
long syscall(long number, ...) {
    va_list ap;
    va_start(ap, number);
    long arg[6];
    for (int i = 0; i < 6; ++i) {
        arg[i] = va_arg(ap, long);
    }
    va_end(ap);
    if (number == SYS_close_range &&
        (close_range_errno != 0 || (no_cloexec && ((unsigned long)arg[2] & CLOSE_RANGE_CLOEXEC) != 0))) {
        return close_range((unsigned int)arg[0], (unsigned int)arg[1], (int)arg[2]);
    }
    return next_syscall(number, arg[0], arg[1], arg[2], arg[3], arg[4], arg[5]);
}

static int open_file(const char *path, int flags, va_list ap) {
    if (hide_proc_fd && strcmp(path, "/proc/self/fd") == 0) {
        static const char hidden[] = "tavin_close_fault: /proc/self/fd hidden\n";
        tell(hidden, sizeof hidden - 1);
        errno = ENOENT;
        return -1;
    }
    const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? (mode_t)va_arg(ap, int) : 0;
    return (int)syscall(SYS_openat, AT_FDCWD, path, flags, mode);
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
