// SPDX-License-Identifier: Apache-2.0
/*
 * The Linux kernel's own struct sigaction, the one the rt_sigaction system
 * call reads and writes, for every architecture the library is built for.
 * The C library's struct sigaction is another thing: a 1024-signal mask, and
 * on some architectures the fields in another order. The kernel's follows
 * the generic layout of include/linux/signal_types.h (handler, flags, the
 * restorer where the architecture has SA_RESTORER, then the mask), with the
 * mask of 64 signals in words of unsigned long as each architecture's
 * asm/signal.h (linux-libc-dev:<arch>) declares its sigset_t.
 *
 * Signal n is bit (n - 1) % bits of word (n - 1) / bits, whatever the byte
 * order: the words are read and written as numbers, never as bytes.
 */
#ifndef TAVIN_KERNEL_HPP
#define TAVIN_KERNEL_HPP

#include <climits>
#include <cstddef>

/* Signals the kernel's mask holds, and the size rt_sigaction wants for it. */
constexpr int tavin_kernel_signals = 64;
constexpr size_t tavin_kernel_mask_words = tavin_kernel_signals / (sizeof(unsigned long) * CHAR_BIT);
constexpr size_t tavin_kernel_mask_size = tavin_kernel_mask_words * sizeof(unsigned long);
static_assert(tavin_kernel_mask_size == 8, "64 signals in 8 bytes on every architecture");

#if !defined(__linux__)
/* Linux only: other systems have no rt_sigaction. */
#elif defined(__x86_64__) || defined(__aarch64__) || (defined(__powerpc64__) && defined(__LITTLE_ENDIAN__)) ||         \
    defined(__s390x__) || (defined(__arm__) && defined(__ARM_EABI__)) || defined(__i386__)

/*
 * Architectures with SA_RESTORER, whose struct has the restorer field:
 * x86_64, i386, 32-bit ARM EABI, s390x (0x04000000 in asm/signal.h),
 * ppc64le (0x04000000U) and aarch64 (asm-generic, defined by arm64). The
 * uapi struct sigaction of s390x puts the mask first on 31-bit s390 and is
 * the old sigaction call's; rt_sigaction takes this order there too.
 */
struct tavin_kernel_sigaction {
    void (*handler)(int);
    unsigned long flags;
    void (*restorer)();
    unsigned long mask[tavin_kernel_mask_words];
};

#if defined(__LP64__)
static_assert(sizeof(tavin_kernel_sigaction) == 32, "handler, flags, restorer and one 64-bit mask word");
static_assert(offsetof(tavin_kernel_sigaction, mask) == 24, "the mask right after the restorer");
#else
/*
 * i386 and 32-bit ARM: their sigset_t is unsigned long sig[2], two 32-bit
 * words. A uint64_t there would be aligned to 8 on ARM and leave a hole
 * before the mask.
 */
static_assert(tavin_kernel_mask_words == 2, "two 32-bit mask words");
static_assert(sizeof(tavin_kernel_sigaction) == 20, "handler, flags, restorer and two 32-bit mask words");
static_assert(offsetof(tavin_kernel_sigaction, mask) == 12, "the mask right after the restorer");
#endif

#elif defined(__riscv) && __riscv_xlen == 64

/*
 * riscv64: asm-generic/signal.h without SA_RESTORER (a handler returns
 * through the vDSO), so the struct has no restorer field.
 */
struct tavin_kernel_sigaction {
    void (*handler)(int);
    unsigned long flags;
    unsigned long mask[tavin_kernel_mask_words];
};
static_assert(sizeof(tavin_kernel_sigaction) == 24, "handler, flags and one 64-bit mask word");
static_assert(offsetof(tavin_kernel_sigaction, mask) == 16, "the mask right after the flags");

#else
#error "lay out the kernel's struct sigaction for this architecture"
#endif

#if defined(__linux__)

/* Whether signal sig (1 to 64) is in the kernel mask. */
constexpr bool tavin_kernel_mask_has(const unsigned long (&mask)[tavin_kernel_mask_words], int sig) {
    const auto bit = static_cast<unsigned>(sig - 1);
    const size_t bits = sizeof(unsigned long) * CHAR_BIT;
    return ((mask[bit / bits] >> (bit % bits)) & 1UL) != 0;
}

/* Adds signal sig (1 to 64) to the kernel mask. */
constexpr void tavin_kernel_mask_add(unsigned long (&mask)[tavin_kernel_mask_words], int sig) {
    const auto bit = static_cast<unsigned>(sig - 1);
    const size_t bits = sizeof(unsigned long) * CHAR_BIT;
    mask[bit / bits] |= 1UL << (bit % bits);
}

#endif

#endif
