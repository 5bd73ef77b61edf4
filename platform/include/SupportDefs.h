#pragma once

#include <sys/types.h>
#include <cstddef>
#include <cstdint>

typedef int8_t int8;
typedef uint8_t uint8;
typedef int16_t int16;
typedef uint16_t uint16;
typedef int32_t int32;
typedef uint32_t uint32;
typedef int64_t int64;
typedef uint64_t uint64;

// A span of time in microseconds.
typedef int64 bigtime_t;

// Zero is success; every failure is a distinct negative value.
typedef int32 status_t;

enum : status_t {
    B_OK = 0,
    B_ERROR = -1,
    B_NO_MEMORY = -2,
    B_BAD_VALUE = -3,
    B_NO_INIT = -4,
    B_IO_ERROR = -5,
    B_NOT_ALLOWED = -6,
    B_NO_TRANSLATOR = -7,
    B_UNSUPPORTED = -8,
    B_TIMED_OUT = -9,
    // Values that no longer agree: a screen whose size changed under a capture asked of it.
    B_MISMATCHED_VALUES = -10,
};
