/* SPDX-License-Identifier: Apache-2.0 */
/* Darwin's struct tm carries the BSD fields tm_gmtoff and tm_zone after the standard ones. */
#ifndef TAVIN_DARWIN_TIME_H
#define TAVIN_DARWIN_TIME_H

#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

struct tm {
    int tm_sec;
    int tm_min;
    int tm_hour;
    int tm_mday;
    int tm_mon;
    int tm_year;
    int tm_wday;
    int tm_yday;
    int tm_isdst;
    long tm_gmtoff;
    char *tm_zone;
};
TAVIN_DARWIN_SIZE(struct tm, 56);

struct timespec {
    time_t tv_sec;
    long tv_nsec;
};

time_t time(time_t *t);
struct tm *localtime_r(const time_t *t, struct tm *result);
size_t strftime(char *buf, size_t size, const char *format, const struct tm *tm);

#ifdef __cplusplus
}
#endif

#endif
