// SPDX-License-Identifier: Apache-2.0
// The in-place repair of text bound for NewStringUTF: valid modified UTF-8
// passes unchanged, every byte outside a valid sequence becomes '?', and the
// length never changes.
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "tavin_text.hpp"

namespace {

std::string repaired(std::string text) {
    _tavin_make_modified_utf8(text.data());
    return text;
}

std::string hex(const std::string &bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char b : bytes) {
        if (!out.empty()) out += ' ';
        out += digits[b >> 4];
        out += digits[b & 0xF];
    }
    return out;
}

struct text_case {
    const char *name;
    std::string in;
    std::string out;
};

const text_case cases[] = {
    // Valid modified UTF-8: unchanged.
    {"empty", "", ""},
    {"ascii", "plain 100% ascii\n\t~\x7F", "plain 100% ascii\n\t~\x7F"},
    {"two-byte e acute", "caf\xC3\xA9", "caf\xC3\xA9"},
    {"two-byte lowest and highest", "\xC2\x80\xDF\xBF", "\xC2\x80\xDF\xBF"},
    {"embedded NUL as C0 80", "a\xC0\x80z", "a\xC0\x80z"},
    {"three-byte lowest, euro, highest", "\xE0\xA0\x80\xE2\x82\xAC\xEF\xBF\xBF",
     "\xE0\xA0\x80\xE2\x82\xAC\xEF\xBF\xBF"},
    {"U+1F600 as a surrogate pair", "\xED\xA0\xBD\xED\xB8\x80", "\xED\xA0\xBD\xED\xB8\x80"},
    {"lone surrogate", "\xED\xB8\x80", "\xED\xB8\x80"},

    // Bytes that cannot start a sequence.
    {"lone continuation", "a\x80z", "a?z"},
    {"run of continuations", "\x80\xBF\x9F", "???"},
    {"FE and FF", "\xFE\xFF", "??"},
    {"F5 to F7 leads", "\xF5\xF6\xF7", "???"},

    // Truncated sequences: every byte of the broken part becomes '?', the next valid character survives.
    {"two-byte lead at the end", "ab\xC3", "ab?"},
    {"two-byte lead before ascii", "\xC3Z", "?Z"},
    {"two-byte lead before a valid two-byte", "\xC3\xC3\xA9", "?\xC3\xA9"},
    {"three-byte lead at the end", "\xE2", "?"},
    {"three-byte with one continuation at the end", "\xE2\x82", "??"},
    {"three-byte with one continuation before ascii", "\xE2\x82Z", "??Z"},
    {"E0 with one continuation at the end", "\xE0\xA0", "??"},
    {"half a surrogate pair", "\xED\xA0\xBD\xED\xB8", "\xED\xA0\xBD??"},

    // Overlong forms: only C0 80 is allowed.
    {"C0 with anything but 80", "\xC0\xAF\xC0\x81", "????"},
    {"C1 leads", "\xC1\xBF\xC1\x80", "????"},
    {"three-byte overlong", "\xE0\x80\xAF", "???"},
    {"three-byte overlong just below the limit", "\xE0\x9F\xBF", "???"},

    // Four-byte standard UTF-8 is not modified UTF-8.
    {"U+1F600 in four bytes", "\xF0\x9F\x98\x80", "????"},
    {"U+10FFFF in four bytes", "\xF4\x8F\xBF\xBF", "????"},
    {"four-byte between valid text", "a\xC3\xA9\xF0\x9F\x98\x80\xE2\x82\xAC", "a\xC3\xA9????\xE2\x82\xAC"},
};

} // namespace

TEST(Text, RepairKeepsValidTextAndReplacesEachStrayByte) {
    for (const text_case &c : cases) {
        const std::string got = repaired(c.in);
        EXPECT_EQ(hex(got), hex(c.out)) << c.name;
    }
}

TEST(Text, RepairStopsAtTheTerminatorOfATruncatedSequence) {
    // Each text ends, NUL included, on the last byte before an unreadable
    // page: a look past the terminator for a missing continuation crashes.
    const long page = sysconf(_SC_PAGESIZE);
    const size_t size = static_cast<size_t>(page);
    auto *pages =
        static_cast<char *>(mmap(nullptr, 2 * size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(pages, MAP_FAILED);
    ASSERT_EQ(mprotect(pages + size, size, PROT_NONE), 0);

    const text_case tails[] = {
        {"C3", "x\xC3", "x?"},       {"C0", "x\xC0", "x?"},       {"E2", "x\xE2", "x?"},       {"E0", "x\xE0", "x?"},
        {"E2 82", "\xE2\x82", "??"}, {"E0 A0", "\xE0\xA0", "??"}, {"ED A0", "\xED\xA0", "??"},
    };
    for (const text_case &c : tails) {
        char *text = pages + size - (c.in.size() + 1);
        memcpy(text, c.in.c_str(), c.in.size() + 1);
        _tavin_make_modified_utf8(text);
        EXPECT_EQ(hex(text), hex(c.out)) << c.name;
    }
    munmap(pages, 2 * size);
}
