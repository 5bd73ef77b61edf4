#pragma once

#include <cstdint>

#include "SnapshotOptions.h"

// The stream as the command line asks for it.
struct StreamOptions {
    // The picture's size, read as the snapshot reads its first two words; debug stays false.
    SnapshotOptions size;
    // The most frames a second, 1 to 60.
    int32_t framesPerSecond = 10;
    // Each frame as the rectangles of the picture that changed since the last, not whole.
    bool regions = false;
};

// Reads up to four words after the program name: width, height, the most frames a second, and
// "regions". Other fourth words and words after the fourth are ignored. Cannot fail.
StreamOptions ParseStreamArguments(int argc, const char* const argv[]);

// The size asked for, held to twice the screen's each way: a larger one is made smaller, its
// shape kept as nearly as whole pixels allow, until it fits within 2 x screenWidth by 2 x
// screenHeight. Any other ask (the screen's own size, a size within the bound, one the redraw
// refuses, an unknown screen) is left as it is.
SnapshotOptions HeldToScreen(const SnapshotOptions& asked, int32_t screenWidth,
                             int32_t screenHeight);
