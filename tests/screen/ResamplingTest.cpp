#include <gtest/gtest.h>

#include <string>

#include "RootCanvas.h"
#include "ScreenTest.h"
#include "XClient.h"

namespace {

constexpr Rgb kBlack{0, 0, 0};
constexpr Rgb kWhite{255, 255, 255};

using ResamplingTest = ScreenTest;

// One line in four is white, down the left half and across the right half. A quarter-size
// redraw averages every 4x4 block to a quarter of white; any single-sample method gives black or
// white lines instead.
TEST_F(ResamplingTest, ShrinkingAveragesTheArea) {
    StartServer(640, 480);
    {
        XClient client(Display());
        RootCanvas canvas(client);
        canvas.Fill(0, 0, 640, 480, kBlack);
        for (int x = 0; x < 320; x += 4) canvas.Fill(x, 0, 1, 480, kWhite);
        for (int y = 0; y < 480; y += 4) canvas.Fill(320, y, 320, 1, kWhite);
        canvas.Show();
    }
    DecodedJpeg image = Capture({"160", "120"});
    ASSERT_EQ(image.Width(), 160);
    ASSERT_EQ(image.Height(), 120);
    int wrong = 0;
    for (int y = 0; y < image.Height(); y++) {
        for (int x = 0; x < image.Width(); x++) {
            Rgb pixel = image.At(x, y);
            if (!Near(pixel, {64, 64, 64}, 20) && wrong++ < 10)
                ADD_FAILURE() << "at (" << x << ", " << y << "): " << Describe(pixel);
        }
    }
    EXPECT_EQ(wrong, 0);
}

// A 16x12 screen in four blocks, black and white like a chessboard, redrawn forty times larger:
// between the middles of the two pixels on either side of an edge the grey rises evenly,
// where a nearest-pixel or box enlargement jumps from black to white.
TEST_F(ResamplingTest, EnlargingInterpolatesBetweenPixels) {
    StartServer(16, 12);
    {
        XClient client(Display());
        RootCanvas canvas(client);
        canvas.Fill(0, 0, 16, 12, kBlack);
        canvas.Fill(8, 0, 8, 6, kWhite);
        canvas.Fill(0, 6, 8, 6, kWhite);
        canvas.Show();
    }
    DecodedJpeg image = Capture({"640", "480"});
    ASSERT_EQ(image.Width(), 640);
    ASSERT_EQ(image.Height(), 480);

    // Grey levels at offsets from the edge, across the top half and down the left half.
    const struct {
        int offset;
        int grey;
    } ramp[] = {{-40, 0}, {-10, 67}, {0, 131}, {10, 194}, {40, 255}};
    for (auto [offset, grey] : ramp) {
        Rgb across = image.At(320 + offset, 60);
        Rgb down = image.At(60, 240 + offset);
        EXPECT_TRUE(Near(across, {uint8_t(grey), uint8_t(grey), uint8_t(grey)}, 30))
            << "at x = " << 320 + offset << ": " << Describe(across);
        EXPECT_TRUE(Near(down, {uint8_t(grey), uint8_t(grey), uint8_t(grey)}, 30))
            << "at y = " << 240 + offset << ": " << Describe(down);
    }
}

}  // namespace
