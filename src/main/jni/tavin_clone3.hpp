// SPDX-License-Identifier: Apache-2.0
/*
 * The clone3 child's entry, which the Linux launch calls and each
 * architecture writes in its own unit (tavin_clone3_<arch>.cpp), or does
 * without (tavin_clone3_none.cpp). Internal: nothing here is exported.
 */
#ifndef TAVIN_CLONE3_HPP
#define TAVIN_CLONE3_HPP

#include <cstdint>

#include "tavin_launch.hpp"

/* The first version of the kernel's struct clone_args, which every kernel with clone3 takes. */
struct _tavin_clone3_args {
    uint64_t flags;
    uint64_t pidfd;
    uint64_t child_tid;
    uint64_t parent_tid;
    uint64_t exit_signal;
    uint64_t stack;
    uint64_t stack_size;
    uint64_t tls;
};
static_assert(sizeof(_tavin_clone3_args) == 64, "the first version of struct clone_args");

/* Whether this architecture has an entry: without one, the launch takes vfork. */
bool _tavin_clone3_has_entry();

/*
 * clone3 with the child started at _tavin_run_child(*plan) on the stack the
 * arguments name: the child never runs a line of the caller's frame, which
 * the parent then resumes. Returns the child's id or the negated error.
 */
long _tavin_clone3_call(_tavin_clone3_args *cl, const _tavin_launch_plan *plan);

#endif /* TAVIN_CLONE3_HPP */
