// SPDX-License-Identifier: Apache-2.0
/*
 * Pseudo-terminals for the programs the launch starts on one: the pair
 * opened, the size set, and what the program writes read from the master
 * end. Each platform's unit opens the two ends its own way
 * (_tavin_open_master, _tavin_open_slave); the rest is POSIX.
 *
 * The end of a program's output is the kernel's to tell: once the last
 * slave has been closed, a read of the master gives what is still buffered
 * and then fails with EIO, which here is the end of file and not an error.
 * On Linux the caller closes its own slave right after the launch, and
 * nothing the program wrote before it ended is lost to a reader that comes
 * later. macOS flushes the buffer at that close instead: there the caller
 * keeps a slave until the program has ended, takes what the master holds
 * without waiting, and only then lets the slave go (tavin_read_terminal).
 */
#include <errno.h>
#include <limits.h>
#include <stdlib.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "tavin.h"
#include "tavin_launch.hpp"

namespace {

constexpr jint largest_side = 65535;

bool size_accepted(jint columns, jint rows) {
    return columns > 0 && rows > 0 && columns <= largest_side && rows <= largest_side;
}

int set_size(int fd, jint columns, jint rows) {
    winsize size{};
    size.ws_col = static_cast<unsigned short>(columns);
    size.ws_row = static_cast<unsigned short>(rows);
    int rc = 0;
    while ((rc = ioctl(fd, TIOCSWINSZ, &size)) < 0 && errno == EINTR) {
    }
    return rc;
}

/* The two ends, granted and unlocked; 0, or -1 with errno set and nothing left open. */
int open_pair(jint columns, jint rows, int *master, int *slave) {
    const int m = _tavin_open_master();
    if (m < 0) {
        return -1;
    }
    int s = -1;
    if (grantpt(m) == 0 && unlockpt(m) == 0 && (s = _tavin_open_slave(m)) >= 0 && set_size(m, columns, rows) == 0) {
        *master = m;
        *slave = s;
        return 0;
    }
    const int saved = errno;
    if (s >= 0) {
        close(s);
    }
    close(m);
    errno = saved;
    return -1;
}

/*
 * What the wake says when it is ready: a byte, taken, for -2; end of file or
 * a hang-up for the end of this read.
 */
int take_wake(int wake) {
    char sign = 0;
    ssize_t got = 0;
    while ((got = read(wake, &sign, 1)) < 0 && errno == EINTR) {
    }
    return got == 1 ? -2 : 0;
}

} // namespace

extern "C" int tavin_openpty(JNIEnv *env, jint columns, jint rows, jlong *ret_master, jlong *ret_slave) {
    if (!size_accepted(columns, rows) || ret_master == nullptr || ret_slave == nullptr) {
        tavin_throw(env, EINVAL, nullptr);
        return -1;
    }
    int master = -1;
    int slave = -1;
    if (open_pair(columns, rows, &master, &slave) != 0) {
        tavin_throw(env, errno, nullptr);
        return -1;
    }
    *ret_master = master;
    *ret_slave = slave;
    return 0;
}

extern "C" int tavin_resize(JNIEnv *env, jlong jfd, jint columns, jint rows) {
    if (!size_accepted(columns, rows)) {
        tavin_throw(env, EINVAL, nullptr);
        return -1;
    }
    if (set_size(_tavin_narrow(jfd), columns, rows) != 0) {
        tavin_throw(env, errno, nullptr);
        return -1;
    }
    return 0;
}

extern "C" int tavin_read_terminal(JNIEnv *env, jlong jfd, jlong wake, void *buf, int len, int wait) {
    if (len <= 0) {
        return 0;
    }
    const int fd = _tavin_narrow(jfd);
    const int wake_fd = wake >= 0 ? _tavin_narrow(wake) : -1;
    int ready = -1;
    while ((ready = _tavin_await_readable(fd, wake_fd, wait != 0 ? -1 : 0)) < 0 && errno == EINTR) {
    }
    if (ready < 0) {
        tavin_throw(env, errno, "java/io/IOException");
        return -1;
    }
    /* The wake first: a read that was asked to end ends, data or not. */
    if (ready == 0) {
        return take_wake(wake_fd);
    }
    if (ready == 2) {
        return -2;
    }
    ssize_t got = 0;
    while ((got = read(fd, buf, static_cast<size_t>(len))) < 0 && errno == EINTR) {
    }
    if (got >= 0) {
        return static_cast<int>(got);
    }
    if (errno == EIO) {
        return 0;
    }
    tavin_throw(env, errno, "java/io/IOException");
    return -1;
}

extern "C" int tavin_terminal_keeps_slave(void) { return _tavin_master_drops_output() ? 1 : 0; }
