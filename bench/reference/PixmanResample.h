#pragma once

#include "Resampler.h"

// pixman's ways of drawing what Resample draws, kept to compare the program's own against: for
// speed in bench/resample_bench, for agreement in the unit tests. The program does not use them.
enum class PixmanMethod {
    // Row copies with pixman_blt; serves only when the sizes match.
    kCopy,
    // Separable convolution: box kernels where an axis shrinks, linear where it grows.
    kConvolution,
    // The bilinear filter on both axes.
    kBilinear,
};

// Draws as Resample does, with the given method. Gives false, having written nothing, when
// pixman can not serve the sizes or the layout.
bool ResampleWithPixman(PixmanMethod method, const PixelRows& source, const PixelRows& target,
                        int64 x, int64 y, int64 width, int64 height);
