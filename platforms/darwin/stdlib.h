/* SPDX-License-Identifier: Apache-2.0 */
#ifndef TAVIN_DARWIN_STDLIB_H
#define TAVIN_DARWIN_STDLIB_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

void *malloc(size_t size);
void free(void *ptr);
__attribute__((noreturn)) void abort(void);

#ifdef __cplusplus
}
#endif

#endif
