#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include <Bitmap.h>

#include "ChangedBlocks.h"

namespace {

std::unique_ptr<BBitmap> Picture(int32 width, int32 height) {
    std::unique_ptr<BBitmap> picture(
        BBitmap::Create(BRect(0, 0, float(width - 1), float(height - 1)), B_RGB32));
    EXPECT_NE(picture, nullptr);
    return picture;
}

void Paint(BBitmap* picture, int32 x, int32 y, int32 width, int32 height, uint32 colour) {
    for (int32 row = y; row < y + height; row++) {
        uint32* pixels = reinterpret_cast<uint32*>(static_cast<uint8*>(picture->Bits()) +
                                                   size_t(row) * size_t(picture->BytesPerRow()));
        for (int32 column = x; column < x + width; column++) pixels[column] = colour;
    }
}

struct Change {
    const char* what;
    // Rectangles painted on a picture of 100 x 70 after the first comparison.
    std::vector<PictureRegion> painted;
    std::vector<PictureRegion> expected;
};

// The picture is 100 x 70: blocks of 16 leave a last column of 4 and a last row of 6.
TEST(ChangedBlocksTest, GivesTheBlocksThatChanged) {
    const std::vector<Change> changes = {
        {"nothing", {}, {}},
        {"one pixel", {{17, 33, 1, 1}}, {{16, 32, 16, 16}}},
        {"across a block's edge", {{15, 0, 2, 1}}, {{0, 0, 32, 16}}},
        {"the last pixel, in the short blocks", {{99, 69, 1, 1}}, {{96, 64, 4, 6}}},
        {"two apart", {{0, 0, 1, 1}, {80, 40, 1, 1}}, {{0, 0, 16, 16}, {80, 32, 16, 16}}},
        {"a column of the same blocks, one rectangle", {{20, 0, 1, 40}}, {{16, 0, 16, 48}}},
        {"an L, two rectangles", {{0, 0, 40, 1}, {0, 20, 1, 1}}, {{0, 0, 48, 16}, {0, 16, 16, 16}}},
        {"most of the picture, the whole", {{0, 0, 100, 40}}, {{0, 0, 100, 70}}},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        std::unique_ptr<BBitmap> picture = Picture(100, 70);
        ChangedBlocks blocks(100, 70);
        std::vector<PictureRegion> regions;
        blocks.Compare(*picture, &regions);
        ASSERT_EQ(regions, (std::vector<PictureRegion>{{0, 0, 100, 70}}));

        for (const PictureRegion& paint : change.painted)
            Paint(picture.get(), paint.x, paint.y, paint.width, paint.height, 0x00ff8040);
        blocks.Compare(*picture, &regions);
        EXPECT_EQ(regions, change.expected);

        // What was compared is kept: the same picture again has changed nowhere.
        blocks.Compare(*picture, &regions);
        EXPECT_TRUE(regions.empty());
    }
}

// As many separate changes as one frame sends in pieces go as pieces, one block each; one more
// makes the whole picture.
TEST(ChangedBlocksTest, TooManyPiecesAreTheWholePicture) {
    std::unique_ptr<BBitmap> picture = Picture(1024, 1024);
    ChangedBlocks blocks(1024, 1024);
    std::vector<PictureRegion> regions;
    blocks.Compare(*picture, &regions);
    const int32 most = int32(ChangedBlocks::kMostRegions);
    for (int32 i = 0; i < most; i++)
        Paint(picture.get(), (i % 8) * 128, (i / 8) * 128, 1, 1, 0x00ffffff);
    blocks.Compare(*picture, &regions);
    ASSERT_EQ(regions.size(), size_t(most));
    for (int32 i = 0; i < most; i++)
        EXPECT_EQ(regions[size_t(i)], (PictureRegion{(i % 8) * 128, (i / 8) * 128, 16, 16}));

    for (int32 i = 0; i <= most; i++)
        Paint(picture.get(), (i % 8) * 128 + 64, (i / 8) * 128 + 64, 1, 1, 0x00ffffff);
    blocks.Compare(*picture, &regions);
    EXPECT_EQ(regions, (std::vector<PictureRegion>{{0, 0, 1024, 1024}}));
}

}  // namespace
