#include <gtest/gtest.h>

#include <Region.h>

namespace {

// A rectangle within one already held adds nothing, one that holds others takes their places,
// and one more than the region holds makes all of them one bounding box.
TEST(RegionTest, HoldsItsRectanglesWithinItsBound) {
    BRegion region;
    region.Include(BRect(10, 10, 19, 19));
    region.Include(BRect(12, 12, 15, 15));
    region.Include(BRect(5, 5, 4, 4));
    ASSERT_EQ(region.CountRects(), 1);
    region.Include(BRect(40, 0, 49, 9));
    region.Include(BRect(0, 0, 29, 29));
    ASSERT_EQ(region.CountRects(), 2);
    EXPECT_EQ(region.RectAt(0), BRect(40, 0, 49, 9));
    EXPECT_EQ(region.RectAt(1), BRect(0, 0, 29, 29));
    EXPECT_FALSE(region.RectAt(2).IsValid());
    EXPECT_TRUE(region.Intersects(BRect(29, 29, 35, 35)));
    EXPECT_FALSE(region.Intersects(BRect(30, 10, 39, 20)));

    BRegion many;
    for (int32 i = 0; i <= BRegion::kMostRects; i++)
        many.Include(BRect(float(i * 3), float(i), float(i * 3 + 1), float(i)));
    ASSERT_EQ(many.CountRects(), 1);
    EXPECT_EQ(many.RectAt(0),
              BRect(0, 0, float(BRegion::kMostRects * 3 + 1), float(BRegion::kMostRects)));
    EXPECT_EQ(many.Frame(), many.RectAt(0));
}

}  // namespace
