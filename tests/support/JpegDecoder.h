#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// A JPEG's pixels in 8-bit RGB, row by row, at the size its header gives.
struct JpegPixels {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
};

// Decodes the bytes with TurboJPEG's accurate IDCT. Throws std::runtime_error naming the
// decoder's complaint when they are not a JPEG it reads, or, strict, when it even warns (a bad
// restart marker, a short scan, corrupt data).
JpegPixels DecodeJpeg(const void* bytes, size_t size, bool strict = false);
