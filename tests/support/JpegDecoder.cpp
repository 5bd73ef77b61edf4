#include "JpegDecoder.h"

#include <turbojpeg.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace {

struct Destroy {
    void operator()(void* handle) const { tjDestroy(handle); }
};

}  // namespace

JpegPixels DecodeJpeg(const void* bytes, size_t size, bool strict) {
    std::unique_ptr<void, Destroy> decoder(tjInitDecompress());
    if (decoder == nullptr)
        throw std::runtime_error("can not start a JPEG decoder");
    auto* data = static_cast<const unsigned char*>(bytes);
    JpegPixels pixels;
    int subsampling = 0, colourspace = 0;
    if (tjDecompressHeader3(decoder.get(), data, size, &pixels.width, &pixels.height, &subsampling,
                            &colourspace) != 0)
        throw std::runtime_error(std::string("not a JPEG: ") + tjGetErrorStr2(decoder.get()));
    pixels.rgb.resize(size_t(pixels.width) * size_t(pixels.height) * 3);
    const int flags = TJFLAG_ACCURATEDCT | (strict ? TJFLAG_STOPONWARNING : 0);
    if (tjDecompress2(decoder.get(), data, size, pixels.rgb.data(), pixels.width, 0, pixels.height,
                      TJPF_RGB, flags) != 0)
        throw std::runtime_error(std::string("can not decode the JPEG: ") +
                                 tjGetErrorStr2(decoder.get()));
    return pixels;
}
