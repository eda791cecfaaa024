/* SPDX-License-Identifier: Apache-2.0 */
/* Darwin's strerror_r is the XSI one: an int, and the text always in the buffer. */
#ifndef TAVIN_DARWIN_STRING_H
#define TAVIN_DARWIN_STRING_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

void *memcpy(void *dst, const void *src, size_t n);
void *memset(void *dst, int c, size_t n);
int memcmp(const void *a, const void *b, size_t n);
void *memchr(const void *s, int c, size_t n);
size_t strlen(const char *s);
int strerror_r(int errnum, char *buf, size_t size);

#ifdef __cplusplus
}
#endif

#endif
