#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Rgb.h"

// A JPEG decoded to 8-bit RGB.
class DecodedJpeg {
public:
    // Throws when the bytes are not a JPEG TurboJPEG can read.
    explicit DecodedJpeg(const std::string& bytes);

    int Width() const { return fWidth; }
    int Height() const { return fHeight; }
    Rgb At(int x, int y) const;

private:
    int fWidth = 0, fHeight = 0;
    std::vector<uint8_t> fPixels;
};

// Whether every channel of the pixel is within tolerance of the colour's.
bool Near(Rgb pixel, Rgb colour, int tolerance);

// For messages: "(r, g, b)".
std::string Describe(Rgb colour);
