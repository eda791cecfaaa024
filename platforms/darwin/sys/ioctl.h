/* SPDX-License-Identifier: Apache-2.0 */
/*
 * The terminal-size requests. BSD encodes a request's direction, argument
 * size and group in its number: TIOCGWINSZ is _IOR('t', 104, struct
 * winsize), out (0x40000000) | 8 << 16 | 't' << 8 | 104. The terminal
 * requests too.
 */
#ifndef TAVIN_DARWIN_SYS_IOCTL_H
#define TAVIN_DARWIN_SYS_IOCTL_H

#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

struct winsize {
    unsigned short ws_row;
    unsigned short ws_col;
    unsigned short ws_xpixel;
    unsigned short ws_ypixel;
};
TAVIN_DARWIN_SIZE(struct winsize, 8);

#define TAVIN_DARWIN_IOC(direction, group, number, size)                                                               \
    ((unsigned long)(direction) | ((unsigned long)(size)&0x1fff) << 16 | (unsigned long)(group) << 8 | (number))
#define TIOCGWINSZ TAVIN_DARWIN_IOC(0x40000000, 't', 104, sizeof(struct winsize))
#define TIOCSWINSZ TAVIN_DARWIN_IOC(0x80000000, 't', 103, sizeof(struct winsize))
/* _IO('t', 97): no argument is read (void, 0x20000000). */
#define TIOCSCTTY TAVIN_DARWIN_IOC(0x20000000, 't', 97, 0)

int ioctl(int fd, unsigned long request, ...);

#ifdef __cplusplus
}
#endif

#endif
