/* SPDX-License-Identifier: Apache-2.0 */
/*
 * Uses tavin.h as a consumer's C or C++ code would, compiled by
 * check_abi.sh under each language standard it claims. fail_here returns
 * nothing after the call: without the noreturn attribute on
 * tavin_assert_fail, -Wreturn-type (an error under -Werror) rejects it.
 */
#include "tavin.h"

int fail_here(void);

int fail_here(void) { tavin_assert_fail("consumer", "header_use", 1); }

int start_true(JNIEnv *env);

int start_true(JNIEnv *env) {
    jlong pid = 0;
    char path[] = "/bin/true";
    char *args[2];
    args[0] = path;
    args[1] = 0;
    tavin_info("starting %s", path);
    return tavin_exec(env, args, &pid);
}
