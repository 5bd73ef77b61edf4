#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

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

}  // namespace
