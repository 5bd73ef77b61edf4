#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>

#include "MappedBytes.h"

namespace {

TEST(MappedBytesTest, ReleasesOnlyWholePagesBeforeTheOffset) {
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    MappedBytes bytes(3 * page);
    ASSERT_NE(bytes.Data(), nullptr);
    std::memset(bytes.Data(), 0xAB, 3 * page);
    bytes.ReleaseBefore(2 * page + 10);
    EXPECT_EQ(bytes.Data()[0], 0);
    EXPECT_EQ(bytes.Data()[2 * page - 1], 0);
    EXPECT_EQ(bytes.Data()[2 * page], 0xAB);
    bytes.ReleaseBefore(page);
    EXPECT_EQ(bytes.Data()[2 * page + 9], 0xAB);
    bytes.ReleaseBefore(100 * page);
    EXPECT_EQ(bytes.Data()[3 * page - 1], 0);
}

}  // namespace
