#include "FrameConversion.h"

#include <wayland-client-protocol.h>

#include <vector>

#include <gtest/gtest.h>

namespace {

// A buffer of width x height four-byte pixels whose rows carry padding bytes after them, so a
// read from the wrong place shows up as 0xee.
struct Buffer {
    int32 width, height;
    int64 stride;
    std::vector<uint8> bytes;

    Buffer(int32 w, int32 h) : width(w), height(h), stride(int64(w) * 4 + 8) {
        bytes.assign(size_t(stride * h), 0xee);
    }

    uint8* At(int32 x, int32 y) { return &bytes[size_t(y * stride + x * 4)]; }
};

// Every pixel different: channels (x, y, x + 16 y, 0x80).
Buffer Numbered(int32 width, int32 height) {
    Buffer buffer(width, height);
    for (int32 y = 0; y < height; y++) {
        for (int32 x = 0; x < width; x++) {
            uint8* p = buffer.At(x, y);
            p[0] = uint8(x);
            p[1] = uint8(y);
            p[2] = uint8(x + 16 * y);
            p[3] = 0x80;
        }
    }
    return buffer;
}

FrameLayout LayoutOf(const Buffer& buffer, uint32 format, bool yInvert, int32 transform) {
    return {format, buffer.width, buffer.height, buffer.stride, yInvert, transform};
}

// Converts the area into rows of exactly width x 4 bytes.
std::vector<uint8> Convert(const Buffer& buffer, const FrameLayout& layout, int32 x, int32 y,
                           int32 width, int32 height) {
    std::vector<uint8> out(size_t(width) * height * 4, 0x11);
    ConvertFrame(layout, buffer.bytes.data(), x, y, {out.data(), int64(width) * 4, width, height});
    return out;
}

std::vector<uint8> ConvertAll(const Buffer& buffer, const FrameLayout& layout) {
    return Convert(buffer, layout, 0, 0, ShownWidth(layout), ShownHeight(layout));
}

constexpr int32 kTransforms[] = {WL_OUTPUT_TRANSFORM_NORMAL,      WL_OUTPUT_TRANSFORM_90,
                                 WL_OUTPUT_TRANSFORM_180,         WL_OUTPUT_TRANSFORM_270,
                                 WL_OUTPUT_TRANSFORM_FLIPPED,     WL_OUTPUT_TRANSFORM_FLIPPED_90,
                                 WL_OUTPUT_TRANSFORM_FLIPPED_180, WL_OUTPUT_TRANSFORM_FLIPPED_270};

TEST(FrameConversionTest, FormatsBecomeRgb32) {
    struct Case {
        uint32 format;
        bool readable;
        std::vector<uint8> out;  // of the pixel stored as bytes 1, 2, 3, 4
    };
    const std::vector<Case> cases = {
        {WL_SHM_FORMAT_XRGB8888, true, {1, 2, 3, 4}},
        {WL_SHM_FORMAT_ARGB8888, true, {1, 2, 3, 4}},
        {WL_SHM_FORMAT_XBGR8888, true, {3, 2, 1, 4}},
        {WL_SHM_FORMAT_ABGR8888, true, {3, 2, 1, 4}},
        {WL_SHM_FORMAT_RGB565, false, {}},
        {WL_SHM_FORMAT_XRGB2101010, false, {}},
        {WL_SHM_FORMAT_RGBX8888, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(IsReadableFormat(c.format), c.readable);
        if (!c.readable)
            continue;
        Buffer buffer(2, 1);
        for (int32 x = 0; x < 2; x++) {
            for (int i = 0; i < 4; i++) buffer.At(x, 0)[i] = uint8(i + 1);
        }
        // The straight copy and the pixel-by-pixel path (a flip) must agree.
        for (int32 transform : {WL_OUTPUT_TRANSFORM_NORMAL, WL_OUTPUT_TRANSFORM_FLIPPED}) {
            std::vector<uint8> expected = c.out;
            expected.insert(expected.end(), c.out.begin(), c.out.end());
            EXPECT_EQ(ConvertAll(buffer, LayoutOf(buffer, c.format, false, transform)), expected);
        }
    }
}

// A quarter turn swaps the sides; the compositor's buffer of 3 x 2 is shown 2 x 3. Shown
// pixel (u, v) of a 90-degree output lies at (v, height - 1 - u) of its buffer.
TEST(FrameConversionTest, QuarterTurnReadsColumnsOfTheBuffer) {
    Buffer buffer = Numbered(3, 2);
    const FrameLayout layout =
        LayoutOf(buffer, WL_SHM_FORMAT_XRGB8888, false, WL_OUTPUT_TRANSFORM_90);
    ASSERT_EQ(ShownWidth(layout), 2);
    ASSERT_EQ(ShownHeight(layout), 3);
    const std::vector<uint8> shown = ConvertAll(buffer, layout);
    for (int32 v = 0; v < 3; v++) {
        for (int32 u = 0; u < 2; u++) {
            const uint8* pixel = &shown[size_t((v * 2 + u) * 4)];
            EXPECT_EQ(pixel[0], v) << "x of shown (" << u << ", " << v << ")";
            EXPECT_EQ(pixel[1], 1 - u) << "y of shown (" << u << ", " << v << ")";
        }
    }
}

// Rows stored bottom first read as the same buffer with its rows put back in order, under
// every transform.
TEST(FrameConversionTest, InvertedRowsAreTurnedBack) {
    Buffer buffer = Numbered(5, 3);
    Buffer reversed(5, 3);
    for (int32 y = 0; y < 3; y++)
        std::copy(buffer.At(0, y), buffer.At(0, y) + buffer.stride, reversed.At(0, 2 - y));
    for (int32 transform : kTransforms) {
        SCOPED_TRACE(transform);
        EXPECT_EQ(
            ConvertAll(buffer, LayoutOf(buffer, WL_SHM_FORMAT_XRGB8888, true, transform)),
            ConvertAll(reversed, LayoutOf(reversed, WL_SHM_FORMAT_XRGB8888, false, transform)));
    }
}

// Any area of the shown picture is that part of the whole, whatever the transform and the
// order of the rows.
TEST(FrameConversionTest, AreaIsAPartOfTheWhole) {
    Buffer buffer = Numbered(7, 5);
    for (int32 transform : kTransforms) {
        for (bool yInvert : {false, true}) {
            SCOPED_TRACE(std::to_string(transform) + (yInvert ? " inverted" : ""));
            const FrameLayout layout = LayoutOf(buffer, WL_SHM_FORMAT_XBGR8888, yInvert, transform);
            const int32 width = ShownWidth(layout);
            const std::vector<uint8> whole = ConvertAll(buffer, layout);
            const int32 x = 2, y = 1, w = 3, h = 3;
            const std::vector<uint8> part = Convert(buffer, layout, x, y, w, h);
            for (int32 row = 0; row < h; row++) {
                const auto start = whole.begin() + ((y + row) * width + x) * 4;
                EXPECT_TRUE(std::equal(start, start + w * 4, part.begin() + row * w * 4))
                    << "row " << row;
            }
        }
    }
}

// Damage told in the buffer covers, shown, exactly the pixels that came from it: under every
// transform and order of rows, a pixel of the shown picture lies in ShownRect when and only
// when its source lies in the stored rectangle.
TEST(FrameConversionTest, DamageIsShownWhereItsPixelsGo) {
    Buffer buffer = Numbered(7, 5);
    const FrameRect stored = {1, 2, 4, 2};
    for (int32 transform : kTransforms) {
        for (bool yInvert : {false, true}) {
            SCOPED_TRACE(std::to_string(transform) + (yInvert ? " inverted" : ""));
            const FrameLayout layout = LayoutOf(buffer, WL_SHM_FORMAT_XRGB8888, yInvert, transform);
            const int32 width = ShownWidth(layout), height = ShownHeight(layout);
            const std::vector<uint8> shown = ConvertAll(buffer, layout);
            const FrameRect rect = ShownRect(layout, stored);
            for (int32 v = 0; v < height; v++) {
                for (int32 u = 0; u < width; u++) {
                    const uint8* pixel = &shown[size_t((v * width + u) * 4)];
                    const bool fromDamage =
                        pixel[0] >= stored.x && pixel[0] < stored.x + stored.width &&
                        pixel[1] >= stored.y && pixel[1] < stored.y + stored.height;
                    const bool inRect = u >= rect.x && u < rect.x + rect.width && v >= rect.y &&
                                        v < rect.y + rect.height;
                    EXPECT_EQ(inRect, fromDamage) << "shown (" << u << ", " << v << ")";
                }
            }
        }
    }
}

// In bands on several threads, the same bytes as in one.
TEST(FrameConversionTest, BandsGiveTheSameFrame) {
    Buffer buffer = Numbered(1500, 1100);
    for (int32 transform : {WL_OUTPUT_TRANSFORM_NORMAL, WL_OUTPUT_TRANSFORM_FLIPPED_90}) {
        SCOPED_TRACE(transform);
        const FrameLayout layout = LayoutOf(buffer, WL_SHM_FORMAT_XBGR8888, true, transform);
        const int32 width = ShownWidth(layout) - 3, height = ShownHeight(layout) - 5;
        std::vector<uint8> banded(size_t(width) * height * 4, 0x11);
        ConvertFrameInBands(layout, buffer.bytes.data(), 3, 5,
                            {banded.data(), int64(width) * 4, width, height});
        EXPECT_TRUE(banded == Convert(buffer, layout, 3, 5, width, height));
    }
}

// Only the layouts whose buffer is B_RGB32 rows as shown are used as they are.
TEST(FrameConversionTest, OnlyUprightRgbFramesAreShownAsStored) {
    Buffer buffer(4, 4);
    EXPECT_TRUE(IsShownAsStored(LayoutOf(buffer, WL_SHM_FORMAT_XRGB8888, false, 0)));
    EXPECT_TRUE(IsShownAsStored(LayoutOf(buffer, WL_SHM_FORMAT_ARGB8888, false, 0)));
    EXPECT_FALSE(IsShownAsStored(LayoutOf(buffer, WL_SHM_FORMAT_XBGR8888, false, 0)));
    EXPECT_FALSE(IsShownAsStored(LayoutOf(buffer, WL_SHM_FORMAT_XRGB8888, true, 0)));
    for (int32 transform : kTransforms) {
        const FrameLayout layout = LayoutOf(buffer, WL_SHM_FORMAT_XRGB8888, false, transform);
        EXPECT_EQ(IsShownAsStored(layout), transform == WL_OUTPUT_TRANSFORM_NORMAL) << transform;
    }
}

}  // namespace
