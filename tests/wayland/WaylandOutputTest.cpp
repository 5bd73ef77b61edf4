#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "BareCompositor.h"
#include "ScreenTest.h"
#include "WaylandTest.h"

namespace {

// The main screen is chosen by where the outputs lie, whatever order the compositor advertises
// them in: the one at the layout's origin, else the top-most, and of those the left-most.
TEST(WaylandMainOutputTest, ChosenByPlaceInEveryOrder) {
    struct Case {
        const char* name;
        std::vector<BareOutput> outputs;
        size_t main;
    };
    const std::vector<Case> cases = {
        {"the origin",
         {{640, 0, 320, 240, 0x00c83c28},
          {0, 0, 640, 480, 0x0028c83c},
          {0, 480, 800, 600, 0x003c28c8}},
         1},
        {"top-most, though right of the rest",
         {{0, 300, 640, 480, 0x00c83c28},
          {1000, 100, 320, 240, 0x0028c83c},
          {-640, 200, 800, 600, 0x003c28c8}},
         1},
        {"left-most of the top-most",
         {{1280, 100, 640, 480, 0x00c83c28},
          {640, 100, 320, 240, 0x0028c83c},
          {0, 600, 800, 600, 0x003c28c8}},
         1},
        {"above and left of the origin",
         {{-800, -600, 800, 600, 0x00c83c28}, {0, 0, 320, 240, 0x0028c83c}},
         1},
        {"negative places",
         {{-640, -480, 640, 480, 0x00c83c28}, {-1280, -480, 320, 240, 0x0028c83c}},
         1},
    };
    for (const Case& c : cases) {
        std::vector<BareOutput> outputs = c.outputs;
        const BareOutput expected = c.outputs[c.main];
        std::sort(outputs.begin(), outputs.end(),
                  [](const BareOutput& a, const BareOutput& b) { return a.pixel < b.pixel; });
        do {
            std::string order;
            for (const BareOutput& o : outputs)
                order += " (" + std::to_string(o.x) + ", " + std::to_string(o.y) + ")";
            SCOPED_TRACE(std::string(c.name) + ", advertised" + order);
            BareScreencopy script;
            script.outputs = outputs;
            BareCompositor compositor(script);
            DecodedJpeg image = ImageIn(RunOnWayland(compositor.Socket(), {}));
            ASSERT_EQ(image.Width(), expected.width);
            ASSERT_EQ(image.Height(), expected.height);
            const Rgb colour = {uint8_t(expected.pixel >> 16), uint8_t(expected.pixel >> 8),
                                uint8_t(expected.pixel)};
            EXPECT_TRUE(Near(image.At(expected.width / 2, expected.height / 2), colour, kTolerance))
                << Describe(image.At(expected.width / 2, expected.height / 2));
        } while (std::next_permutation(
            outputs.begin(), outputs.end(),
            [](const BareOutput& a, const BareOutput& b) { return a.pixel < b.pixel; }));
    }
}

}  // namespace
