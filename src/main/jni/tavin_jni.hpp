// SPDX-License-Identifier: Apache-2.0
/*
 * What the two units of JNI entries share (tavin_jni.cpp, the specified
 * entries; tavin_jni_shell.cpp, the project's own). Internal: nothing here
 * is exported.
 */
#ifndef TAVIN_JNI_HPP
#define TAVIN_JNI_HPP

#include "tavin.h"

/* Java's own exception for a call that breaks a documented precondition. */
void _tavin_throw_new(JNIEnv *env, const char *clazz, const char *message);

/*
 * Writes bytes[offset, offset + len) to jfd as writeBytes specifies, its
 * writes retried after EINTR when retry is true; a slice outside the array
 * is refused with ArrayIndexOutOfBoundsException, a null array with
 * NullPointerException.
 */
void _tavin_write_slice(JNIEnv *env, jlong jfd, jbyteArray bytes, jint offset, jint len, bool retry);

#endif /* TAVIN_JNI_HPP */
