// SPDX-License-Identifier: Apache-2.0
/*
 * The clone3 child's entry on x86_64. The C library has no wrapper for a
 * clone3 whose child runs on a stack of the caller's choosing, and a child
 * that returned from syscall() would run on in the frames its suspended
 * parent resumes later: the system call and the jump to the child's code
 * are one piece of assembly.
 */
#include <sys/syscall.h>

#include "tavin_clone3.hpp"

#if !defined(SYS_clone3)
#define SYS_clone3 435
#endif

bool _tavin_clone3_has_entry() { return true; }

namespace {

/* Where the child of clone3 starts, on its own stack: it has no frame to return to. */
[[noreturn]] void clone3_child(const _tavin_launch_plan *plan) { _tavin_run_child(*plan); }

} // namespace

long _tavin_clone3_call(_tavin_clone3_args *cl, const _tavin_launch_plan *plan) {
    long rc = SYS_clone3;
    /* Registers that the system call keeps and the child's code does not
       touch before it has used them. */
    register const _tavin_launch_plan *const plan_arg asm("r8") = plan;
    // cppcheck-suppress cstyleCast ; a register variable bound to r9, which cppcheck reads as a cast
    register void (*const entry)(const _tavin_launch_plan *) asm("r9") = clone3_child;
    asm volatile("syscall\n\t"
                 "testq %%rax, %%rax\n\t"
                 "jnz 1f\n\t"
                 "movq %[plan], %%rdi\n\t"
                 "xorl %%ebp, %%ebp\n\t"
                 "andq $-16, %%rsp\n\t"
                 "call *%[entry]\n\t"
                 "ud2\n"
                 "1:"
                 : "+a"(rc)
                 : "D"(cl), "S"(sizeof *cl), [plan] "r"(plan_arg), [entry] "r"(entry)
                 : "rcx", "r11", "memory", "cc");
    return rc;
}
