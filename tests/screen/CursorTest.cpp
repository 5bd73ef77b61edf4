#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ParamName.h"
#include "QuadrantPicture.h"
#include "RootCursor.h"
#include "ScreenTest.h"
#include "XClient.h"

namespace {

constexpr SquareCursor kCursor{16, 5, 7, {255, 0, 255}};
// The cursor's edges against the picture blur in the JPEG more than flat areas do.
constexpr int kTolerance = 64;

class CursorTest : public ScreenTest {
protected:
    void StartWithCursor(int x, int y, const std::vector<std::string>& options = {}) {
        StartWithQuadrants(640, 480, 24, options);
        XClient client(Display());
        SetRootCursor(client, kCursor);
        WarpPointer(client, x, y);
    }
};

struct Pointer {
    int x, y;
    // The redraw asked for, none when 0.
    int width, height;
};

void PrintTo(const Pointer& p, std::ostream* os) {
    *os << "pointer at (" << p.x << ", " << p.y << ") in " << p.width << "x" << p.height;
}

// Checks that the cursor's square, placed by its hotspot and scaled with the screen, is the
// cursor's colour inside and the picture's just outside on every side that is on the image.
void ExpectCursorAt(const DecodedJpeg& image, int x, int y) {
    const QuadrantPicture picture(640, 480);
    double sx = image.Width() / 640.0, sy = image.Height() / 480.0;
    int left = int((x - kCursor.hotX) * sx), right = int((x - kCursor.hotX + kCursor.size) * sx);
    int top = int((y - kCursor.hotY) * sy), bottom = int((y - kCursor.hotY + kCursor.size) * sy);
    const int inset = 3, gap = 4;

    int insideLeft = left > 0 ? left + inset : 0;
    int insideRight = std::min(right - inset, image.Width());
    int insideTop = top > 0 ? top + inset : 0;
    int insideBottom = std::min(bottom - inset, image.Height());
    ASSERT_LT(insideLeft, insideRight);
    ASSERT_LT(insideTop, insideBottom);
    for (int j = insideTop; j < insideBottom; j++) {
        for (int i = insideLeft; i < insideRight; i++) {
            Rgb pixel = image.At(i, j);
            ASSERT_TRUE(Near(pixel, kCursor.colour, kTolerance))
                << "inside the cursor at (" << i << ", " << j << "): " << Describe(pixel);
        }
    }

    auto outside = [&](int i, int j) {
        if (i < 0 || j < 0 || i >= image.Width() || j >= image.Height())
            return;
        Rgb pixel = image.At(i, j);
        Rgb expected = picture.At(int((i + 0.5) / sx), int((j + 0.5) / sy));
        EXPECT_TRUE(Near(pixel, expected, kTolerance))
            << "beside the cursor at (" << i << ", " << j << "): " << Describe(pixel)
            << " where the screen has " << Describe(expected);
    };
    for (int j = top; j < bottom; j++) {
        outside(left - gap, j);
        outside(right - 1 + gap, j);
    }
    for (int i = left; i < right; i++) {
        outside(i, top - gap);
        outside(i, bottom - 1 + gap);
    }
}

class CursorPlacementTest : public CursorTest, public testing::WithParamInterface<Pointer> {};

TEST_P(CursorPlacementTest, CursorIsDrawnAtThePointer) {
    const Pointer& p = GetParam();
    StartWithCursor(p.x, p.y);
    std::vector<std::string> words;
    if (p.width > 0)
        words = {std::to_string(p.width), std::to_string(p.height)};
    DecodedJpeg image = Capture(words);
    ASSERT_EQ(image.Width(), p.width > 0 ? p.width : 640);
    ASSERT_EQ(image.Height(), p.height > 0 ? p.height : 480);
    ExpectCursorAt(image, p.x, p.y);
}

// In the green quadrant, then partly off two corners of the screen, then in redraws: the cursor
// is part of the capture and scales with it.
INSTANTIATE_TEST_SUITE_P(Placements, CursorPlacementTest,
                         testing::Values(Pointer{480, 120, 0, 0}, Pointer{2, 3, 0, 0},
                                         Pointer{637, 478, 0, 0}, Pointer{480, 120, 1280, 960},
                                         Pointer{480, 120, 480, 360}),
                         PrintedParamName());

// A theme's cursor covers what is under it only in part: premultiplied magenta at half cover
// over the green quadrant gives their mix.
TEST_F(CursorTest, TranslucentCursorIsBlended) {
    const TranslucentCursor cursor{16, 5, 7, 128, {128, 0, 128}};
    const int x = 480, y = 120;
    StartWithQuadrants(640, 480);
    {
        XClient client(Display());
        SetRootCursor(client, cursor);
        WarpPointer(client, x, y);
    }
    DecodedJpeg image = Capture({});
    const Rgb green = QuadrantPicture::kTopRight;
    const int uncovered = 255 - cursor.alpha;
    auto over = [uncovered](uint8_t mine, uint8_t under) {
        return uint8_t(mine + under * uncovered / 255);
    };
    const Rgb& c = cursor.premultiplied;
    const Rgb expected{over(c.r, green.r), over(c.g, green.g), over(c.b, green.b)};
    const int inset = 3;
    for (int j = y - cursor.hotY + inset; j < y - cursor.hotY + cursor.size - inset; j++) {
        for (int i = x - cursor.hotX + inset; i < x - cursor.hotX + cursor.size - inset; i++) {
            Rgb pixel = image.At(i, j);
            ASSERT_TRUE(Near(pixel, expected, 24))
                << "at (" << i << ", " << j << "): " << Describe(pixel) << ", not "
                << Describe(expected);
        }
    }
}

// Without XFIXES the server does not tell what the cursor looks like, and the capture is the
// picture alone.
TEST_F(CursorTest, NoCursorWithoutXfixes) {
    StartWithCursor(480, 120, {"-extension", "XFIXES"});
    DecodedJpeg image = Capture({});
    ASSERT_EQ(image.Width(), 640);
    ASSERT_EQ(image.Height(), 480);
    for (int j = 120 - kCursor.hotY; j < 120 - kCursor.hotY + kCursor.size; j++) {
        for (int i = 480 - kCursor.hotX; i < 480 - kCursor.hotX + kCursor.size; i++) {
            Rgb pixel = image.At(i, j);
            ASSERT_TRUE(Near(pixel, QuadrantPicture::kTopRight, 24))
                << "at (" << i << ", " << j << "): " << Describe(pixel);
        }
    }
    QuadrantPicture(640, 480).ExpectShownIn(image, 24);
}

}  // namespace
