/* SPDX-License-Identifier: Apache-2.0 */
/*
 * Stand-in, for the portable configuration on Linux: glibc's posix_spawn
 * with the two extensions of Darwin's that macOS's launch uses, built from
 * what Darwin's manual promises of them:
 *
 *  - POSIX_SPAWN_CLOEXEC_DEFAULT: "only file descriptors explicitly
 *    described by the file_actions argument are available in the spawned
 *    process; all of the other file descriptors are automatically closed";
 *  - posix_spawn_file_actions_addinherit_np(actions, fd): fd is described,
 *    and the program receives it as it is, close-on-exec or not.
 *
 * The file actions and attributes become glibc's with a record beside them:
 * the descriptors the actions name, and whether the flag is set. posix_spawn
 * then closes, after the caller's actions, every descriptor none of them
 * names (glibc's addclose below the highest named one, addclosefrom_np above
 * it), and an inherited descriptor is glibc's dup2 onto itself, which clears
 * its close-on-exec flag as POSIX asks. The names are mapped onto the
 * stand-in's by macros, so that the launch's lines compile unchanged; a name
 * from 64 up is refused (EINVAL), which the launch never names. The
 * attributes and actions are completed at the call, for this one spawn.
 */
#ifndef TAVIN_PORTABLE_SPAWN_H
#define TAVIN_PORTABLE_SPAWN_H

#include_next <spawn.h>

#include <errno.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "tavin_kernel.hpp"

#define POSIX_SPAWN_CLOEXEC_DEFAULT 0x4000

typedef struct {
    posix_spawn_file_actions_t glibc;
    unsigned long long named; /* bit n: descriptor n is described */
} tavin_standin_actions;

typedef struct {
    posix_spawnattr_t glibc;
    int cloexec_default;
} tavin_standin_attr;

static inline int tavin_standin_name(tavin_standin_actions *actions, int fd) {
    if (fd < 0 || fd >= 64) {
        return EINVAL;
    }
    actions->named |= 1ULL << fd;
    return 0;
}

static inline int tavin_standin_actions_init(tavin_standin_actions *actions) {
    actions->named = 0;
    return posix_spawn_file_actions_init(&actions->glibc);
}

static inline int tavin_standin_actions_destroy(tavin_standin_actions *actions) {
    return posix_spawn_file_actions_destroy(&actions->glibc);
}

static inline int tavin_standin_adddup2(tavin_standin_actions *actions, int fd, int target) {
    const int rc = tavin_standin_name(actions, target);
    return rc != 0 ? rc : posix_spawn_file_actions_adddup2(&actions->glibc, fd, target);
}

static inline int tavin_standin_addinherit_np(tavin_standin_actions *actions, int fd) {
    const int rc = tavin_standin_name(actions, fd);
    return rc != 0 ? rc : posix_spawn_file_actions_adddup2(&actions->glibc, fd, fd);
}

/* Darwin's is linked weakly, as it came with 10.15; glibc has had it since 2.29. */
static inline int tavin_standin_addchdir(tavin_standin_actions *actions, const char *path) {
    return posix_spawn_file_actions_addchdir_np(&actions->glibc, path);
}
static int (*tavin_standin_addchdir_np)(tavin_standin_actions *, const char *) = tavin_standin_addchdir;

static inline int tavin_standin_attr_init(tavin_standin_attr *attr) {
    attr->cloexec_default = 0;
    return posix_spawnattr_init(&attr->glibc);
}

static inline int tavin_standin_attr_destroy(tavin_standin_attr *attr) { return posix_spawnattr_destroy(&attr->glibc); }

static inline int tavin_standin_setflags(tavin_standin_attr *attr, short flags) {
    attr->cloexec_default = (flags & POSIX_SPAWN_CLOEXEC_DEFAULT) != 0;
    return posix_spawnattr_setflags(&attr->glibc, (short)(flags & ~POSIX_SPAWN_CLOEXEC_DEFAULT));
}

static inline int tavin_standin_setsigdefault(tavin_standin_attr *attr, const sigset_t *signals) {
    return posix_spawnattr_setsigdefault(&attr->glibc, signals);
}

static inline int tavin_standin_setsigmask(tavin_standin_attr *attr, const sigset_t *mask) {
    return posix_spawnattr_setsigmask(&attr->glibc, mask);
}

static inline int tavin_standin_setpgroup(tavin_standin_attr *attr, pid_t group) {
    return posix_spawnattr_setpgroup(&attr->glibc, group);
}

/*
 * glibc's child sets the signals glibc keeps for itself (32 up to SIGRTMIN)
 * to SIG_IGN where this process has handlers for them, and the exec keeps
 * them ignored. Darwin has no such signals: a program there receives the
 * host's ignored signals and no others. So each of them that the host does
 * not ignore joins the signals set to their default, written into the set's
 * words, since glibc's sigaddset refuses them, and the ignored ones are read
 * from the kernel, since glibc's sigaction refuses them too.
 */
static inline int tavin_standin_default_own_signals(tavin_standin_attr *attr) {
    short flags = 0;
    sigset_t defaults;
    int rc = posix_spawnattr_getflags(&attr->glibc, &flags);
    if (rc == 0 && (flags & POSIX_SPAWN_SETSIGDEF) != 0) {
        rc = posix_spawnattr_getsigdefault(&attr->glibc, &defaults);
    } else {
        sigemptyset(&defaults);
    }
    const unsigned bits = 8 * sizeof(unsigned long);
    for (int sig = 32; sig < SIGRTMIN && rc == 0; ++sig) {
        tavin_kernel_sigaction action;
        if (syscall(SYS_rt_sigaction, sig, NULL, &action, tavin_kernel_mask_size) == 0 && action.handler != SIG_IGN) {
            defaults.__val[(unsigned)(sig - 1) / bits] |= 1UL << ((unsigned)(sig - 1) % bits);
        }
    }
    if (rc == 0) {
        rc = posix_spawnattr_setsigdefault(&attr->glibc, &defaults);
    }
    return rc != 0 ? rc : posix_spawnattr_setflags(&attr->glibc, (short)(flags | POSIX_SPAWN_SETSIGDEF));
}

static inline int tavin_standin_spawn(pid_t *pid, const char *path, tavin_standin_actions *actions,
                                      tavin_standin_attr *attr, char *const argv[], char *const envp[]) {
    const int own = tavin_standin_default_own_signals(attr);
    if (own != 0) {
        return own;
    }
    if (attr->cloexec_default) {
        int highest = -1;
        for (int fd = 0; fd < 64; ++fd) {
            if ((actions->named >> fd & 1ULL) != 0) {
                highest = fd;
            }
        }
        for (int fd = 0; fd < highest; ++fd) {
            if ((actions->named >> fd & 1ULL) == 0) {
                const int rc = posix_spawn_file_actions_addclose(&actions->glibc, fd);
                if (rc != 0) {
                    return rc;
                }
            }
        }
        const int rc = posix_spawn_file_actions_addclosefrom_np(&actions->glibc, highest + 1);
        if (rc != 0) {
            return rc;
        }
    }
    return posix_spawn(pid, path, &actions->glibc, &attr->glibc, argv, envp);
}

#define posix_spawn_file_actions_t tavin_standin_actions
#define posix_spawnattr_t tavin_standin_attr
#define posix_spawn_file_actions_init tavin_standin_actions_init
#define posix_spawn_file_actions_destroy tavin_standin_actions_destroy
#define posix_spawn_file_actions_adddup2 tavin_standin_adddup2
#define posix_spawn_file_actions_addinherit_np tavin_standin_addinherit_np
#define posix_spawn_file_actions_addchdir_np tavin_standin_addchdir_np
#define posix_spawnattr_init tavin_standin_attr_init
#define posix_spawnattr_destroy tavin_standin_attr_destroy
#define posix_spawnattr_setflags tavin_standin_setflags
#define posix_spawnattr_setsigdefault tavin_standin_setsigdefault
#define posix_spawnattr_setsigmask tavin_standin_setsigmask
#define posix_spawnattr_setpgroup tavin_standin_setpgroup
#define posix_spawn tavin_standin_spawn

#endif
