// SPDX-License-Identifier: Apache-2.0
/*
 * How macOS starts the child: posix_spawn, which the kernel carries out in
 * one system call. No code of this process runs in the child, so rules 1 to
 * 4 and 7 of tavin_launch.cpp hold by construction, and the attributes give
 * the program what rule 6 says, as on Linux:
 *
 *  - descriptors 0, 1 and 2 where they are open, and for popen the pipe's
 *    read end on standard input. POSIX_SPAWN_CLOEXEC_DEFAULT closes every
 *    other descriptor in the exec, however many the JVM holds, where a child
 *    of this process would close each number below getdtablesize() (10240
 *    in a JVM on macOS) one at a time;
 *  - the environment it was given, else the host's of the moment (through
 *    _NSGetEnviron: a library cannot name environ on macOS);
 *  - the directory it was given, through posix_spawn_file_actions_addchdir_np,
 *    which macOS has from 10.15 on; the library runs on 10.11, so it links
 *    that call weakly, and where it is missing the vfork child, which
 *    changes directory itself, starts a program that has a directory;
 *  - SIGPIPE at its default (POSIX_SPAWN_SETSIGDEF, with SIGPIPE alone: the
 *    other signals the host ignores stay ignored, as nohup needs; the exec
 *    itself resets the caught ones);
 *  - an empty signal mask (POSIX_SPAWN_SETSIGMASK);
 *  - a process group of its own where one is asked for (POSIX_SPAWN_SETPGROUP).
 *
 * posix_spawn reports a directory or a program it cannot use by its result
 * and leaves no child, where on Linux the child says so on standard error
 * and exits with 1, or with TAVIN_LAUNCH_REPORT reports the step that
 * failed. macOS's posix_spawn is the kernel's own call, so that result
 * rests on no memory shared with a child. Whenever posix_spawn refuses, the
 * shared unit's vfork child is started instead: it meets the same failure
 * at the same step and ends as on Linux, its report reaching the caller
 * through the shared memory or, where vfork is a plain fork, the report
 * pipe (rule 8), and a system that can start no child at all still gives
 * the caller its exception.
 *
 * Only <spawn.h>, with Darwin's two extensions, and _NSGetEnviron here: the
 * portable configuration of the Linux build compiles this unit against a
 * stand-in for those (tests/portable/include), and the suites run it there.
 */
#include <errno.h>
#include <signal.h>

#include <crt_externs.h>
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include "tavin_launch.hpp"

namespace {

/*
 * Standard input from the pipe for popen, and each of 0, 1 and 2 that the
 * host has open, but not a pipe end that took one of those numbers: the
 * program finds it closed, as the host had it. 0, or an error number.
 */
int name_descriptors(const _tavin_launch_plan &plan, posix_spawn_file_actions_t *actions) {
    int rc = 0;
    if (plan.read_end >= 0) {
        rc = plan.read_end == plan.stdin_fd ? posix_spawn_file_actions_addinherit_np(actions, plan.stdin_fd)
                                            : posix_spawn_file_actions_adddup2(actions, plan.read_end, plan.stdin_fd);
    }
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO && rc == 0; ++fd) {
        const bool piped_stdin = plan.read_end >= 0 && fd == plan.stdin_fd;
        const bool pipe_end = fd == plan.read_end || fd == plan.write_end;
        if (!piped_stdin && !pipe_end && fcntl(fd, F_GETFD) >= 0) {
            rc = posix_spawn_file_actions_addinherit_np(actions, fd);
        }
    }
    return rc;
}

/* The directory to start in, if any; ENOSYS before macOS 10.15. 0, or an error number. */
int name_directory(const _tavin_launch_plan &plan, posix_spawn_file_actions_t *actions) {
    if (plan.directory == nullptr) {
        return 0;
    }
    if (posix_spawn_file_actions_addchdir_np == nullptr) {
        return ENOSYS;
    }
    return posix_spawn_file_actions_addchdir_np(actions, plan.directory);
}

/*
 * SIGPIPE to its default, the plan's mask, every unnamed descriptor closed,
 * and a group of its own when the plan asks (group 0: the child's id). 0,
 * or an error number.
 */
int set_attributes(const _tavin_launch_plan &plan, posix_spawnattr_t *attr) {
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    int rc = posix_spawnattr_setsigdefault(attr, &defaults);
    if (rc == 0) {
        rc = posix_spawnattr_setsigmask(attr, plan.program_mask);
    }
    if (rc == 0 && plan.new_group) {
        rc = posix_spawnattr_setpgroup(attr, 0);
    }
    if (rc == 0) {
        const int group = plan.new_group ? POSIX_SPAWN_SETPGROUP : 0;
        rc = posix_spawnattr_setflags(attr, static_cast<short>(POSIX_SPAWN_CLOEXEC_DEFAULT | POSIX_SPAWN_SETSIGDEF |
                                                               POSIX_SPAWN_SETSIGMASK | group));
    }
    return rc;
}

/* The child by posix_spawn: its id, or -1 when posix_spawn or its preparation refuses. */
pid_t spawn_child(const _tavin_launch_plan &plan) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    if (posix_spawn_file_actions_init(&actions) != 0) {
        return -1;
    }
    pid_t pid = -1;
    int rc = posix_spawnattr_init(&attr);
    if (rc == 0) {
        rc = name_descriptors(plan, &actions);
        if (rc == 0) {
            rc = name_directory(plan, &actions);
        }
        if (rc == 0) {
            rc = set_attributes(plan, &attr);
        }
        if (rc == 0) {
            char *const *const environment = plan.environment != nullptr ? plan.environment : *_NSGetEnviron();
            rc = posix_spawn(&pid, plan.args[0], &actions, &attr, plan.args, environment);
        }
        posix_spawnattr_destroy(&attr);
    }
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

} // namespace

/*
 * A program on a terminal needs a session of its own and the terminal made
 * its controlling one, and a session alone is no attribute that every macOS
 * the library runs on has (POSIX_SPAWN_SETSID came with 10.15): the vfork
 * child does those, and gives a program's group the host's terminal before
 * the program can read it. A group alone is POSIX's attribute.
 */
pid_t _tavin_start_child(_tavin_launch_plan &plan, int *pidfd) {
    if (plan.terminal >= 0 || plan.new_session || plan.foreground >= 0) {
        return _tavin_vfork_child(plan, pidfd);
    }
    const pid_t pid = spawn_child(plan);
    if (pid < 0) {
        return _tavin_vfork_child(plan, pidfd);
    }
    if (pidfd != nullptr) {
        *pidfd = -1;
    }
    return pid;
}
