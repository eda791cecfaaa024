// SPDX-License-Identifier: Apache-2.0
/*
 * Test-only probe, preloaded into a scenario process: every execv first
 * appends one line to the file named by TAVIN_EXEC_PROBE (read when the
 * probe is loaded), telling the signal state the calling process is about to
 * hand to the new program:
 *
 *     caught=<signals> ignored=<signals> blocked=<signals>
 *
 * each a comma-separated list of signal numbers. execv runs in a child that
 * shares its parent's memory, so this writes with plain system calls into
 * its own stack and touches no global but the path read at load time.
 * Signals that the C library keeps for itself (its sigaction refuses them)
 * are not listed.
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

extern char **environ;

static char probe_path[4096];

__attribute__((constructor)) static void read_probe_path(void) {
    const char *path = getenv("TAVIN_EXEC_PROBE");
    if (path != NULL && strlen(path) < sizeof probe_path) {
        strcpy(probe_path, path);
    }
}

struct line {
    char text[2048];
    size_t len;
};

static void put(struct line *l, const char *s) {
    while (*s != '\0' && l->len < sizeof l->text) {
        l->text[l->len++] = *s++;
    }
}

static void put_number(struct line *l, int n) {
    char digits[12];
    int i = 0;
    do {
        digits[i++] = (char)('0' + n % 10);
        n /= 10;
    } while (n != 0);
    while (i > 0 && l->len < sizeof l->text) {
        l->text[l->len++] = digits[--i];
    }
}

enum kind { caught, ignored, blocked };

static void put_signals(struct line *l, const char *label, enum kind k, const sigset_t *mask) {
    put(l, label);
    int first = 1;
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction action;
        if (sigaction(sig, NULL, &action) != 0) {
            continue;
        }
        int member = 0;
        switch (k) {
        case caught: member = action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN; break;
        case ignored: member = action.sa_handler == SIG_IGN; break;
        case blocked: member = sigismember(mask, sig) == 1; break;
        }
        if (member) {
            if (!first) {
                put(l, ",");
            }
            put_number(l, sig);
            first = 0;
        }
    }
}

int execv(const char *path, char *const argv[]) {
    if (probe_path[0] != '\0') {
        sigset_t mask;
        sigprocmask(SIG_SETMASK, NULL, &mask);
        struct line l = {.len = 0};
        put_signals(&l, "caught=", caught, &mask);
        put_signals(&l, " ignored=", ignored, &mask);
        put_signals(&l, " blocked=", blocked, &mask);
        put(&l, "\n");
        const int fd = open(probe_path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd >= 0) {
            if (write(fd, l.text, l.len) < 0) {
                /* the test finds the line missing */
            }
            close(fd);
        }
    }
    return execve(path, argv, environ);
}
