#include "DecodedJpeg.h"

#include <cstdlib>
#include <utility>

#include "JpegDecoder.h"

DecodedJpeg::DecodedJpeg(const std::string& bytes) {
    JpegPixels pixels = DecodeJpeg(bytes.data(), bytes.size());
    fWidth = pixels.width;
    fHeight = pixels.height;
    fPixels = std::move(pixels.rgb);
}

bool Near(Rgb pixel, Rgb colour, int tolerance) {
    return std::abs(pixel.r - colour.r) <= tolerance && std::abs(pixel.g - colour.g) <= tolerance &&
           std::abs(pixel.b - colour.b) <= tolerance;
}

std::string Describe(Rgb colour) {
    return "(" + std::to_string(colour.r) + ", " + std::to_string(colour.g) + ", " +
           std::to_string(colour.b) + ")";
}
