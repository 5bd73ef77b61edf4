#pragma once

#include "Resampler.h"

// The ways Resample can draw, each callable on its own so they can be timed and compared.
enum class ResampleMethod {
    // Row copies with memcpy; serves only when the sizes match.
    kCopy,
    // Row copies with pixman_blt; serves only when the sizes match.
    kPixmanCopy,
    // Per axis: fixed-point area averaging or bilinear, across each row then down.
    kSeparable,
    // pixman's separable convolution: box kernels where an axis shrinks, linear where it grows.
    kPixmanConvolution,
    // pixman's bilinear filter on both axes.
    kPixmanBilinear,
};

// Draws as Resample does, with the given method. Gives false, having written nothing, when
// the method can not serve the sizes or the layout.
bool ResampleWith(ResampleMethod method, const PixelRows& source, const PixelRows& target, int64 x,
                  int64 y, int64 width, int64 height);
