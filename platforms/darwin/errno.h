/* SPDX-License-Identifier: Apache-2.0 */
/* errno, the calling thread's, and the numbers of Darwin's errors that the library names (BSD's). */
#ifndef TAVIN_DARWIN_ERRNO_H
#define TAVIN_DARWIN_ERRNO_H

#ifdef __cplusplus
extern "C" {
#endif
int *__error(void);
#ifdef __cplusplus
}
#endif
#define errno (*__error())

#define EPERM 1
#define ENOENT 2
#define ESRCH 3
#define EINTR 4
#define EIO 5
#define E2BIG 7
#define ENOEXEC 8
#define EBADF 9
#define ECHILD 10
#define ENOMEM 12
#define EACCES 13
#define EFAULT 14
#define EBUSY 16
#define EEXIST 17
#define ENOTDIR 20
#define EISDIR 21
#define EINVAL 22
#define ENFILE 23
#define EMFILE 24
#define ENOTTY 25
#define ETXTBSY 26
#define EPIPE 32
#define ERANGE 34
#define EAGAIN 35
#define ELOOP 62
#define ENAMETOOLONG 63
#define ENOSYS 78

#endif
