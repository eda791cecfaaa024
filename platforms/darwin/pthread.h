/* SPDX-License-Identifier: Apache-2.0 */
/* Darwin's mutex: a signature word and 56 opaque bytes; the initializer sets the signature alone. */
#ifndef TAVIN_DARWIN_PTHREAD_H
#define TAVIN_DARWIN_PTHREAD_H

#include <signal.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _opaque_pthread_mutex_t {
    long __sig;
    /* With the 8-byte long of 64-bit Darwin, 8 + 56 gives the 64 bytes stated below; the C library
       works on this storage in place, so the size must match its own. */
    char __opaque[56];
} pthread_mutex_t;
TAVIN_DARWIN_SIZE(pthread_mutex_t, 64);
#define PTHREAD_MUTEX_INITIALIZER                                                                                      \
    {                                                                                                                  \
        0x32AAABA7, { 0 }                                                                                              \
    }

/* These three report failure by returning the error number, so a caller tests the result against 0
   rather than reading errno. */
int pthread_mutex_lock(pthread_mutex_t *mutex);
int pthread_mutex_unlock(pthread_mutex_t *mutex);
int pthread_sigmask(int how, const sigset_t *set, sigset_t *old);

#ifdef __cplusplus
}
#endif

#endif
