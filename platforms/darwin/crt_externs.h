/* SPDX-License-Identifier: Apache-2.0 */
/* A dynamic library cannot name environ on Darwin: the C library hands out its address. */
#ifndef TAVIN_DARWIN_CRT_EXTERNS_H
#define TAVIN_DARWIN_CRT_EXTERNS_H

#ifdef __cplusplus
extern "C" {
#endif

char ***_NSGetEnviron(void);

#ifdef __cplusplus
}
#endif

#endif
