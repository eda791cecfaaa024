/* SPDX-License-Identifier: Apache-2.0 */
#ifndef TAVIN_DARWIN_SYS_RESOURCE_H
#define TAVIN_DARWIN_SYS_RESOURCE_H

#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef unsigned long long rlim_t;
struct rlimit {
    rlim_t rlim_cur;
    rlim_t rlim_max;
};
/* The largest signed 64-bit value, 0x7fffffffffffffff, although rlim_t is unsigned: an unlimited
   limit is not all ones, as Linux has it. */
#define RLIM_INFINITY ((((rlim_t)1) << 63) - 1)
#define RLIMIT_NOFILE 8

int getrlimit(int resource, struct rlimit *limit);

#ifdef __cplusplus
}
#endif

#endif
