/* SPDX-License-Identifier: Apache-2.0 */
#ifndef TAVIN_DARWIN_UNISTD_H
#define TAVIN_DARWIN_UNISTD_H

#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Declares the descriptor, process-group and program-start calls, with the numbers of the three
   standard streams. */
#define STDIN_FILENO 0
#define STDOUT_FILENO 1
#define STDERR_FILENO 2

int close(int fd);
int dup2(int fd, int target);
int pipe(int fds[2]);
ssize_t read(int fd, void *buf, size_t n);
pid_t setsid(void);
int setpgid(pid_t pid, pid_t group);
pid_t getpid(void);
pid_t getpgrp(void);
pid_t tcgetpgrp(int fd);
int tcsetpgrp(int fd, pid_t group);
ssize_t write(int fd, const void *buf, size_t n);
int isatty(int fd);
int getdtablesize(void);
int execv(const char *path, char *const argv[]);
int execve(const char *path, char *const argv[], char *const envp[]);
int chdir(const char *path);
/* The child borrows the parent's memory while the parent is suspended, so it must end in an exec
   call or _exit and never return from the calling function. */
pid_t vfork(void);
__attribute__((noreturn)) void _exit(int status);

#ifdef __cplusplus
}
#endif

#endif
