#pragma once

#include <string>

#include "RgbImage.h"

// A PNG file read into 8-bit RGB.
class PngImage : public RgbImage {
public:
    // Throws when the file is not a PNG libpng can read.
    explicit PngImage(const std::string& path);
};
