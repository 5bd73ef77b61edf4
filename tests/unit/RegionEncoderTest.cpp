#include <gtest/gtest.h>

#include <turbojpeg.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <Bitmap.h>
#include <BitmapStream.h>
#include <DataIO.h>
#include <TranslatorRoster.h>

#include "RegionEncoder.h"

namespace {

// The decoded pixels, each from its own block's samples alone (no smoothing of chroma across
// blocks), as RGB.
std::vector<uint8> DecodeBlocks(const void* jpeg, size_t length, int width, int height) {
    tjhandle decoder = tjInitDecompress();
    std::vector<uint8> rgb(size_t(width) * size_t(height) * 3);
    if (tjDecompress2(decoder, static_cast<const unsigned char*>(jpeg), length, rgb.data(), width,
                      0, height, TJPF_RGB, TJFLAG_FASTUPSAMPLE | TJFLAG_STOPONWARNING) != 0)
        rgb.clear();
    tjDestroy(decoder);
    return rgb;
}

// A region of whole blocks encodes to the blocks of the whole picture: decoded, it is the same
// pixels as that area of the whole picture's JPEG, at the picture's edge too, and at another place
// of the same size after it. The picture is large enough to be encoded in bands.
TEST(RegionEncoderTest, ARegionIsThoseBlocksOfTheWholePicture) {
    const int32 width = 1288, height = 724;
    std::unique_ptr<BBitmap> picture(
        BBitmap::Create(BRect(0, 0, float(width - 1), float(height - 1)), B_RGB32));
    ASSERT_NE(picture, nullptr);
    uint8* bits = static_cast<uint8*>(picture->Bits());
    for (int32 y = 0; y < height; y++) {
        for (int32 x = 0; x < width; x++) {
            uint8* pixel = bits + size_t(y) * size_t(picture->BytesPerRow()) + size_t(x) * 4;
            pixel[0] = uint8(x * 7 + y);
            pixel[1] = uint8((x ^ y) * 3);
            pixel[2] = uint8(y * 5 - x);
        }
    }
    BBitmapStream stream(picture.get());
    BMallocIO whole;
    ASSERT_EQ(BTranslatorRoster::Default()->Translate(&stream, nullptr, nullptr, &whole,
                                                      B_JPEG_FORMAT, 0, nullptr),
              B_OK);
    const std::vector<uint8> wholePixels =
        DecodeBlocks(whole.Buffer(), whole.BufferLength(), width, height);
    ASSERT_FALSE(wholePixels.empty());

    RegionEncoder encoder;
    for (const PictureRegion& region :
         {PictureRegion{640, 352, 64, 48}, PictureRegion{16, 32, 64, 48},
          PictureRegion{1280, 720, 8, 4}, PictureRegion{0, 0, width, height}}) {
        SCOPED_TRACE(std::to_string(region.x) + "," + std::to_string(region.y));
        encoder.Encode(*picture, region);
        const std::vector<uint8> pixels =
            DecodeBlocks(encoder.Bytes(), encoder.Length(), region.width, region.height);
        ASSERT_FALSE(pixels.empty());
        for (int32 row = 0; row < region.height; row++) {
            const size_t at = (size_t(region.y + row) * size_t(width) + size_t(region.x)) * 3;
            ASSERT_EQ(0, std::memcmp(pixels.data() + size_t(row) * size_t(region.width) * 3,
                                     wholePixels.data() + at, size_t(region.width) * 3))
                << "row " << row;
        }
    }
}

}  // namespace
