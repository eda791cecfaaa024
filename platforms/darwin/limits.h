/* SPDX-License-Identifier: Apache-2.0 */
/* The compiler's limits, and the longest path Darwin's calls take (sys/syslimits.h). */
#ifndef TAVIN_DARWIN_LIMITS_H
#define TAVIN_DARWIN_LIMITS_H

#include_next <limits.h>

#define PATH_MAX 1024

#endif
