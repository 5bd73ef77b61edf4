#pragma once

#include <SupportDefs.h>

#include "PixelRows.h"

// Draws the whole of source, scaled, into the destination rectangle whose top-left corner is
// (x, y) of target and whose size is width x height; only the part that falls inside target is
// written. Each axis is resampled on its own: area averaging where it shrinks (every source
// pixel weighs by how much of it a target pixel covers), bilinear between pixel centres where
// it enlarges, and an exact copy where the sizes match.
void Resample(const PixelRows& source, const PixelRows& target, int64 x, int64 y, int64 width,
              int64 height);
