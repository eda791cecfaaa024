// SPDX-License-Identifier: Apache-2.0
// libFuzzer target: the child's launch-failure message, which the child of
// vfork formats without stdio.
//
// Property: for any cap, path and errno, the buffer and the returned length
// are what snprintf gives for the same cap and format, byte for byte, and
// nothing is written outside the cap bytes: the buffer ends its heap block,
// so AddressSanitizer sees any overrun, and the bytes past the terminator
// must keep the fill they had.
//
// Input: one flag byte, two bytes of cap, four bytes of errno, then the path
// (up to its first NUL).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tavin_text.hpp"

namespace {

constexpr unsigned char fill = 0xA5;

[[noreturn]] void broken(const char *property, size_t cap, int err, const char *path) {
    fprintf(stderr, "property broken: %s\n cap %zu, errno %d, path of %zu bytes: '%s'\n", property, cap, err,
            strlen(path), path);
    abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 7) return 0;
    const unsigned flag = data[0];
    const unsigned raw_cap = data[1] | (unsigned{data[2]} << 8);
    int err;
    memcpy(&err, data + 3, sizeof err);
    const size_t path_len = strnlen(reinterpret_cast<const char *>(data + 7), size - 7);
    char *path = static_cast<char *>(malloc(path_len + 1));
    memcpy(path, data + 7, path_len);
    path[path_len] = '\0';

    const int whole = snprintf(nullptr, 0, "Failed to launch '%s' (errno %d)\n", path, err);
    // Mostly a cap around the message's own length, where cutting it is at
    // stake; now and then any cap at all.
    const size_t cap = (flag & 1U) != 0 ? raw_cap : raw_cap % (static_cast<size_t>(whole) + 2);

    char *ours = static_cast<char *>(malloc(cap));
    char *theirs = static_cast<char *>(malloc(cap));
    memset(ours, fill, cap);
    memset(theirs, fill, cap);
    const size_t length = _tavin_launch_message(ours, cap, path, err);
    const int reference = snprintf(theirs, cap, "Failed to launch '%s' (errno %d)\n", path, err);

    if (reference < 0 || length != static_cast<size_t>(reference)) broken("the length is snprintf's", cap, err, path);
    if (memcmp(ours, theirs, cap) != 0) broken("the cap bytes are snprintf's", cap, err, path);

    free(theirs);
    free(ours);
    free(path);
    return 0;
}
