// SPDX-License-Identifier: Apache-2.0
/*
 * Test-only interposer, preloaded into a whole JVM: the kernel seems to have
 * no pidfds, as before Linux 5.3. syscall(SYS_pidfd_open, ...) fails with
 * ENOSYS, and so does clone3, which came with them and would hand one over
 * with the child: the library asks for it through syscall() before each
 * launch, and starts its children with vfork when refused. Every other call
 * through syscall() goes on to the C library's.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdarg.h>
#include <stddef.h>
#include <sys/syscall.h>

#ifndef SYS_pidfd_open
#define SYS_pidfd_open 434
#endif
#ifndef SYS_clone3
#define SYS_clone3 435
#endif

long syscall(long number, ...) {
    if (number == SYS_pidfd_open || number == SYS_clone3) {
        errno = ENOSYS;
        return -1;
    }
    /* No call takes more than six arguments; the kernel ignores those it does not use. */
    va_list ap;
    va_start(ap, number);
    long a[6];
    for (int i = 0; i < 6; i++) {
        a[i] = va_arg(ap, long);
    }
    va_end(ap);
    static long (*next)(long, ...);
    if (next == NULL) {
        next = (long (*)(long, ...))dlsym(RTLD_NEXT, "syscall");
    }
    return next(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}
