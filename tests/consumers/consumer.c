// SPDX-License-Identifier: Apache-2.0
/*
 * A native consumer of an installed libtavin, built once with pkg-config's
 * flags and once through find_package(tavin): it feeds a number to a child
 * through a pipe and takes it back as the child's exit code, runs a child
 * that shares its descriptors, and reads the terminal width. There is no JVM
 * here: every call below succeeds, and the environment is needed only to
 * raise a Java exception on failure.
 */
#include <stdio.h>
#include <string.h>

#include "tavin.h"

int main(void) {
    char *piped[] = {"/bin/sh", "-c", "read n; exit $n", NULL};
    char *shared[] = {"/bin/sh", "-c", "exit 3", NULL};
    const char number[] = "7\n";
    jlong pid = 0;
    jlong fd = -1;

    if (tavin_popen(NULL, piped, &pid, &fd) != 0) {
        fprintf(stderr, "consumer: popen failed\n");
        return 2;
    }
    tavin_write(NULL, fd, number, (int)strlen(number));
    tavin_close(NULL, fd);
    int popen_code = tavin_wait(NULL, pid);

    if (tavin_exec(NULL, shared, &pid) != 0) {
        fprintf(stderr, "consumer: exec failed\n");
        return 2;
    }
    int exec_code = tavin_wait(NULL, pid);

    printf("popen exit %d, exec exit %d, width %d\n", popen_code, exec_code, tavin_width(NULL));
    return popen_code == 7 && exec_code == 3 ? 0 : 1;
}
