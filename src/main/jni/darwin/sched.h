/* SPDX-License-Identifier: Apache-2.0 */
#ifndef TAVIN_DARWIN_SCHED_H
#define TAVIN_DARWIN_SCHED_H

#ifdef __cplusplus
extern "C" {
#endif

/* Waits for no event, so callers must recheck their condition. */
int sched_yield(void);

#ifdef __cplusplus
}
#endif

#endif
