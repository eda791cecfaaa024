/* SPDX-License-Identifier: Apache-2.0 */
/*
 * Darwin's select, in the form that takes descriptor sets of any size
 * (what _DARWIN_UNLIMITED_SELECT names in the SDK): the set a caller passes
 * may hold more bits than fd_set, words of 32 bits, the lowest number in the
 * lowest bit of the first word.
 */
#ifndef TAVIN_DARWIN_SYS_SELECT_H
#define TAVIN_DARWIN_SYS_SELECT_H

#include <sys/time.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct fd_set {
    int32_t fds_bits[32];
} fd_set;
TAVIN_DARWIN_SIZE(fd_set, 128);

int select(int count, fd_set *readable, fd_set *writable, fd_set *failed,
           struct timeval *timeout) __asm("_select$DARWIN_EXTSN");

#ifdef __cplusplus
}
#endif

#endif
