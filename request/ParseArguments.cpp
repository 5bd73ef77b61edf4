#include "ParseArguments.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

// As a 32-bit strtol would read it, errno included.
int32_t ReadNumber(const char* word) {
    char* end = nullptr;
    long long value = std::strtoll(word, &end, 10);
    if (value > INT32_MAX) {
        errno = ERANGE;
        return INT32_MAX;
    }
    if (value < INT32_MIN) {
        errno = ERANGE;
        return INT32_MIN;
    }
    return int32_t(value);
}

namespace {

// Size minus one, kept within 32 bits: the lowest value stays the lowest rather than wrapping.
int32_t LastIndex(int64_t size) {
    int64_t last = size - 1;
    return last < INT32_MIN ? INT32_MIN : int32_t(last);
}

}  // namespace

SnapshotOptions ParseArguments(int argc, const char* const argv[]) {
    SnapshotOptions options;
    int words = argc - 1;
    if (words < 1)
        return options;

    options.scale = true;
    int32_t width = ReadNumber(argv[1]);
    options.right = LastIndex(width);
    if (words == 1) {
        // Three quarters of the width, truncated toward zero; exact for every 32-bit width.
        options.bottom = LastIndex(int64_t(width * 3.0 * 0.25));
        return options;
    }
    options.bottom = LastIndex(ReadNumber(argv[2]));
    options.debug = words >= 3 && std::strcmp(argv[3], "debug") == 0;
    return options;
}
