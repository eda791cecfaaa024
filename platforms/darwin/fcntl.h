/* SPDX-License-Identifier: Apache-2.0 */
/* Darwin's open flags and fcntl commands (BSD's; O_CLOEXEC from 10.7). */
#ifndef TAVIN_DARWIN_FCNTL_H
#define TAVIN_DARWIN_FCNTL_H

#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The access mode is a value in the two low bits, not a flag of its own: O_RDONLY is 0, so testing
   for it with & never matches. */
#define O_RDONLY 0x0000
#define O_WRONLY 0x0001
#define O_RDWR 0x0002
#define O_NONBLOCK 0x0004
#define O_APPEND 0x0008
#define O_CREAT 0x0200
#define O_TRUNC 0x0400
#define O_EXCL 0x0800
#define O_NOCTTY 0x20000
#define O_DIRECTORY 0x100000
#define O_CLOEXEC 0x1000000

#define F_GETFD 1
#define F_SETFD 2
#define F_GETFL 3
#define F_SETFL 4
/* The descriptor flag that F_GETFD and F_SETFD carry; O_CLOEXEC is for open alone. */
#define FD_CLOEXEC 1

int open(const char *path, int flags, ...);
int fcntl(int fd, int command, ...);

#ifdef __cplusplus
}
#endif

#endif
