/* SPDX-License-Identifier: Apache-2.0 */
/* Darwin's basic system types, LP64 (x86_64 and arm64). */
#ifndef TAVIN_DARWIN_SYS_TYPES_H
#define TAVIN_DARWIN_SYS_TYPES_H

#include <stddef.h>
#include <stdint.h>

typedef long ssize_t;
typedef int pid_t;
typedef unsigned int uid_t;
typedef unsigned int gid_t;
typedef unsigned int id_t;
typedef unsigned short mode_t;
typedef long long off_t;
typedef long time_t;

/* A size the ABI fixes, held where the type is declared. */
#ifdef __cplusplus
#define TAVIN_DARWIN_SIZE(type, size) static_assert(sizeof(type) == (size), #type " as the Darwin ABI lays it out")
#else
#define TAVIN_DARWIN_SIZE(type, size) _Static_assert(sizeof(type) == (size), #type " as the Darwin ABI lays it out")
#endif

#endif
