#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include <Bitmap.h>
#include <BitmapStream.h>
#include <DataIO.h>

namespace {

TEST(MallocIOTest, BufferIsNullUntilWritten) {
    BMallocIO io;
    EXPECT_EQ(io.Buffer(), nullptr);
    EXPECT_EQ(io.BufferLength(), 0u);
    EXPECT_EQ(io.Write("", 0), 0);
    EXPECT_EQ(io.Buffer(), nullptr);
}

TEST(MallocIOTest, GrowsAcrossManyWrites) {
    BMallocIO io;
    std::string expected;
    for (int i = 0; i < 10000; i++) {
        std::string piece = std::to_string(i) + ",";
        ASSERT_EQ(io.Write(piece.data(), piece.size()), ssize_t(piece.size()));
        expected += piece;
    }
    ASSERT_EQ(io.BufferLength(), expected.size());
    EXPECT_EQ(std::memcmp(io.Buffer(), expected.data(), expected.size()), 0);
    EXPECT_EQ(io.Position(), off_t(expected.size()));
}

TEST(MallocIOTest, WritesAtPositionsAndReadsBack) {
    BMallocIO io;
    EXPECT_EQ(io.WriteAt(4, "tail", 4), 4);
    EXPECT_EQ(io.BufferLength(), 8u);
    EXPECT_EQ(std::memcmp(io.Buffer(), "\0\0\0\0tail", 8), 0);
    EXPECT_EQ(io.Seek(1, SEEK_SET), 1);
    EXPECT_EQ(io.Write("ab", 2), 2);
    char back[16] = {};
    EXPECT_EQ(io.ReadAt(0, back, sizeof back), 8);
    EXPECT_EQ(std::memcmp(back, "\0ab\0tail", 8), 0);
    EXPECT_EQ(io.Seek(-100, SEEK_CUR), B_BAD_VALUE);
    EXPECT_EQ(io.WriteAt(-1, "x", 1), B_BAD_VALUE);
}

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
