#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "CursorOverlay.h"

namespace {

using Bgr = std::array<uint8, 3>;

// A B_RGB32 target whose rows carry padding, in a buffer of exactly its size so that the
// sanitizer sees any write past either end.
class Target {
public:
    static constexpr uint8 kPadding = 0xa5;

    Target(int32 width, int32 height)
        : fWidth(width), fHeight(height), fBytes(size_t(height) * BytesPerRow(), kPadding) {}

    int64 BytesPerRow() const { return int64(fWidth) * 4 + 4; }
    PixelRows Rows() { return {fBytes.data(), BytesPerRow(), fWidth, fHeight}; }

    uint8* Pixel(int32 x, int32 y) { return fBytes.data() + y * BytesPerRow() + x * 4; }
    Bgr At(int32 x, int32 y) {
        uint8* p = Pixel(x, y);
        return {p[0], p[1], p[2]};
    }
    void Set(int32 x, int32 y, Bgr colour) {
        uint8* p = Pixel(x, y);
        p[0] = colour[0];
        p[1] = colour[1];
        p[2] = colour[2];
    }
    bool PaddingIntact() const {
        for (int32 y = 0; y < fHeight; y++) {
            for (int64 i = int64(fWidth) * 4; i < BytesPerRow(); i++) {
                if (fBytes[y * BytesPerRow() + i] != kPadding)
                    return false;
            }
        }
        return true;
    }

private:
    int32 fWidth;
    int32 fHeight;
    std::vector<uint8> fBytes;
};

uint32 Argb(uint8 a, uint8 r, uint8 g, uint8 b) {
    return uint32(a) << 24 | uint32(r) << 16 | uint32(g) << 8 | b;
}

struct BlendCase {
    const char* name;
    uint32 cursor;
    Bgr below;
    Bgr expected;
};

class OnePixelBlend : public testing::TestWithParam<BlendCase> {};

TEST_P(OnePixelBlend, GivesHandComputedColour) {
    const BlendCase& c = GetParam();
    Target target(1, 1);
    target.Set(0, 0, c.below);
    BlendCursor(&c.cursor, 1, 1, 0, 0, target.Rows());
    EXPECT_EQ(target.At(0, 0), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Alphas, OnePixelBlend,
    testing::Values(
        BlendCase{"Clear", Argb(0, 0, 0, 0), {10, 20, 30}, {10, 20, 30}},
        BlendCase{"Opaque", Argb(255, 0x10, 0x20, 0x30), {50, 100, 200}, {0x30, 0x20, 0x10}},
        // 16 + 0; 32 + 100 * 127 / 255 = 32 + 49.8; 64 + 200 * 127 / 255 = 64 + 99.6.
        BlendCase{"Half", Argb(128, 64, 32, 16), {0, 100, 200}, {16, 82, 164}},
        // 255 * 254 / 255 = 254 exactly; 7 * 254 / 255 = 6.97.
        BlendCase{"AlmostClear", Argb(1, 0, 0, 0), {255, 7, 0}, {254, 7, 0}},
        // Colour above alpha adds up past 255 and must hold there, not wrap.
        BlendCase{"ColourAboveAlpha", Argb(128, 255, 255, 255), {255, 128, 0}, {255, 255, 255}},
        BlendCase{"LightOnClear", Argb(0, 255, 1, 0), {9, 255, 1}, {9, 255, 255}}),
    [](const testing::TestParamInfo<BlendCase>& info) { return info.param.name; });

// Every alpha over every destination value, against rounding worked out in floating point.
TEST(CursorBlend, RoundsEveryAlphaAndDestinationToNearest) {
    std::vector<uint32> cursor(256);
    for (uint32 alpha = 0; alpha < 256; alpha++) {
        Target target(256, 1);
        for (int32 x = 0; x < 256; x++) {
            target.Set(x, 0, {uint8(x), uint8(255 - x), uint8(x)});
            cursor[x] = Argb(uint8(alpha), 0, 0, 0);
        }
        BlendCursor(cursor.data(), 256, 1, 0, 0, target.Rows());
        for (int32 x = 0; x < 256; x++) {
            auto expected = [&](int32 d) { return uint8(std::lround(d * (255.0 - alpha) / 255)); };
            ASSERT_EQ(target.At(x, 0), (Bgr{expected(x), expected(255 - x), expected(x)}))
                << "alpha " << alpha << " below " << x;
        }
    }
}

struct PlacementCase {
    const char* name;
    int64 x;
    int64 y;
};

// An opaque 3 x 3 cursor of nine colours over a 5 x 4 target: each target pixel must show the
// cursor pixel over it, or what it held.
class CursorPlacement : public testing::TestWithParam<PlacementCase> {
protected:
    static constexpr int32 kSide = 3;
    static constexpr int32 kWidth = 5;
    static constexpr int32 kHeight = 4;

    static Bgr CursorColour(int32 cx, int32 cy) { return {uint8(30 + cx), uint8(60 + cy), 90}; }
    static Bgr Background(int32 x, int32 y) { return {uint8(x), uint8(y), 200}; }
};

TEST_P(CursorPlacement, DrawsOnlyThePartOverTheTarget) {
    const PlacementCase& c = GetParam();
    std::vector<uint32> cursor;
    for (int32 cy = 0; cy < kSide; cy++) {
        for (int32 cx = 0; cx < kSide; cx++) {
            Bgr colour = CursorColour(cx, cy);
            cursor.push_back(Argb(255, colour[2], colour[1], colour[0]));
        }
    }
    Target target(kWidth, kHeight);
    for (int32 y = 0; y < kHeight; y++) {
        for (int32 x = 0; x < kWidth; x++) target.Set(x, y, Background(x, y));
    }

    BlendCursor(cursor.data(), kSide, kSide, c.x, c.y, target.Rows());

    for (int32 y = 0; y < kHeight; y++) {
        for (int32 x = 0; x < kWidth; x++) {
            int64 cx = x - c.x;
            int64 cy = y - c.y;
            bool covered = cx >= 0 && cx < kSide && cy >= 0 && cy < kSide;
            EXPECT_EQ(target.At(x, y),
                      covered ? CursorColour(int32(cx), int32(cy)) : Background(x, y))
                << "at " << x << ", " << y;
        }
    }
    EXPECT_TRUE(target.PaddingIntact());
}

INSTANTIATE_TEST_SUITE_P(
    Edges, CursorPlacement,
    testing::Values(PlacementCase{"Inside", 1, 1}, PlacementCase{"OverLeft", -2, 1},
                    PlacementCase{"OverRight", 4, 1}, PlacementCase{"OverTop", 1, -2},
                    PlacementCase{"OverBottom", 1, 3}, PlacementCase{"OverTopLeft", -1, -1},
                    PlacementCase{"OverBottomRight", 3, 2}, PlacementCase{"OverTopRight", 4, -2},
                    PlacementCase{"OverBottomLeft", -2, 3}, PlacementCase{"JustLeft", -3, 0},
                    PlacementCase{"JustRight", 5, 0}, PlacementCase{"JustAbove", 0, -3},
                    PlacementCase{"JustBelow", 0, 4},
                    PlacementCase{"FarAway", int64(1) << 40, -(int64(1) << 40)}),
    [](const testing::TestParamInfo<PlacementCase>& info) { return info.param.name; });

// A cursor larger than the target, hanging over all four edges at once.
TEST(CursorBlend, CoversATargetSmallerThanItself) {
    const std::vector<uint32> cursor(9, Argb(255, 1, 2, 3));
    Target target(1, 1);
    BlendCursor(cursor.data(), 3, 3, -1, -1, target.Rows());
    EXPECT_EQ(target.At(0, 0), (Bgr{3, 2, 1}));
    EXPECT_TRUE(target.PaddingIntact());
}

}  // namespace
