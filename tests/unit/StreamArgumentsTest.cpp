#include <gtest/gtest.h>

#include <vector>

#include "StreamOptions.h"

namespace {

struct Case {
    std::vector<const char*> words;
    bool scale;
    int32_t right, bottom, framesPerSecond;
    bool regions = false;
};

// The size words read as the snapshot's; the third is the rate, held between 1 and 60; the
// fourth, "regions" exactly, asks for changed regions.
TEST(StreamArgumentsTest, SizeAsTheSnapshotAndARateWithinBounds) {
    const Case cases[] = {
        {{}, false, 0, 0, 10},
        {{"640"}, true, 639, 479, 10},
        {{"640", "400"}, true, 639, 399, 10},
        {{"640", "400", "30"}, true, 639, 399, 30},
        {{"640", "400", "60"}, true, 639, 399, 60},
        {{"640", "400", "61"}, true, 639, 399, 60},
        {{"640", "400", "99999999999"}, true, 639, 399, 60},
        {{"640", "400", "0"}, true, 639, 399, 1},
        {{"640", "400", "-5"}, true, 639, 399, 1},
        {{"640", "400", "abc"}, true, 639, 399, 1},
        {{"640", "400", "debug"}, true, 639, 399, 1},
        {{"640", "400", " +25fps"}, true, 639, 399, 25},
        {{"640", "400", "5", "30"}, true, 639, 399, 5},
        {{"640", "400", "5", "regions"}, true, 639, 399, 5, true},
        {{"640", "400", "5", "regions", "x"}, true, 639, 399, 5, true},
        {{"640", "400", "5", "Regions"}, true, 639, 399, 5},
        {{"640", "400", "5", "regionsx"}, true, 639, 399, 5},
        {{"640", "400", "regions"}, true, 639, 399, 1},
    };
    for (const Case& c : cases) {
        std::vector<const char*> argv = {"glimmerpane-stream"};
        argv.insert(argv.end(), c.words.begin(), c.words.end());
        SCOPED_TRACE(testing::Message() << c.words.size() << " words, the last "
                                        << (c.words.empty() ? "" : c.words.back()));
        const StreamOptions options = ParseStreamArguments(int(argv.size()), argv.data());
        EXPECT_EQ(options.size.scale, c.scale);
        EXPECT_FALSE(options.size.debug);
        if (c.scale) {
            EXPECT_EQ(options.size.right, c.right);
            EXPECT_EQ(options.size.bottom, c.bottom);
        }
        EXPECT_EQ(options.framesPerSecond, c.framesPerSecond);
        EXPECT_EQ(options.regions, c.regions);
    }
}

// Held to twice the screen's size each way, the shape kept: the side furthest over its bound
// sets the scale. Every other ask goes through as it came.
TEST(StreamArgumentsTest, SizeHeldToTwiceTheScreen) {
    const struct {
        bool scale;
        int32_t width, height, screenWidth, screenHeight, heldWidth, heldHeight;
    } cases[] = {
        {true, 1280, 800, 640, 400, 1280, 800},
        {true, 320, 200, 640, 400, 320, 200},
        {true, 1281, 800, 640, 400, 1280, 799},
        {true, 1280, 801, 640, 400, 1278, 800},
        {true, 8192, 8192, 640, 400, 800, 800},
        {true, 4000, 100, 640, 400, 1280, 32},
        {true, 100, 4000, 640, 400, 20, 800},
        {true, 2560, 1600, 1280, 800, 2560, 1600},
        {true, 7680, 4320, 1280, 800, 2560, 1440},
        // A side so thin that the scale takes it below a pixel keeps one.
        {true, 2147483647, 1, 640, 400, 1280, 1},
        {true, 1, 2147483647, 640, 400, 1, 800},
        // What the redraw refuses stays for it to refuse; no words is the screen's own size.
        {true, 0, 5000, 640, 400, 0, 5000},
        {true, -5000, 5000, 640, 400, -5000, 5000},
        {false, 1, 1, 640, 400, 1, 1},
        // A screen that told no size holds nothing.
        {true, 8192, 8192, 0, 0, 8192, 8192},
        {true, 8192, 8192, 70000, 400, 8192, 8192},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " on " << c.screenWidth
                                        << "x" << c.screenHeight);
        SnapshotOptions asked;
        asked.scale = c.scale;
        asked.right = c.width - 1;
        asked.bottom = c.height - 1;
        const SnapshotOptions held = HeldToScreen(asked, c.screenWidth, c.screenHeight);
        EXPECT_EQ(held.scale, c.scale);
        EXPECT_EQ(held.right, c.heldWidth - 1);
        EXPECT_EQ(held.bottom, c.heldHeight - 1);
    }
}

}  // namespace
