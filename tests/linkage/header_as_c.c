// SPDX-License-Identifier: Apache-2.0
/* The public header must compile as C too: the shell's other native code may be C. */
#include "tavin.h"

int tavin_header_compiles_as_c(JNIEnv *env) {
    jlong pid = 0;
    char *args[] = {"/bin/true", 0};
    return tavin_exec(env, args, &pid);
}
