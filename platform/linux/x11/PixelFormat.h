#pragma once

#include <SupportDefs.h>

#include "PixelRows.h"

// How a server lays out one pixel of a ZPixmap image of a TrueColor or DirectColor visual.
struct ZPixmapFormat {
    int32 bitsPerPixel;  // 16, 24 or 32
    bool msbFirst;       // the image byte order
    uint32 redMask;
    uint32 greenMask;
    uint32 blueMask;
};

// Whether ConvertToRgb32 takes the format: 16, 24 or 32 bits a pixel, and each mask one run of
// set bits within the pixel.
bool IsConvertible(const ZPixmapFormat& format);

// Whether rows of the format already are B_RGB32 in memory, bytes blue, green, red, unused.
bool IsRgb32(const ZPixmapFormat& format);

// Converts target.height rows of target.width pixels from source, whose rows start
// sourceBytesPerRow apart, into target as B_RGB32. Channels narrower than 8 bits are widened by
// repeating their bits, so that the largest value becomes 255; wider ones keep their top 8 bits.
// Gives false, writing nothing, when the format is not convertible.
bool ConvertToRgb32(const ZPixmapFormat& format, const uint8* source, int64 sourceBytesPerRow,
                    const PixelRows& target);
