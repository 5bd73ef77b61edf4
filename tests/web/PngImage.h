#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Rgb.h"

// A PNG file read into 8-bit RGB.
class PngImage {
public:
    // Throws when the file is not a PNG libpng can read.
    explicit PngImage(const std::string& path);

    int Width() const { return fWidth; }
    int Height() const { return fHeight; }
    Rgb At(int x, int y) const;

private:
    int fWidth = 0, fHeight = 0;
    std::vector<uint8_t> fPixels;
};
