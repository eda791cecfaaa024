// SPDX-License-Identifier: Apache-2.0
/*
 * What tavin_util.cpp gives the library's other units beside tavin.h's
 * functions. Internal: nothing here is exported.
 */
#ifndef TAVIN_UTIL_HPP
#define TAVIN_UTIL_HPP

#include "tavin.h"

/* Descriptors and ids cross from Java as jlong; the low 32 bits count. */
int _tavin_narrow(jlong value);

#endif /* TAVIN_UTIL_HPP */
