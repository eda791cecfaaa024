/* SPDX-License-Identifier: Apache-2.0 */
/*
 * A libtavin.so that another user might plant where a careless loader would
 * look: loading it runs its constructor, which says so on standard error and
 * creates the file named by TAVIN_PLANTED_MARKER. The loading tests check
 * that neither happens, and, where they load it on purpose, that both do.
 */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

__attribute__((constructor)) static void planted_runs(void) {
    fputs("planted libtavin ran\n", stderr);
    const char *marker = getenv("TAVIN_PLANTED_MARKER");
    if (marker != NULL) {
        int fd = open(marker, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0) close(fd);
    }
}
