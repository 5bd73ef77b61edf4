#pragma once

#include <cstdint>

#include "SnapshotOptions.h"

// The stream as the command line asks for it.
struct StreamOptions {
    // The picture's size, read as the snapshot reads its first two words; debug stays false.
    SnapshotOptions size;
    // The most frames a second, 1 to 60.
    int32_t framesPerSecond = 10;
};

// Reads up to three words after the program name: width, height, the most frames a second.
// Words after the third are ignored. Cannot fail.
StreamOptions ParseStreamArguments(int argc, const char* const argv[]);
