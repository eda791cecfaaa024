// SPDX-License-Identifier: Apache-2.0
/*
 * Test-only interposer, preloaded into a scenario process: makes pipe2 or
 * vfork fail with a chosen errno. The scenario arms a call by setting
 * TAVIN_FAIL_PIPE2 or TAVIN_FAIL_VFORK to a decimal errno value right before
 * the launch (TAVIN_FAIL_VFORK fails posix_spawn too, which macOS's launch
 * tries first, when libtavin calls it, so that no child can be had either
 * way); the variables are read at call time, so the JVM starts
 * undisturbed.
 *
 * With TAVIN_VFORK_AS_FORK set, vfork is a plain fork, as qemu-user and
 * valgrind make it: the parent goes on at once, and what the child writes
 * stays in its own copy of the memory.
 *
 * vfork cannot be passed through: a wrapper that called the real one would
 * return in the child through a frame the parent then reuses (a fork's child
 * has frames of its own). An unarmed vfork therefore refuses loudly, and
 * only a process that arms it loads this.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

/* The errno value the variable asks for, or 0 when the call is not armed. */
static int armed(const char *name) {
    const char *value = getenv(name);
    return value != NULL ? atoi(value) : 0;
}

int pipe2(int pfd[2], int flags) {
    const int e = armed("TAVIN_FAIL_PIPE2");
    if (e != 0) {
        errno = e;
        return -1;
    }
    return (int)syscall(SYS_pipe2, pfd, flags);
}

pid_t vfork(void) {
    const int e = armed("TAVIN_FAIL_VFORK");
    if (e != 0) {
        errno = e;
        return -1;
    }
    if (getenv("TAVIN_VFORK_AS_FORK") != NULL) {
        return fork();
    }
    static const char refusal[] = "tavin_fault: vfork called while not armed\n";
    if (write(STDERR_FILENO, refusal, sizeof refusal - 1) < 0) {
        /* abort says it anyway */
    }
    abort();
}

typedef int spawn_call(pid_t *, const char *, const posix_spawn_file_actions_t *, const posix_spawnattr_t *,
                       char *const[], char *const[]);

/* Whether the code at address belongs to libtavin: the JDK's own launches go through posix_spawn too. */
static int in_libtavin(void *address) {
    Dl_info info;
    return dladdr(address, &info) != 0 && info.dli_fname != NULL && strstr(info.dli_fname, "libtavin") != NULL;
}

int posix_spawn(pid_t *pid, const char *path, const posix_spawn_file_actions_t *actions, const posix_spawnattr_t *attr,
                char *const argv[], char *const envp[]) {
    const int e = armed("TAVIN_FAIL_VFORK");
    if (e != 0 && in_libtavin(__builtin_return_address(0))) {
        return e;
    }
    spawn_call *real = (spawn_call *)dlsym(RTLD_NEXT, "posix_spawn");
    return real(pid, path, actions, attr, argv, envp);
}
