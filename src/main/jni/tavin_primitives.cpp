// SPDX-License-Identifier: Apache-2.0
/*
 * Waiting for a child, writing to and closing a descriptor, and the
 * terminal's width: plain POSIX calls, the same on every platform. Each
 * failed call raises at once and is not retried, but in the writes of the
 * project's own entries, which retry after EINTR.
 */
#include <cerrno>
#include <cstdio>

#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tavin.h"
#include "tavin_launch.hpp"

int _tavin_exit_code(bool exited, int value) { return exited ? (value & 0xFF) : 256 + value; }

extern "C" int tavin_wait(JNIEnv *env, jlong pid) {
    int status = 0;
    if (waitpid(_tavin_narrow(pid), &status, 0) < 0) {
        tavin_throw(env, errno, nullptr);
        return -1;
    }
    const int code = _tavin_exit_code(WIFEXITED(status), WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status));
    /* As specified: 1 for a child that did not exit. */
    return code < 256 ? code : 1;
}

void _tavin_write(JNIEnv *env, jlong jfd, const void *buf, int len, bool retry) {
    const int fd = _tavin_narrow(jfd);
    const char *bytes = static_cast<const char *>(buf);
    int nbytes = 0;
    while (nbytes < len) {
        const ssize_t rc = write(fd, bytes + nbytes, static_cast<size_t>(len - nbytes));
        if (rc < 0 && retry && errno == EINTR) {
            continue;
        }
        if (rc < 0) {
            tavin_throw(env, errno, "java/io/IOException");
            return;
        }
        nbytes += static_cast<int>(rc);
    }
}

extern "C" void tavin_write(JNIEnv *env, jlong jfd, const void *buf, int len) {
    _tavin_write(env, jfd, buf, len, false);
}

extern "C" void tavin_close(JNIEnv *env, jlong jfd) {
    if (close(_tavin_narrow(jfd)) < 0) {
        tavin_throw(env, errno, "java/io/IOException");
    }
}

extern "C" int tavin_width(JNIEnv * /*env*/) {
    struct winsize ws {};
    if (ioctl(fileno(stdout), TIOCGWINSZ, &ws) == -1) {
        return -1;
    }
    return ws.ws_col;
}
