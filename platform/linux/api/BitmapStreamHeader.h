#pragma once

#include <BitmapStream.h>
#include <GraphicsDefs.h>
#include <Rect.h>

// The header a BBitmapStream starts with, and the one place its layout is written down:
// kHeaderSize bytes, every field four bytes little-endian, in this order.
struct BitmapStreamHeader {
    // B_TRANSLATOR_BITMAP ('bits'), which marks a stream in this format.
    uint32 magic;
    // The bitmap's bounds, as floats.
    BRect bounds;
    uint32 bytesPerRow;
    // A color_space.
    uint32 colorSpace;
    // The length of the pixels that follow the header.
    uint32 dataSize;
};

void WriteBitmapStreamHeader(const BitmapStreamHeader& header,
                             uint8 (&bytes)[BBitmapStream::kHeaderSize]);

// False when the bytes are not a header of this format: the magic is not B_TRANSLATOR_BITMAP.
bool ReadBitmapStreamHeader(const uint8 (&bytes)[BBitmapStream::kHeaderSize],
                            BitmapStreamHeader* header);
