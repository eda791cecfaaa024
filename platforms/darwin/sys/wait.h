/* SPDX-License-Identifier: Apache-2.0 */
/* waitpid's status words and waitid's options, as BSD encodes them. */
#ifndef TAVIN_DARWIN_SYS_WAIT_H
#define TAVIN_DARWIN_SYS_WAIT_H

#include <signal.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

#define WNOHANG 0x00000001
#define WUNTRACED 0x00000002
#define WEXITED 0x00000004
#define WSTOPPED 0x00000008
#define WCONTINUED 0x00000010
#define WNOWAIT 0x00000020

/* The low seven bits: 0 for an exit, whose code is the next byte. */
#define WIFEXITED(status) (((status)&0177) == 0)
#define WEXITSTATUS(status) (((status) >> 8) & 0xff)
/* A signal's end: those bits are its number; 0177 marks a stopped child. */
#define WIFSIGNALED(status) (((status)&0177) != 0177 && ((status)&0177) != 0)
#define WTERMSIG(status) ((status)&0177)

typedef enum { P_ALL, P_PID, P_PGID } idtype_t;

pid_t waitpid(pid_t pid, int *status, int options);
int waitid(idtype_t idtype, id_t id, siginfo_t *info, int options);

#ifdef __cplusplus
}
#endif

#endif
