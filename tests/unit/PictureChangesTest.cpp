#include <gtest/gtest.h>

#include <Region.h>

#include "AxisMap.h"
#include "PictureChanges.h"

namespace {

// Every picture pixel the redraw's weights make depend on a source pixel lies in the span
// PictureSpan gives for that pixel: shrinking, enlarging, by whole and uneven factors, in maps
// of whole runs (the columns') and of exact runs (the rows').
TEST(PictureChangesTest, SpansHoldEveryPixelTheRedrawReadsFrom) {
    const struct {
        int32 source;
        int64 size;
    } axes[] = {{1280, 640},  {1280, 997}, {1080, 613}, {800, 1000}, {100, 333},
                {1920, 1920}, {7, 3},      {3, 7},      {1, 5},      {5, 1}};
    for (const auto& axis : axes) {
        for (const bool wholeRuns : {false, true}) {
            SCOPED_TRACE(std::to_string(axis.source) + " to " + std::to_string(axis.size) +
                         (wholeRuns ? ", whole runs" : ""));
            const AxisMap map = MapAxis(axis.source, axis.size, {0, 0, axis.size}, wholeRuns);
            for (size_t i = 0; i < map.taps.size(); i++) {
                const Taps& taps = map.taps[i];
                for (int32 k = 0; k < taps.count; k++) {
                    if (map.weights[i * size_t(map.stride) + size_t(k)] == 0)
                        continue;
                    const int64 s = taps.first + k;
                    const AxisSpan span = PictureSpan(axis.source, axis.size, s, s);
                    ASSERT_LE(span.first, int64(i)) << "source pixel " << s;
                    ASSERT_GE(span.last, int64(i)) << "source pixel " << s;
                }
            }
        }
    }
}

// Areas map to whole blocks of the picture, cut at its edges, and no further than the redraw
// needs: a pixel at the screen's own size is its own block.
TEST(PictureChangesTest, AreasBecomeWholeBlocks) {
    BRegion screen;
    screen.Include(BRect(17, 33, 17, 33));
    screen.Include(BRect(1270, 790, 1279, 799));
    BRegion picture;
    PictureChanges(screen, 1280, 800, 1280, 800, 16, &picture);
    ASSERT_EQ(picture.CountRects(), 2);
    EXPECT_EQ(picture.RectAt(0), BRect(16, 32, 31, 47));
    EXPECT_EQ(picture.RectAt(1), BRect(1264, 784, 1279, 799));

    PictureChanges(screen, 1280, 800, 100, 70, 16, &picture);
    ASSERT_EQ(picture.CountRects(), 2);
    EXPECT_EQ(picture.RectAt(0), BRect(0, 0, 15, 15));
    EXPECT_EQ(picture.RectAt(1), BRect(96, 64, 99, 69));
}

}  // namespace
