/* SPDX-License-Identifier: Apache-2.0 */
#ifndef TAVIN_DARWIN_STDLIB_H
#define TAVIN_DARWIN_STDLIB_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

void *malloc(size_t size);
void *calloc(size_t count, size_t size);
void free(void *ptr);
__attribute__((noreturn)) void abort(void);

/* The pseudo-terminal calls of POSIX. */
int posix_openpt(int flags);
/* Both calls take the master from posix_openpt and must succeed before the slave that ptsname
   names is opened; a later ptsname may overwrite the returned name. */
int grantpt(int fd);
int unlockpt(int fd);
char *ptsname(int fd);

#ifdef __cplusplus
}
#endif

#endif
