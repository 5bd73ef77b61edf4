#include "DecodedJpeg.h"

#include <turbojpeg.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace {

struct Destroy {
    void operator()(void* handle) const { tjDestroy(handle); }
};

}  // namespace

DecodedJpeg::DecodedJpeg(const std::string& bytes) {
    std::unique_ptr<void, Destroy> decoder(tjInitDecompress());
    if (decoder == nullptr)
        throw std::runtime_error("can not start a JPEG decoder");
    auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    int subsampling = 0, colourspace = 0;
    if (tjDecompressHeader3(decoder.get(), data, bytes.size(), &fWidth, &fHeight, &subsampling,
                            &colourspace) != 0)
        throw std::runtime_error(std::string("not a JPEG: ") + tjGetErrorStr2(decoder.get()));
    fPixels.resize(size_t(fWidth) * fHeight * 3);
    if (tjDecompress2(decoder.get(), data, bytes.size(), fPixels.data(), fWidth, 0, fHeight,
                      TJPF_RGB, TJFLAG_ACCURATEDCT) != 0)
        throw std::runtime_error(std::string("can not decode the JPEG: ") +
                                 tjGetErrorStr2(decoder.get()));
}

bool Near(Rgb pixel, Rgb colour, int tolerance) {
    return std::abs(pixel.r - colour.r) <= tolerance && std::abs(pixel.g - colour.g) <= tolerance &&
           std::abs(pixel.b - colour.b) <= tolerance;
}

std::string Describe(Rgb colour) {
    return "(" + std::to_string(colour.r) + ", " + std::to_string(colour.g) + ", " +
           std::to_string(colour.b) + ")";
}
