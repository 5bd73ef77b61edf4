#include <gtest/gtest.h>

#include <cstring>

#include <Bitmap.h>
#include <BitmapStream.h>

namespace {

TEST(BitmapStreamTest, ServesHeaderThenTheBitmapsOwnPixels) {
    BBitmap* bitmap = BBitmap::Create(BRect(0, 0, 2, 1), B_RGB32);
    ASSERT_NE(bitmap, nullptr);
    uint8* bits = static_cast<uint8*>(bitmap->Bits());
    for (int i = 0; i < bitmap->BitsLength(); i++) bits[i] = uint8(i + 1);
    BBitmapStream stream(bitmap);
    EXPECT_EQ(stream.Source(), bitmap);

    off_t size = 0;
    ASSERT_EQ(stream.GetSize(&size), B_OK);
    EXPECT_EQ(size, off_t(BBitmapStream::kHeaderSize + 24));
    uint8 all[BBitmapStream::kHeaderSize + 24];
    EXPECT_EQ(stream.Read(all, sizeof all + 10), ssize_t(sizeof all));
    EXPECT_EQ(std::memcmp(all, "stib", 4), 0);
    EXPECT_EQ(all[20], 12);  // bytes per row
    EXPECT_EQ(std::memcmp(all + BBitmapStream::kHeaderSize, bits, 24), 0);

    // A read that straddles header and pixels.
    uint8 middle[4];
    EXPECT_EQ(stream.ReadAt(BBitmapStream::kHeaderSize - 2, middle, 4), 4);
    EXPECT_EQ(middle[2], 1);
    EXPECT_EQ(middle[3], 2);
    EXPECT_EQ(stream.Write("x", 1), B_NOT_ALLOWED);
    delete bitmap;
}

}  // namespace
