// SPDX-License-Identifier: Apache-2.0
/*
 * Text helpers (C++) shared by the library's sources and its fuzz targets. They are
 * inline and internal: nothing here is exported, and nothing here allocates,
 * locks or touches errno, so the launch-message formatter may run in a child
 * that shares its parent's memory.
 */
#ifndef TAVIN_TEXT_HPP
#define TAVIN_TEXT_HPP

#include <stddef.h>

/* A byte of the form 10xxxxxx, which continues a multi-byte sequence. */
static inline bool _tavin_is_continuation(unsigned char b) { return (b & 0xC0U) == 0x80U; }

/*
 * Makes the NUL-terminated text valid modified UTF-8, the only form that
 * NewStringUTF defines, in place: every byte that does not belong to a valid
 * sequence becomes '?', so the length never changes. Valid sequences are
 * the one-byte ASCII forms, C0 80 for an embedded NUL, two-byte forms from
 * C2 on, and three-byte forms that are not overlong (surrogates included:
 * that is how modified UTF-8 spells a character outside the BMP). Four-byte
 * standard UTF-8 is not modified UTF-8, so its bytes become '?' as well.
 */
static inline void _tavin_make_modified_utf8(char *text) {
    unsigned char *p = reinterpret_cast<unsigned char *>(text);
    while (*p != 0) {
        const unsigned char b = *p;
        size_t n = 0; /* length of the valid sequence starting at p, or 0 */
        if (b < 0x80U) {
            n = 1;
        } else if (b == 0xC0U) {
            n = p[1] == 0x80U ? 2 : 0;
        } else if (b >= 0xC2U && b <= 0xDFU) {
            n = _tavin_is_continuation(p[1]) ? 2 : 0;
        } else if (b == 0xE0U) {
            n = (p[1] >= 0xA0U && p[1] <= 0xBFU && _tavin_is_continuation(p[2])) ? 3 : 0;
        } else if (b >= 0xE1U && b <= 0xEFU) {
            n = (_tavin_is_continuation(p[1]) && _tavin_is_continuation(p[2])) ? 3 : 0;
        }
        if (n == 0) {
            *p = '?';
            n = 1;
        }
        p += n;
    }
}

/*
 * Encodes n UTF-16 units as UTF-8 into out, which has room for three bytes
 * a unit, exactly as Java's String.getBytes(UTF_8) does: a surrogate pair
 * becomes one four-byte sequence, a surrogate without its partner '?', and
 * U+0000 the byte 0. Returns the number of bytes written; adds no NUL.
 */
static inline size_t _tavin_utf16_to_utf8(const unsigned short *in, size_t n, char *out) {
    unsigned char *p = reinterpret_cast<unsigned char *>(out);
    for (size_t i = 0; i < n; ++i) {
        const unsigned int c = in[i];
        if (c < 0x80U) {
            *p++ = static_cast<unsigned char>(c);
        } else if (c < 0x800U) {
            *p++ = static_cast<unsigned char>(0xC0U | (c >> 6));
            *p++ = static_cast<unsigned char>(0x80U | (c & 0x3FU));
        } else if (c < 0xD800U || c > 0xDFFFU) {
            *p++ = static_cast<unsigned char>(0xE0U | (c >> 12));
            *p++ = static_cast<unsigned char>(0x80U | ((c >> 6) & 0x3FU));
            *p++ = static_cast<unsigned char>(0x80U | (c & 0x3FU));
        } else if (c <= 0xDBFFU && i + 1 < n && in[i + 1] >= 0xDC00U && in[i + 1] <= 0xDFFFU) {
            const unsigned int code = 0x10000U + ((c - 0xD800U) << 10) + (in[i + 1] - 0xDC00U);
            ++i;
            *p++ = static_cast<unsigned char>(0xF0U | (code >> 18));
            *p++ = static_cast<unsigned char>(0x80U | ((code >> 12) & 0x3FU));
            *p++ = static_cast<unsigned char>(0x80U | ((code >> 6) & 0x3FU));
            *p++ = static_cast<unsigned char>(0x80U | (code & 0x3FU));
        } else {
            *p++ = '?';
        }
    }
    return static_cast<size_t>(p - reinterpret_cast<unsigned char *>(out));
}

/*
 * Formats "Failed to launch '<path>' (errno <err>)\n" into buf, exactly as
 * snprintf(buf, cap, ...) would: at most cap - 1 bytes of it followed by a
 * NUL (nothing at all when cap is 0). Returns the length the whole message
 * has, which may exceed what fitted. Async-signal-safe.
 */
static inline size_t _tavin_launch_message(char *buf, size_t cap, const char *path, int err) {
    size_t len = 0;
    const auto put = [&](char c) {
        if (len + 1 < cap) {
            buf[len] = c;
        }
        ++len;
    };
    const auto puts = [&](const char *s) {
        while (*s != 0) {
            put(*s++);
        }
    };

    puts("Failed to launch '");
    puts(path);
    puts("' (errno ");
    /* Digits of err, negative values included, without overflow on INT_MIN. */
    unsigned int magnitude = err < 0 ? 0U - static_cast<unsigned int>(err) : static_cast<unsigned int>(err);
    char digits[16];
    size_t ndigits = 0;
    do {
        digits[ndigits++] = static_cast<char>('0' + magnitude % 10U);
        magnitude /= 10U;
    } while (magnitude != 0U);
    if (err < 0) {
        put('-');
    }
    while (ndigits > 0) {
        put(digits[--ndigits]);
    }
    puts(")\n");
    if (cap > 0) {
        buf[len < cap ? len : cap - 1] = '\0';
    }
    return len;
}

#endif /* TAVIN_TEXT_HPP */
