#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "PixelFormat.h"

namespace {

constexpr ZPixmapFormat kRgb565 = {16, false, 0xf800, 0x07e0, 0x001f};
constexpr ZPixmapFormat kRgb555 = {16, false, 0x7c00, 0x03e0, 0x001f};

using Bgr = std::array<uint8, 3>;

// Converts one row of pixels given as raw bytes; gives blue, green, red of each pixel.
std::vector<Bgr> ConvertRow(const ZPixmapFormat& format, const std::vector<uint8>& bytes) {
    const int32 width = int32(bytes.size() / (format.bitsPerPixel / 8));
    std::vector<uint8> out(size_t(width) * 4);
    EXPECT_TRUE(ConvertToRgb32(format, bytes.data(), int64(bytes.size()),
                               {out.data(), int64(out.size()), width, 1}));
    std::vector<Bgr> pixels;
    for (int32 x = 0; x < width; x++)
        pixels.push_back({out[x * 4], out[x * 4 + 1], out[x * 4 + 2]});
    return pixels;
}

struct ConversionCase {
    const char* name;
    ZPixmapFormat format;
    std::vector<uint8> bytes;
    std::vector<Bgr> expected;
};

class PixelConversion : public testing::TestWithParam<ConversionCase> {};

TEST_P(PixelConversion, GivesHandComputedBytes) {
    const ConversionCase& c = GetParam();
    EXPECT_EQ(ConvertRow(c.format, c.bytes), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, PixelConversion,
    testing::Values(
        // r = 16, g = 32, b = 1 is 0x8401: 10000 -> 10000100, 100000 -> 10000010, 00001 -> 8.
        ConversionCase{"Rgb565",
                       kRgb565,
                       {0xff, 0xff, 0x00, 0xf8, 0xe0, 0x07, 0x1f, 0x00, 0x01, 0x84},
                       {{255, 255, 255}, {0, 0, 255}, {0, 255, 0}, {255, 0, 0}, {8, 130, 132}}},
        ConversionCase{"Rgb565MsbFirst",
                       {16, true, 0xf800, 0x07e0, 0x001f},
                       {0xf8, 0x00, 0x84, 0x01},
                       {{0, 0, 255}, {8, 130, 132}}},
        // The top bit belongs to no channel and must not leak into red.
        ConversionCase{"Rgb555",
                       kRgb555,
                       {0x00, 0x80, 0xff, 0x7f, 0x00, 0x7c, 0xe0, 0x03, 0x1f, 0x00, 0x21, 0x84},
                       {{0, 0, 0},
                        {255, 255, 255},
                        {0, 0, 255},
                        {0, 255, 0},
                        {255, 0, 0},
                        // r = 1, g = 1, b = 1 with the top bit set: 00001 -> 00001000.
                        {8, 8, 8}}},
        ConversionCase{"Rgb24MsbFirst",
                       {24, true, 0xff0000, 0x00ff00, 0x0000ff},
                       {0x12, 0x34, 0x56, 0xff, 0x00, 0x80},
                       {{0x56, 0x34, 0x12}, {0x80, 0x00, 0xff}}},
        ConversionCase{"Rgb24LsbFirst",
                       {24, false, 0xff0000, 0x00ff00, 0x0000ff},
                       {0x12, 0x34, 0x56},
                       {{0x12, 0x34, 0x56}}},
        // Red in the low byte: bytes 11 22 33 44 read 0x44332211.
        ConversionCase{"Bgr32",
                       {32, false, 0x0000ff, 0x00ff00, 0xff0000},
                       {0x11, 0x22, 0x33, 0x44},
                       {{0x33, 0x22, 0x11}}},
        ConversionCase{"Xrgb32MsbFirst",
                       {32, true, 0xff0000, 0x00ff00, 0x0000ff},
                       {0x99, 0x11, 0x22, 0x33},
                       {{0x33, 0x22, 0x11}}},
        // Ten bits a channel keep their top eight: 0x3ff -> 255, 0x200 -> 128, 0x0ff -> 63.
        // The pixels are r, g, b = 0x3ff, 0x200, 0 and 0, 0x3ff, 0x0ff.
        ConversionCase{"Rgb30",
                       {32, false, 0x3ff00000, 0x000ffc00, 0x000003ff},
                       {0x00, 0x00, 0xf8, 0x3f, 0xff, 0xfc, 0x0f, 0x00},
                       {{0, 128, 255}, {63, 255, 0}}}),
    [](const testing::TestParamInfo<ConversionCase>& info) { return info.param.name; });

// Bit replication has a closed form for five and six bits: v << 3 | v >> 2 and v << 2 | v >> 4.
TEST(PixelConversion, WidensEveryChannelValueByBitReplication) {
    std::vector<uint8> bytes;
    for (uint32 v = 0; v < 64; v++) {
        uint32 pixel = (v & 31) << 11 | v << 5 | (31 - (v & 31));
        bytes.push_back(uint8(pixel));
        bytes.push_back(uint8(pixel >> 8));
    }
    std::vector<Bgr> pixels = ConvertRow(kRgb565, bytes);
    for (uint32 v = 0; v < 64; v++) {
        uint32 red = v & 31;
        uint32 blue = 31 - red;
        SCOPED_TRACE(v);
        EXPECT_EQ(pixels[v][2], (red << 3 | red >> 2));
        EXPECT_EQ(pixels[v][1], (v << 2 | v >> 4));
        EXPECT_EQ(pixels[v][0], (blue << 3 | blue >> 2));
    }
}

TEST(PixelConversion, FollowsBothStridesAndWritesOnlyThePixels) {
    // Two rows of two 565 pixels, each source row padded to 8 bytes, each target row to 12.
    const std::vector<uint8> source = {0x1f, 0x00, 0xe0, 0x07, 0xaa, 0xaa, 0xaa, 0xaa,
                                       0x00, 0xf8, 0xff, 0xff, 0xaa, 0xaa, 0xaa, 0xaa};
    std::vector<uint8> target(24, 0x5c);
    ASSERT_TRUE(ConvertToRgb32(kRgb565, source.data(), 8, {target.data(), 12, 2, 2}));

    const uint8 expectedBgr[2][2][3] = {{{255, 0, 0}, {0, 255, 0}}, {{0, 0, 255}, {255, 255, 255}}};
    for (int y = 0; y < 2; y++) {
        for (int x = 0; x < 2; x++) {
            for (int channel = 0; channel < 3; channel++)
                EXPECT_EQ(target[y * 12 + x * 4 + channel], expectedBgr[y][x][channel]);
        }
        for (int pad = 8; pad < 12; pad++)
            EXPECT_EQ(target[y * 12 + pad], 0x5c) << "row " << y << " padding";
    }
}

TEST(PixelConversion, RefusesFormatsItCanNotReadAndWritesNothing) {
    const ZPixmapFormat refused[] = {
        {8, false, 0xe0, 0x1c, 0x03},           // 8 bits a pixel
        {15, false, 0x7c00, 0x03e0, 0x001f},    // not a whole number of bytes
        {16, false, 0xf800, 0x07e0, 0x0015},    // a mask of three runs
        {16, false, 0x1f0000, 0x07e0, 0x001f},  // a mask beyond the pixel
        {24, false, 0, 0x00ff00, 0x0000ff},     // a channel with no bits
    };
    const uint8 source[8] = {0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0};
    for (const ZPixmapFormat& format : refused) {
        SCOPED_TRACE(format.bitsPerPixel);
        EXPECT_FALSE(IsConvertible(format));
        uint8 target[8] = {};
        EXPECT_FALSE(ConvertToRgb32(format, source, 8, {target, 8, 1, 1}));
        for (uint8 byte : target) EXPECT_EQ(byte, 0);
    }
}

TEST(PixelConversion, TakesOnlyLsbFirstXrgb32AsReadyMade) {
    EXPECT_TRUE(IsRgb32({32, false, 0xff0000, 0x00ff00, 0x0000ff}));
    EXPECT_FALSE(IsRgb32({32, true, 0xff0000, 0x00ff00, 0x0000ff}));
    EXPECT_FALSE(IsRgb32({32, false, 0x0000ff, 0x00ff00, 0xff0000}));
    EXPECT_FALSE(IsRgb32({24, false, 0xff0000, 0x00ff00, 0x0000ff}));
    EXPECT_FALSE(IsRgb32(kRgb565));
}

}  // namespace
