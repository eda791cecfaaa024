// SPDX-License-Identifier: Apache-2.0
/*
 * Test-only interposer, preloaded into a scenario process: with
 * TAVIN_INTERRUPT_TERMINAL=N, each of tcgetattr, tcsetattr, the TIOCGWINSZ
 * ioctl and the open of /dev/tty fails its first N calls with EINTR, as a
 * call does that a signal handler without SA_RESTART interrupts, and then
 * passes to the C library. On a pseudo-terminal the kernel itself gives
 * EINTR only in corners (a switch from a background process group whose
 * SIGTTOU is caught), which a test cannot set up from a process that leads
 * its own session. Each refusal is told on standard error.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

static int interruptions;
static int left_get, left_set, left_size, left_open;

static int (*next_tcgetattr)(int, struct termios *);
static int (*next_tcsetattr)(int, int, const struct termios *);
static int (*next_ioctl)(int, unsigned long, ...);
static int (*next_open)(const char *, int, ...);

/* At load, and at the first call should that come first (see kernel_fault.c). */
__attribute__((constructor)) static void read_faults(void) {
    const char *value = getenv("TAVIN_INTERRUPT_TERMINAL");
    interruptions = value != NULL ? atoi(value) : 0;
    left_get = left_set = left_size = left_open = interruptions;
    next_tcgetattr = (int (*)(int, struct termios *))dlsym(RTLD_NEXT, "tcgetattr");
    next_tcsetattr = (int (*)(int, int, const struct termios *))dlsym(RTLD_NEXT, "tcsetattr");
    next_ioctl = (int (*)(int, unsigned long, ...))dlsym(RTLD_NEXT, "ioctl");
    next_open = (int (*)(const char *, int, ...))dlsym(RTLD_NEXT, "open");
}

static void ready(void) {
    if (next_open == NULL) {
        read_faults();
    }
}

/* Fails the call with EINTR while it has interruptions left. */
static int interrupted(int *left, const char *line) {
    if (*left <= 0) {
        return 0;
    }
    --*left;
    if (write(STDERR_FILENO, line, strlen(line)) < 0) {
        /* nowhere to tell it */
    }
    errno = EINTR;
    return 1;
}

int tcgetattr(int fd, struct termios *t) {
    ready();
    return interrupted(&left_get, "interrupted tcgetattr\n") ? -1 : next_tcgetattr(fd, t);
}

int tcsetattr(int fd, int when, const struct termios *t) {
    ready();
    return interrupted(&left_set, "interrupted tcsetattr\n") ? -1 : next_tcsetattr(fd, when, t);
}

int ioctl(int fd, unsigned long request, ...) {
    ready();
    va_list args;
    va_start(args, request);
    void *arg = va_arg(args, void *);
    va_end(args);
    if (request == TIOCGWINSZ && interrupted(&left_size, "interrupted TIOCGWINSZ\n")) {
        return -1;
    }
    return next_ioctl(fd, request, arg);
}

int open(const char *path, int flags, ...) {
    ready();
    va_list args;
    va_start(args, flags);
    const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(args, mode_t) : 0;
    va_end(args);
    if (strcmp(path, "/dev/tty") == 0 && interrupted(&left_open, "interrupted open /dev/tty\n")) {
        return -1;
    }
    return next_open(path, flags, mode);
}
