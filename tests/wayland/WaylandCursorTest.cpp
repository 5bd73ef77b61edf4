#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CompositorTest.h"
#include "QuadrantPicture.h"
#include "VirtualPointer.h"
#include "WaylandTest.h"

namespace {

using WaylandCursorTest = CompositorTest;

// Points of the image in the square below and to the right of (x, y), where a pointer's image
// lies, that differ from the picture.
int ChangedNear(const DecodedJpeg& image, const QuadrantPicture& picture, int x, int y) {
    int changed = 0;
    for (int dy = -4; dy < 24; dy++) {
        for (int dx = -4; dx < 24; dx++) {
            if (!Near(image.At(x + dx, y + dy), picture.At(x + dx, y + dy), 60))
                changed++;
        }
    }
    return changed;
}

// Headless sway and phoc have no pointer and show no cursor until a client adds a pointer
// device; then they draw the cursor into the output, and the capture has it where the pointer
// is.
TEST_P(WaylandCursorTest, CursorIsCapturedWhereThePointerIs) {
    ShowQuadrants(640, 480);
    const QuadrantPicture picture(640, 480);
    VirtualPointer pointer(Socket());
    struct Place {
        int x, y;
    };
    const std::vector<Place> places = {{400, 300}, {100, 360}};
    for (size_t i = 0; i < places.size(); i++) {
        const Place here = places[i], there = places[1 - i];
        SCOPED_TRACE("pointer at " + std::to_string(here.x) + ", " + std::to_string(here.y));
        pointer.MoveTo(here.x, here.y, 640, 480);
        DecodedJpeg image = Capture({});
        EXPECT_GT(ChangedNear(image, picture, here.x, here.y), 40);
        EXPECT_EQ(ChangedNear(image, picture, there.x, there.y), 0);
    }
}

INSTANTIATE_FOR_COMPOSITORS(WaylandCursorTest);

}  // namespace
