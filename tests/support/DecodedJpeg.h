#pragma once

#include <string>

#include "RgbImage.h"

// A JPEG decoded to 8-bit RGB.
class DecodedJpeg : public RgbImage {
public:
    // Throws when the bytes are not a JPEG TurboJPEG can read.
    explicit DecodedJpeg(const std::string& bytes);
};

// Whether every channel of the pixel is within tolerance of the colour's.
bool Near(Rgb pixel, Rgb colour, int tolerance);

// For messages: "(r, g, b)".
std::string Describe(Rgb colour);
