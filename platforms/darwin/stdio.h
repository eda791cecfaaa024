/* SPDX-License-Identifier: Apache-2.0 */
/*
 * Darwin's stdio, as far as the library and jni.h use it. FILE is opaque;
 * the standard streams are the C library's __stdinp, __stdoutp and __stderrp.
 */
#ifndef TAVIN_DARWIN_STDIO_H
#define TAVIN_DARWIN_STDIO_H

#include <stdarg.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct __sFILE FILE;

extern FILE *__stdinp;
extern FILE *__stdoutp;
extern FILE *__stderrp;
#define stdin __stdinp
#define stdout __stdoutp
#define stderr __stderrp

int fileno(FILE *stream);
int fputc(int c, FILE *stream);
int fprintf(FILE *stream, const char *format, ...) __attribute__((format(printf, 2, 3)));
int vfprintf(FILE *stream, const char *format, va_list ap) __attribute__((format(printf, 2, 0)));
int snprintf(char *buf, size_t size, const char *format, ...) __attribute__((format(printf, 3, 4)));
int vsnprintf(char *buf, size_t size, const char *format, va_list ap) __attribute__((format(printf, 3, 0)));

#ifdef __cplusplus
}
#endif

#endif
