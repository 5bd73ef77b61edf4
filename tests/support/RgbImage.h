#pragma once

#include <cstdint>
#include <vector>

#include "Rgb.h"

// Pixels in 8-bit RGB, row by row, as the decoders of the tests' images give them.
class RgbImage {
public:
    int Width() const { return fWidth; }
    int Height() const { return fHeight; }
    // Throws when the pixel lies outside the image.
    Rgb At(int x, int y) const;

protected:
    int fWidth = 0, fHeight = 0;
    std::vector<uint8_t> fPixels;
};
