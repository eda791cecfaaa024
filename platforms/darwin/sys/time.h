/* SPDX-License-Identifier: Apache-2.0 */
/* Darwin's timeval: seconds as a long, microseconds as a 32-bit int, padded to 16 bytes. */
#ifndef TAVIN_DARWIN_SYS_TIME_H
#define TAVIN_DARWIN_SYS_TIME_H

#include <sys/types.h>

typedef int suseconds_t;

struct timeval {
    time_t tv_sec;
    suseconds_t tv_usec;
};
TAVIN_DARWIN_SIZE(struct timeval, 16);

#endif
