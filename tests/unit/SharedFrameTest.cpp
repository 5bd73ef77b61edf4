#include <gtest/gtest.h>

#include <cstring>

#include "HugePagePool.h"
#include "MappedBytes.h"

namespace {

constexpr size_t kHugePage = size_t(2) << 20;

// Huge pages come from the pool the administrator reserved, or not at all: a frame larger than
// the pool's free pages is refused as it is made, never later by a fault in the server.
TEST(SharedFrame, HugePagesOnlyFromTheReservedPool) {
    FileDescriptor none;
    const size_t beyondThePool = size_t(HugePagePool::Free() + 4096) * kHugePage;
    EXPECT_EQ(MappedBytes::ForSharedFrame(beyondThePool, MappedBytes::Pages::kHuge, &none).Data(),
              nullptr);
    EXPECT_LT(none.Get(), 0);

    HugePagePool pool(4);
    if (!pool.Reserved())
        GTEST_SKIP() << "only root can reserve huge pages";
    // Not a whole number of huge pages: the file is made of whole ones.
    const size_t bytes = 3 * kHugePage + 12345;
    FileDescriptor descriptor;
    MappedBytes frame = MappedBytes::ForSharedFrame(bytes, MappedBytes::Pages::kHuge, &descriptor);
    ASSERT_NE(frame.Data(), nullptr);
    EXPECT_GE(descriptor.Get(), 0);
    std::memset(frame.Data(), 0x5a, bytes);
    EXPECT_EQ(frame.Data()[bytes - 1], 0x5a);
}

}  // namespace
