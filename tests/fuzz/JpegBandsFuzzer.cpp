// The banded encoder against one encoding of the whole picture. The input gives the picture's
// size, the settings (chroma sampling, quality, DCT) and the rows in a band, then the pixels,
// repeated to fill the picture. The bands joined must decode, without a single warning, to
// exactly the pixels of the one encoding, and so must the same bands compact; one band must
// be that encoding byte for byte.
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

#include "ByteSink.h"
#include "Check.h"
#include "JpegBands.h"
#include "JpegDecoder.h"

namespace {

// Takes the bands in place, as a memory stream does.
class VectorSink : public ByteSink {
public:
    status_t Append(const void* bytes, size_t size) override {
        const auto* at = static_cast<const uint8_t*>(bytes);
        fBytes.insert(fBytes.end(), at, at + size);
        return B_OK;
    }
    status_t MakeRoom(size_t size, uint8** room) override {
        fBytes.resize(fBytes.size() + size);
        *room = fBytes.data() + fBytes.size() - size;
        return B_OK;
    }
    std::vector<uint8_t> fBytes;
};

std::vector<uint8_t> Encode(const PixelRows& picture, const JpegSettings& settings, int rows) {
    VectorSink jpeg;
    Check(EncodeJpegInBands(picture, settings, rows, &jpeg) == B_OK, "the picture encodes");
    return jpeg.fBytes;
}

std::vector<uint8_t> Decode(const std::vector<uint8_t>& jpeg, int width, int height) {
    JpegPixels pixels;
    try {
        pixels = DecodeJpeg(jpeg.data(), jpeg.size(), true);
    } catch (const std::runtime_error&) {
        Check(false, "the JPEG decodes without a warning");
    }
    Check(pixels.width == width && pixels.height == height, "the JPEG has the picture's size");
    return std::move(pixels.rgb);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 7)
        return 0;
    const int width = 1 + (data[0] | (data[1] & 1) << 8);
    const int height = 1 + (data[2] | (data[3] & 1) << 8);
    const JpegSettings settings = {1 + data[4] % 100, JpegChroma(data[5] % 6), (data[5] & 8) != 0};
    const int bandRows = 8 * (data[6] % 32);
    data += 7;
    size -= 7;

    const int64_t pitch = int64_t(width) * 4 + (width % 3) * 4;
    std::vector<uint8_t> pixels(size_t(pitch) * size_t(height));
    for (size_t i = 0; i < pixels.size(); i++) pixels[i] = size > 0 ? data[i % size] : uint8_t(i);
    const PixelRows picture = {pixels.data(), pitch, width, height};

    const std::vector<uint8_t> whole = Encode(picture, settings, height);
    JpegSettings compact = settings;
    compact.compact = true;
    Check(Decode(Encode(picture, compact, bandRows), width, height) == Decode(whole, width, height),
          "compact tables decode to the plain pixels");
    const std::vector<uint8_t> banded = Encode(picture, settings, bandRows);
    if (banded == whole)
        return 0;
    Check(Decode(banded, width, height) == Decode(whole, width, height),
          "the bands decode to the pixels of one encoding");
    return 0;
}
