#pragma once

#include <SupportDefs.h>

// Rows of four-byte pixels (B, G, R, X) in memory.
struct PixelRows {
    uint8* bits;
    int64 bytesPerRow;
    int32 width;
    int32 height;
};

// Draws the whole of source, scaled, into the destination rectangle whose top-left corner is
// (x, y) of target and whose size is width x height; only the part that falls inside target is
// written. Each axis is resampled on its own: area averaging where it shrinks (every source
// pixel weighs by how much of it a target pixel covers), bilinear between pixel centres where
// it enlarges, and an exact copy where the sizes match.
void Resample(const PixelRows& source, const PixelRows& target, int64 x, int64 y, int64 width,
              int64 height);
