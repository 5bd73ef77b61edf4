#pragma once

#include <SupportDefs.h>

// Rows of four-byte pixels in memory, bytes blue, green, red, unused (B_RGB32): what each stage
// hands the next, from the capture through the redraw to the encoder. A view only: the memory
// belongs to whoever made it.
struct PixelRows {
    uint8* bits = nullptr;
    int64 bytesPerRow = 0;
    int32 width = 0;
    int32 height = 0;
};
