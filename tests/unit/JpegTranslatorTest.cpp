#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include <Bitmap.h>
#include <BitmapStream.h>
#include <DataIO.h>
#include <TranslatorRoster.h>

#include "JpegDecoder.h"

namespace {

// Left half red, right half blue.
std::unique_ptr<BBitmap> TwoColours(int width, int height) {
    std::unique_ptr<BBitmap> bitmap(
        BBitmap::Create(BRect(0, 0, float(width - 1), float(height - 1)), B_RGB32));
    uint8* bits = static_cast<uint8*>(bitmap->Bits());
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
            uint8* p = bits + y * bitmap->BytesPerRow() + x * 4;
            bool left = x < width / 2;
            p[0] = left ? 0 : 255;
            p[1] = 0;
            p[2] = left ? 255 : 0;
            p[3] = 0x77;
        }
    }
    return bitmap;
}

// The pixels, empty when they do not decode.
std::vector<uint8> DecodeRgb(const void* jpeg, size_t length, int* width, int* height) {
    try {
        JpegPixels pixels = DecodeJpeg(jpeg, length);
        *width = pixels.width;
        *height = pixels.height;
        return std::move(pixels.rgb);
    } catch (const std::runtime_error& refused) {
        ADD_FAILURE() << refused.what();
        return {};
    }
}

TEST(JpegTranslatorTest, EncodesTheBitmapThroughTheDefaultRoster) {
    auto bitmap = TwoColours(37, 21);
    BBitmapStream stream(bitmap.get());
    BMallocIO jpeg;
    BTranslatorRoster* roster = BTranslatorRoster::Default();
    ASSERT_NE(roster, nullptr);
    EXPECT_EQ(roster, BTranslatorRoster::Default());
    ASSERT_EQ(roster->Translate(&stream, nullptr, nullptr, &jpeg, B_JPEG_FORMAT), B_OK);

    int width = 0, height = 0;
    std::vector<uint8> rgb = DecodeRgb(jpeg.Buffer(), jpeg.BufferLength(), &width, &height);
    ASSERT_EQ(width, 37);
    ASSERT_EQ(height, 21);
    ASSERT_FALSE(rgb.empty());
    const uint8* left = &rgb[(10 * 37 + 4) * 3];
    const uint8* right = &rgb[(10 * 37 + 32) * 3];
    EXPECT_NEAR(left[0], 255, 8);
    EXPECT_NEAR(left[2], 0, 8);
    EXPECT_NEAR(right[0], 0, 8);
    EXPECT_NEAR(right[2], 255, 8);
}

// The pixels of a stream that is not a bitmap stream are read through it.
TEST(JpegTranslatorTest, ReadsAnyStreamInTheBitmapFormat) {
    auto bitmap = TwoColours(16, 8);
    BBitmapStream stream(bitmap.get());
    BMallocIO copy;
    std::vector<uint8> bytes(BBitmapStream::kHeaderSize + size_t(bitmap->BitsLength()));
    ASSERT_EQ(stream.ReadAt(0, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    copy.Write(bytes.data(), bytes.size());

    BMallocIO jpeg;
    ASSERT_EQ(
        BTranslatorRoster::Default()->Translate(&copy, nullptr, nullptr, &jpeg, B_JPEG_FORMAT),
        B_OK);
    int width = 0, height = 0;
    EXPECT_FALSE(DecodeRgb(jpeg.Buffer(), jpeg.BufferLength(), &width, &height).empty());
    EXPECT_EQ(width, 16);
}

TEST(JpegTranslatorTest, NoTranslatorForOtherTypesOrData) {
    auto bitmap = TwoColours(4, 4);
    BBitmapStream stream(bitmap.get());
    BMallocIO out;
    BTranslatorRoster* roster = BTranslatorRoster::Default();
    EXPECT_EQ(roster->Translate(&stream, nullptr, nullptr, &out, 0x504E4720 /* 'PNG ' */),
              B_NO_TRANSLATOR);

    BMallocIO junk;
    junk.Write("not a bitmap at all, just some bytes", 36);
    EXPECT_EQ(roster->Translate(&junk, nullptr, nullptr, &out, B_JPEG_FORMAT), B_NO_TRANSLATOR);
    EXPECT_EQ(out.Buffer(), nullptr);

    translator_info missing{7, B_JPEG_FORMAT};
    EXPECT_EQ(roster->Translate(&stream, &missing, nullptr, &out, B_JPEG_FORMAT), B_NO_TRANSLATOR);
}

}  // namespace
