// SPDX-License-Identifier: Apache-2.0
/*
 * Holds the library's picture of the kernel's struct sigaction to the kernel
 * of the architecture it runs on: a handler installed through the C
 * library's sigaction must read back through the raw rt_sigaction call with
 * the same handler, flags and mask, and one installed through the raw call
 * must read back through sigaction. A field at the wrong offset, a mask word
 * of the wrong width or in the wrong order shows as a mismatch in the row
 * that sets a signal in it. Prints one line per row; exits 1 on a mismatch.
 */
#include <signal.h>
#include <stdio.h>

#include <sys/syscall.h>
#include <unistd.h>

#include "tavin_kernel.hpp"

namespace {

void handler_a(int) {}
void handler_b(int) {}

/* One row: the signal whose action is set, its flags and up to four signals in its mask. */
struct row {
    const char *name;
    int sig;
    int flags;
    int masked[4];
};

/* Signals 32 to 34 are the C library's own (glibc keeps 32 and 33, musl 34 too), and the kernel never
   masks SIGKILL or SIGSTOP. */
constexpr row rows[] = {
    {"SIGUSR1, restart, SIGUSR2 masked", SIGUSR1, SA_RESTART, {SIGUSR2, 0, 0, 0}},
    {"SIGUSR2, siginfo, SIGTERM and 40 masked", SIGUSR2, SA_SIGINFO | SA_RESTART, {SIGTERM, 40, 0, 0}},
    {"SIGTERM, nodefer, the last signals masked", SIGTERM, SA_NODEFER, {SIGHUP, 63, 64, 0}},
    {"signal 40, onstack, both mask words", 40, SA_ONSTACK, {SIGINT, 31, 35, 64}},
    {"signal 64, no flags, nothing masked", 64, 0, {0, 0, 0, 0}},
    {"SIGCHLD, nocldstop, the first signals masked", SIGCHLD, SA_NOCLDSTOP, {SIGHUP, SIGINT, SIGQUIT, SIGILL}},
};

/*
 * qemu-riscv64 (7.2) reads more than the kernel's 24 bytes there (seen: a
 * handler set over another read back as null unless zeros follow the
 * struct), so each struct goes through the call at the head of a zeroed
 * buffer: what lies beyond it must not be taken for a field.
 */
struct with_room {
    tavin_kernel_sigaction action;
    unsigned long room[4];
};

long raw_sigaction(int sig, const tavin_kernel_sigaction *action, tavin_kernel_sigaction *old) {
    with_room in{};
    with_room out{};
    if (action != nullptr) {
        in.action = *action;
    }
    const long result = syscall(SYS_rt_sigaction, sig, action != nullptr ? &in : nullptr,
                                old != nullptr ? &out : nullptr, tavin_kernel_mask_size);
    if (old != nullptr) {
        *old = out.action;
    }
    return result;
}

bool masked_in_row(const row &r, int sig) {
    for (const int m : r.masked) {
        if (m == sig) {
            return true;
        }
    }
    return false;
}

/* Whether the mask holds exactly the row's signals; prints what differs. */
bool same_mask(const char *how, const row &r, bool (*has)(const void *, int), const void *mask) {
    bool same = true;
    for (int sig = 1; sig <= tavin_kernel_signals; ++sig) {
        if (sig == SIGKILL || sig == SIGSTOP) {
            continue;
        }
        const bool wanted = masked_in_row(r, sig);
        if (has(mask, sig) != wanted) {
            printf("  %s: signal %d %s the mask\n", how, sig, wanted ? "missing from" : "unexpected in");
            same = false;
        }
    }
    return same;
}

bool kernel_has(const void *mask, int sig) {
    return tavin_kernel_mask_has(*static_cast<const unsigned long(*)[tavin_kernel_mask_words]>(mask), sig);
}

bool libc_has(const void *mask, int sig) { return sigismember(static_cast<const sigset_t *>(mask), sig) == 1; }

bool same_handler(const char *how, void (*got)(int), void (*wanted)(int)) {
    if (got != wanted) {
        printf("  %s: handler %p, not %p\n", how, reinterpret_cast<void *>(got), reinterpret_cast<void *>(wanted));
        return false;
    }
    return true;
}

/* Through the C library in, through the raw call out. */
bool libc_to_kernel(const row &r) {
    struct sigaction in {};
    in.sa_handler = handler_a;
    in.sa_flags = r.flags;
    sigemptyset(&in.sa_mask);
    for (const int m : r.masked) {
        if (m != 0) {
            sigaddset(&in.sa_mask, m);
        }
    }
    if (sigaction(r.sig, &in, nullptr) != 0) {
        perror("  sigaction");
        return false;
    }
    tavin_kernel_sigaction out{};
    if (raw_sigaction(r.sig, nullptr, &out) != 0) {
        perror("  rt_sigaction");
        return false;
    }
    bool same = same_handler("raw read", out.handler, handler_a);
    const auto wanted_flags = static_cast<unsigned long>(r.flags);
    if ((out.flags & wanted_flags) != wanted_flags) {
        printf("  raw read: flags %#lx lack %#lx\n", out.flags, wanted_flags);
        same = false;
    }
    return same_mask("raw read", r, kernel_has, out.mask) && same;
}

/* Through the raw call in, through the C library out. */
bool kernel_to_libc(const row &r) {
    tavin_kernel_sigaction in{};
    in.handler = handler_b;
    in.flags = static_cast<unsigned long>(r.flags);
    for (const int m : r.masked) {
        if (m != 0) {
            tavin_kernel_mask_add(in.mask, m);
        }
    }
    tavin_kernel_sigaction old{};
    if (raw_sigaction(r.sig, &in, &old) != 0) {
        perror("  rt_sigaction");
        return false;
    }
    bool same = same_handler("raw old action", old.handler, handler_a);
    struct sigaction out {};
    if (sigaction(r.sig, nullptr, &out) != 0) {
        perror("  sigaction");
        return false;
    }
    same = same_handler("libc read", out.sa_handler, handler_b) && same;
    if ((out.sa_flags & r.flags) != r.flags) {
        printf("  libc read: flags %#x lack %#x\n", static_cast<unsigned>(out.sa_flags),
               static_cast<unsigned>(r.flags));
        same = false;
    }
    return same_mask("libc read", r, libc_has, &out.sa_mask) && same;
}

} // namespace

int main() {
    printf("kernel struct sigaction: %zu bytes, mask of %zu word(s) of %zu bytes\n", sizeof(tavin_kernel_sigaction),
           tavin_kernel_mask_words, sizeof(unsigned long));
    int failed = 0;
    for (const row &r : rows) {
        const bool ok = libc_to_kernel(r) && kernel_to_libc(r);
        signal(r.sig, SIG_DFL);
        printf("%s: %s\n", r.name, ok ? "same both ways" : "MISMATCH");
        failed += ok ? 0 : 1;
    }
    return failed == 0 ? 0 : 1;
}
