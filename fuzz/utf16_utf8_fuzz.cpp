// SPDX-License-Identifier: Apache-2.0
// libFuzzer target: the encoder that turns a Java string's UTF-16 units into
// the bytes a started program receives.
//
// Properties, each checked against a decoder written here from the rules of
// UTF-8 and UTF-16 rather than from the encoder's branches:
//  - the output is valid UTF-8: shortest forms, no encoded surrogate, no
//    code point above U+10FFFF;
//  - decoded, it gives the input's code points in order, a surrogate pair
//    as the one code point it stands for and a surrogate without its
//    partner as '?', as String.getBytes(UTF_8) replaces it;
//  - it takes at most three bytes a unit, the room the caller allocates, and
//    nothing outside that room is written (AddressSanitizer sees an overrun).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tavin_text.hpp"

namespace {

// The code points the units stand for, with '?' for a lone surrogate.
std::vector<uint32_t> code_points(const unsigned short *units, size_t n) {
    std::vector<uint32_t> points;
    for (size_t i = 0; i < n; ++i) {
        const uint32_t u = units[i];
        const bool high = u >= 0xD800 && u < 0xDC00;
        const bool low = u >= 0xDC00 && u < 0xE000;
        if (high && i + 1 < n && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) {
            points.push_back(0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else {
            points.push_back(high || low ? '?' : u);
        }
    }
    return points;
}

// Decodes strict UTF-8; false at the first byte that breaks its rules.
bool decode(const unsigned char *p, size_t len, std::vector<uint32_t> &points) {
    for (size_t i = 0; i < len;) {
        const unsigned lead = p[i];
        size_t n = 0;
        uint32_t value = 0;
        uint32_t least = 0;
        if (lead < 0x80) {
            n = 1;
            value = lead;
        } else if ((lead >> 5) == 0x6) {
            n = 2;
            value = lead & 0x1F;
            least = 0x80;
        } else if ((lead >> 4) == 0xE) {
            n = 3;
            value = lead & 0x0F;
            least = 0x800;
        } else if ((lead >> 3) == 0x1E) {
            n = 4;
            value = lead & 0x07;
            least = 0x10000;
        } else {
            return false;
        }
        if (i + n > len) return false;
        for (size_t k = 1; k < n; ++k) {
            if ((p[i + k] >> 6) != 0x2) return false;
            value = (value << 6) | (p[i + k] & 0x3F);
        }
        if (value < least || value > 0x10FFFF || (value >= 0xD800 && value < 0xE000)) return false;
        points.push_back(value);
        i += n;
    }
    return true;
}

[[noreturn]] void broken(const char *property, const unsigned short *in, size_t n, const unsigned char *out,
                         size_t len) {
    fprintf(stderr, "property broken: %s\n in :", property);
    for (size_t i = 0; i < n; ++i)
        fprintf(stderr, " %04X", in[i]);
    fprintf(stderr, "\n out:");
    for (size_t i = 0; i < len; ++i)
        fprintf(stderr, " %02X", out[i]);
    fprintf(stderr, "\n");
    abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Two bytes a unit, low byte first; an odd last byte is left out.
    const size_t n = size / 2;
    auto *units = static_cast<unsigned short *>(malloc(n * sizeof(unsigned short) + 1));
    for (size_t i = 0; i < n; ++i)
        units[i] = static_cast<unsigned short>(data[2 * i] | (data[2 * i + 1] << 8));
    // Exactly the room the caller allocates, so that an overrun leaves the block.
    auto *out = static_cast<char *>(malloc(n * 3 + 1));

    const size_t len = _tavin_utf16_to_utf8(units, n, out);
    const auto *bytes = reinterpret_cast<const unsigned char *>(out);

    if (len > n * 3) broken("at most three bytes a unit", units, n, bytes, len);
    std::vector<uint32_t> decoded;
    if (!decode(bytes, len, decoded)) broken("the output is valid UTF-8", units, n, bytes, len);
    if (decoded != code_points(units, n))
        broken("the code points come through, a lone surrogate as '?'", units, n, bytes, len);

    free(out);
    free(units);
    return 0;
}
