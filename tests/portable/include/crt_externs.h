/* SPDX-License-Identifier: Apache-2.0 */
/*
 * Stand-in, for the portable configuration on Linux: Darwin's accessor of
 * the process's environment, which glibc lets a library name directly.
 */
#ifndef TAVIN_PORTABLE_CRT_EXTERNS_H
#define TAVIN_PORTABLE_CRT_EXTERNS_H

#include <unistd.h>

static inline char ***_NSGetEnviron(void) { return &environ; }

#endif
