/* SPDX-License-Identifier: Apache-2.0 */
/*
 * Darwin's posix_spawn: the attributes and file actions are opaque pointers
 * that the init calls allocate. Besides POSIX: POSIX_SPAWN_CLOEXEC_DEFAULT
 * (10.7), which leaves the program only the descriptors the file actions
 * name, and posix_spawn_file_actions_addinherit_np (10.7), which names one
 * for the program as it is, close-on-exec cleared.
 */
#ifndef TAVIN_DARWIN_SPAWN_H
#define TAVIN_DARWIN_SPAWN_H

#include <signal.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void *posix_spawnattr_t;
typedef void *posix_spawn_file_actions_t;

#define POSIX_SPAWN_RESETIDS 0x0001
#define POSIX_SPAWN_SETPGROUP 0x0002
#define POSIX_SPAWN_SETSIGDEF 0x0004
#define POSIX_SPAWN_SETSIGMASK 0x0008
#define POSIX_SPAWN_CLOEXEC_DEFAULT 0x4000

int posix_spawn(pid_t *pid, const char *path, const posix_spawn_file_actions_t *actions, const posix_spawnattr_t *attr,
                char *const argv[], char *const envp[]);

int posix_spawnattr_init(posix_spawnattr_t *attr);
int posix_spawnattr_destroy(posix_spawnattr_t *attr);
int posix_spawnattr_setflags(posix_spawnattr_t *attr, short flags);
int posix_spawnattr_setsigdefault(posix_spawnattr_t *attr, const sigset_t *signals);
int posix_spawnattr_setsigmask(posix_spawnattr_t *attr, const sigset_t *mask);
int posix_spawnattr_setpgroup(posix_spawnattr_t *attr, pid_t group);

int posix_spawn_file_actions_init(posix_spawn_file_actions_t *actions);
int posix_spawn_file_actions_destroy(posix_spawn_file_actions_t *actions);
int posix_spawn_file_actions_adddup2(posix_spawn_file_actions_t *actions, int fd, int target);
int posix_spawn_file_actions_addinherit_np(posix_spawn_file_actions_t *actions, int fd);
/* From 10.15: linked weakly, its address null on an older system. */
__attribute__((weak_import)) int posix_spawn_file_actions_addchdir_np(posix_spawn_file_actions_t *actions,
                                                                      const char *path);

#ifdef __cplusplus
}
#endif

#endif
