#pragma once

#include "Resampler.h"

// The ways Resample can draw, each callable on its own so they can be timed and compared.
enum class ResampleMethod {
    // Row copies; serves only when the sizes match.
    kCopy,
    // Per axis: fixed-point area averaging or bilinear, across each row then down.
    kSeparable,
};

// Draws as Resample does, with the given method. Gives false, having written nothing, when
// the method can not serve the sizes or memory runs short.
bool ResampleWith(ResampleMethod method, const PixelRows& source, const PixelRows& target, int64 x,
                  int64 y, int64 width, int64 height, RedrawMemory* memory = nullptr);
