/*
 * The floor under the library's launch latency: a C program that starts
 * /bin/true with a bare vfork + execv, and with posix_spawn, timing each call
 * until it returns in the parent (the child is waited for untimed), as
 * LaunchBench times ShellManager.exec. Blocks of consecutive launches of one
 * kind, ten passes in rotating order, as there.
 *
 * Prints the median of each and one RESULT line for bench/launch/run.
 *
 * Usage: tavin_spawn_bench [launches]   (of each kind, default 1000, after a tenth of that unrecorded)
 */
#define _GNU_SOURCE
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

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

static pid_t (*const launches[])(void) = {bare_vfork, spawn};
static const char *const names[] = {"C vfork + execv", "C posix_spawn"};
enum { kinds = 2, passes = 10 };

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
    waitpid(pid, NULL, 0);
    return t1 - t0;
}

static int by_value(const void *a, const void *b) {
    const long long x = *(const long long *)a;
    const long long y = *(const long long *)b;
    return (x > y) - (x < y);
}

int main(int argc, char **argv) {
    int block = (argc > 1 ? atoi(argv[1]) : 1000) / passes;
    if (block < 1) {
        block = 1;
    }
    const int n = block * passes;
    long long *samples[kinds];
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
    double median[kinds];
    printf("%d launches of each, after %d warm-up\n", n, block);
    for (int k = 0; k < kinds; ++k) {
        qsort(samples[k], (size_t)n, sizeof(long long), by_value);
        median[k] = (double)samples[k][n / 2] / 1000.0;
        printf("  %-34s median %9.1f us\n", names[k], median[k]);
        free(samples[k]);
    }
    printf("RESULT c_vfork_us=%.1f c_posix_spawn_us=%.1f\n", median[0], median[1]);
    return 0;
}
