#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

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

// Made long at once, the stream reads as zeros, and threads may fill parts of it together.
TEST(MallocIOTest, SetSizeGivesZerosThatThreadsMayFillApart) {
    for (size_t length : {size_t(10), size_t(3) << 20}) {
        SCOPED_TRACE(length);
        BMallocIO io;
        ASSERT_EQ(io.SetSize(off_t(length)), B_OK);
        ASSERT_EQ(io.BufferLength(), length);
        const auto* bytes = static_cast<const uint8*>(io.Buffer());
        ASSERT_NE(bytes, nullptr);
        EXPECT_EQ(std::count(bytes, bytes + length, 0), ptrdiff_t(length));

        constexpr int kParts = 5;
        std::vector<std::thread> threads;
        for (int part = 0; part < kParts; part++) {
            threads.emplace_back([&io, length, part] {
                const size_t from = length * size_t(part) / kParts;
                const size_t to = length * size_t(part + 1) / kParts;
                const std::vector<uint8> fill(to - from, uint8('a' + part));
                EXPECT_EQ(io.WriteAt(off_t(from), fill.data(), fill.size()), ssize_t(fill.size()));
            });
        }
        for (std::thread& thread : threads) thread.join();
        EXPECT_EQ(io.BufferLength(), length);
        for (int part = 0; part < kParts; part++) {
            const size_t from = length * size_t(part) / kParts;
            const size_t to = length * size_t(part + 1) / kParts;
            EXPECT_EQ(std::count(bytes + from, bytes + to, uint8('a' + part)),
                      ptrdiff_t(to - from));
        }
    }
    // Grown after a write, it keeps what was written and adds zeros.
    BMallocIO io;
    ASSERT_EQ(io.Write("abc", 3), 3);
    ASSERT_EQ(io.SetSize(6), B_OK);
    EXPECT_EQ(std::memcmp(io.Buffer(), "abc\0\0\0", 6), 0);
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
