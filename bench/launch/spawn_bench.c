// SPDX-License-Identifier: Apache-2.0
/*
 * The floor under the library's launch latency: a C program that starts
 * /bin/true with a bare vfork + execv, and with posix_spawn, timing each call
 * until it returns in the parent (the child is waited for untimed), as
 * LaunchBench times ShellManager.exec, while holding a given number of open
 * descriptors. Blocks of consecutive launches of one kind, ten passes in
 * rotating order, as there.
 *
 * With the library's path it also times the library's own primitives,
 * tavin_exec and tavin_popen, called from C: the launch without the JVM's
 * part (the JNI entry and what NativeShell's constructor does). Where the
 * library has tavin_launch, also that, piped with the report and a pidfd as
 * NativeShell launches, and the same with a directory and an environment
 * of three variables, what those two options add.
 *
 * Prints the median of each, one RESULT line for bench/launch/run and one
 * ROUNDS line with the median of each pass.
 *
 * Usage: tavin_spawn_bench launches descriptors [libtavin.so]
 *        (of each kind, after a tenth of that unrecorded)
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "tavin.h"

extern char **environ;

static char true_path[] = "/bin/true";
static char *const true_argv[] = {true_path, NULL};

static pid_t bare_vfork(void) {
    const pid_t pid = vfork();
    if (pid == 0) {
        execv(true_argv[0], true_argv);
        _exit(127);
    }
    return pid;
}

static pid_t spawn(void) {
    pid_t pid = -1;
    return posix_spawn(&pid, true_argv[0], NULL, NULL, true_argv, environ) == 0 ? pid : -1;
}

/* The library's primitives; the JNI environment serves only to raise an exception. */
typedef long long jlong_t;
static int (*tavin_exec_fn)(void *env, char *const *args, jlong_t *ret_pid);
static int (*tavin_popen_fn)(void *env, char *const *args, jlong_t *ret_pid, jlong_t *ret_fd);
static int (*tavin_launch_fn)(void *env, const tavin_launch_options *options, jlong_t *ret_pid, jlong_t *ret_pidfd,
                              jlong_t *ret_fd);

static pid_t library_exec(void) {
    jlong_t pid = -1;
    return tavin_exec_fn(NULL, true_argv, &pid) == 0 ? (pid_t)pid : -1;
}

/* The write end and the pidfd are closed untimed, with the wait. */
static int pending_fd = -1;
static int pending_pidfd = -1;

static pid_t library_popen(void) {
    jlong_t pid = -1;
    jlong_t fd = -1;
    if (tavin_popen_fn(NULL, true_argv, &pid, &fd) != 0) {
        return -1;
    }
    pending_fd = (int)fd;
    return (pid_t)pid;
}

static char dir_root[] = "/";
static char env_a[] = "A=b=c";
static char env_path[] = "PATH=/usr/bin:/bin";
static char env_lang[] = "LANG=C.UTF-8";
static char *const three_variables[] = {env_a, env_path, env_lang, NULL};

static pid_t library_launch_with(const char *directory, char *const *environment) {
    tavin_launch_options options = {
        sizeof options, TAVIN_LAUNCH_PIPED | TAVIN_LAUNCH_REPORT, true_argv, directory, environment, 0};
    jlong_t pid = -1;
    jlong_t pidfd = -1;
    jlong_t fd = -1;
    if (tavin_launch_fn(NULL, &options, &pid, &pidfd, &fd) != 0) {
        return -1;
    }
    pending_fd = (int)fd;
    pending_pidfd = (int)pidfd;
    return (pid_t)pid;
}

static pid_t library_launch(void) { return library_launch_with(NULL, NULL); }
static pid_t library_launch_dir_env(void) { return library_launch_with(dir_root, three_variables); }

static pid_t (*const launches[])(void) = {bare_vfork,    spawn,          library_exec,
                                          library_popen, library_launch, library_launch_dir_env};
static const char *const names[] = {"C vfork + execv",
                                    "C posix_spawn",
                                    "tavin_exec, called from C",
                                    "tavin_popen, called from C",
                                    "tavin_launch, called from C",
                                    "tavin_launch, directory + env"};
static const char *const keys[] = {"c_vfork_us",       "c_posix_spawn_us",  "c_tavin_exec_us",
                                   "c_tavin_popen_us", "c_tavin_launch_us", "c_tavin_launch_dir_env_us"};
enum { all_kinds = 6, passes = 10 };
static int kinds = 2;

static long long now_ns(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

/* Nanoseconds until the launch returned; the child is then waited for, untimed. */
static long long time_one(pid_t (*launch)(void)) {
    const long long t0 = now_ns();
    const pid_t pid = launch();
    const long long t1 = now_ns();
    if (pid < 0) {
        perror("launch");
        exit(1);
    }
    if (pending_fd >= 0) {
        close(pending_fd);
        pending_fd = -1;
    }
    if (pending_pidfd >= 0) {
        close(pending_pidfd);
        pending_pidfd = -1;
    }
    waitpid(pid, NULL, 0);
    return t1 - t0;
}

static int by_value(const void *a, const void *b) {
    const long long x = *(const long long *)a;
    const long long y = *(const long long *)b;
    return (x > y) - (x < y);
}

/* Opens /dev/null until descriptors 0 up to wanted - 1 are taken; returns how many are open. */
static int hold_descriptors(int wanted) {
    int open_now = 0;
    for (int fd = 0; fd < wanted; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || open("/dev/null", O_RDONLY) >= 0) {
            ++open_now;
        }
    }
    return open_now;
}

int main(int argc, char **argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: %s launches descriptors [libtavin.so]\n", argv[0]);
        return 2;
    }
    if (argc > 3) {
        void *library = dlopen(argv[3], RTLD_NOW | RTLD_LOCAL);
        if (library == NULL) {
            fprintf(stderr, "%s\n", dlerror());
            return 1;
        }
        *(void **)&tavin_exec_fn = dlsym(library, "tavin_exec");
        *(void **)&tavin_popen_fn = dlsym(library, "tavin_popen");
        if (tavin_exec_fn == NULL || tavin_popen_fn == NULL) {
            fprintf(stderr, "%s: no tavin_exec or tavin_popen\n", argv[3]);
            return 1;
        }
        /* An earlier build of the library has no tavin_launch. */
        *(void **)&tavin_launch_fn = dlsym(library, "tavin_launch");
        kinds = tavin_launch_fn != NULL ? all_kinds : all_kinds - 2;
    }
    int block = atoi(argv[1]) / passes;
    if (block < 1) {
        block = 1;
    }
    const int open_now = hold_descriptors(atoi(argv[2]));
    const int n = block * passes;
    long long *samples[all_kinds];
    for (int k = 0; k < kinds; ++k) {
        samples[k] = malloc(sizeof(long long) * (size_t)n);
        if (samples[k] == NULL) {
            return 1;
        }
        for (int i = 0; i < block; ++i) {
            time_one(launches[k]); /* warm-up */
        }
    }
    for (int pass = 0; pass < passes; ++pass) {
        for (int j = 0; j < kinds; ++j) {
            const int k = (j + pass) % kinds;
            for (int i = 0; i < block; ++i) {
                samples[k][pass * block + i] = time_one(launches[k]);
            }
        }
    }
    /* The median of each pass as well, in the order of the passes: how far the machine
     * drifted over the run, which the plot of the run shows as each median's spread. */
    double rounds[all_kinds][passes];
    for (int k = 0; k < kinds; ++k) {
        for (int pass = 0; pass < passes; ++pass) {
            qsort(samples[k] + pass * block, (size_t)block, sizeof(long long), by_value);
            rounds[k][pass] = (double)samples[k][pass * block + block / 2] / 1000.0;
        }
    }
    double median[all_kinds];
    printf("C program with %d open descriptors:\n", open_now);
    for (int k = 0; k < kinds; ++k) {
        qsort(samples[k], (size_t)n, sizeof(long long), by_value);
        median[k] = (double)samples[k][n / 2] / 1000.0;
        printf("  %-32s median %9.1f us  (%d launches)\n", names[k], median[k], n);
        free(samples[k]);
    }
    printf("RESULT fds=%d", open_now);
    for (int k = 0; k < kinds; ++k) {
        printf(" %s=%.1f", keys[k], median[k]);
    }
    printf("\nROUNDS fds=%d", open_now);
    for (int k = 0; k < kinds; ++k) {
        printf(" %s=", keys[k]);
        for (int pass = 0; pass < passes; ++pass) {
            printf("%s%.1f", pass == 0 ? "" : ",", rounds[k][pass]);
        }
    }
    printf("\n");
    return 0;
}
