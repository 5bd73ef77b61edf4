#include "RgbImage.h"

#include <stdexcept>

Rgb RgbImage::At(int x, int y) const {
    if (x < 0 || y < 0 || x >= fWidth || y >= fHeight)
        throw std::out_of_range("pixel outside the image");
    const uint8_t* p = &fPixels[(size_t(y) * fWidth + x) * 3];
    return {p[0], p[1], p[2]};
}
