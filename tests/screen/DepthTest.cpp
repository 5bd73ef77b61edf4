#include <gtest/gtest.h>

#include <ostream>

#include "QuadrantPicture.h"
#include "ScreenTest.h"

namespace {

struct Screen {
    int width, height, depth;
};

void PrintTo(const Screen& s, std::ostream* os) {
    *os << s.width << "x" << s.height << "x" << s.depth;
}

class DepthTest : public ScreenTest, public testing::WithParamInterface<Screen> {};

// Each pixel format reads back as the same colours, at its own size and redrawn; odd widths
// make the server pad 16-bit rows, which shears the picture if the padding is not skipped.
TEST_P(DepthTest, ColoursComeThroughThePixelFormat) {
    const Screen& s = GetParam();
    StartWithQuadrants(s.width, s.height, s.depth);
    const QuadrantPicture picture(s.width, s.height);

    DecodedJpeg whole = Capture({});
    ASSERT_EQ(whole.Width(), s.width);
    ASSERT_EQ(whole.Height(), s.height);
    picture.ExpectShownIn(whole, 24);

    DecodedJpeg half = Capture({std::to_string(s.width / 2), std::to_string(s.height / 2)});
    ASSERT_EQ(half.Width(), s.width / 2);
    ASSERT_EQ(half.Height(), s.height / 2);
    picture.ExpectShownIn(half, 24);
}

INSTANTIATE_TEST_SUITE_P(Screens, DepthTest,
                         testing::Values(Screen{640, 480, 16}, Screen{639, 479, 16},
                                         Screen{640, 480, 15}, Screen{641, 479, 24}),
                         [](const testing::TestParamInfo<Screen>& info) {
                             const Screen& s = info.param;
                             return std::to_string(s.width) + "x" + std::to_string(s.height) + "x" +
                                    std::to_string(s.depth);
                         });

}  // namespace
