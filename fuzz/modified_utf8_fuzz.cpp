// SPDX-License-Identifier: Apache-2.0
// libFuzzer target: the routine that makes text fit for NewStringUTF.
//
// Properties, each checked against a decoder written here from the rules of
// modified UTF-8 rather than from the routine's byte ranges:
//  - the output is exactly the input with every byte that starts no valid
//    sequence (scanning from the left) replaced by '?';
//  - so the length never changes, the output is valid modified UTF-8, and
//    valid input passes unchanged;
//  - nothing outside the text and its terminator is read or written (the
//    text ends its heap block, so AddressSanitizer sees any overrun).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tavin_text.hpp"

namespace {

// Length of the modified UTF-8 sequence that starts at p, or 0 when none
// does (the terminator included). Decodes the code unit and checks that the
// shortest form was used, with C0 80 as the one allowed form of U+0000.
size_t sequence_at(const unsigned char *p) {
    const unsigned lead = p[0];
    if (lead == 0) return 0;
    if (lead < 0x80) return 1;
    size_t n = 0;
    uint32_t value = 0;
    if ((lead >> 5) == 0x6) {
        n = 2;
        value = lead & 0x1FU;
    } else if ((lead >> 4) == 0xE) {
        n = 3;
        value = lead & 0x0FU;
    } else {
        return 0; // a continuation byte, or a lead of four or more bytes
    }
    for (size_t k = 1; k < n; ++k) {
        if ((p[k] >> 6) != 0x2) return 0; // also stops at the terminator
        value = (value << 6) | (p[k] & 0x3FU);
    }
    const bool shortest = n == 2 ? (value >= 0x80 || value == 0) : value >= 0x800;
    return shortest ? n : 0;
}

bool is_modified_utf8(const unsigned char *text) {
    for (size_t i = 0; text[i] != 0;) {
        const size_t n = sequence_at(text + i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

[[noreturn]] void broken(const char *property, const unsigned char *in, const unsigned char *out, size_t len) {
    fprintf(stderr, "property broken: %s\n in :", property);
    for (size_t i = 0; i < len; ++i)
        fprintf(stderr, " %02X", in[i]);
    fprintf(stderr, "\n out:");
    for (size_t i = 0; i <= len; ++i)
        fprintf(stderr, " %02X", out[i]);
    fprintf(stderr, "\n");
    abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The routine takes a NUL-terminated text: the input up to its first NUL.
    const size_t len = strnlen(reinterpret_cast<const char *>(data), size);
    auto *text = static_cast<unsigned char *>(malloc(len + 1));
    auto *expected = static_cast<unsigned char *>(malloc(len + 1));
    memcpy(text, data, len);
    text[len] = 0;

    for (size_t i = 0; i < len;) {
        const size_t n = sequence_at(text + i);
        if (n == 0) {
            expected[i++] = '?';
        } else {
            memcpy(expected + i, text + i, n);
            i += n;
        }
    }
    expected[len] = 0;
    const bool valid = is_modified_utf8(text);

    _tavin_make_modified_utf8(reinterpret_cast<char *>(text));

    if (memcmp(text, expected, len + 1) != 0) broken("each stray byte, and only those, becomes '?'", data, text, len);
    if (strlen(reinterpret_cast<char *>(text)) != len) broken("the length is kept", data, text, len);
    if (!is_modified_utf8(text)) broken("the output is valid modified UTF-8", data, text, len);
    if (valid && memcmp(text, data, len) != 0) broken("valid input passes unchanged", data, text, len);

    free(expected);
    free(text);
    return 0;
}
