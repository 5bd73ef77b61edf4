#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/stat.h>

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
    struct stat file;
    ASSERT_EQ(fstat(descriptor.Get(), &file), 0);
    EXPECT_EQ(size_t(file.st_size), 4 * kHugePage);
    // The frame is the file's memory: what is written through it, the server's mapping of the
    // descriptor reads.
    std::memset(frame.Data(), 0x5a, bytes);
    void* other = mmap(nullptr, 4 * kHugePage, PROT_READ, MAP_SHARED, descriptor.Get(), 0);
    ASSERT_NE(other, MAP_FAILED);
    const auto* seen = static_cast<const unsigned char*>(other);
    EXPECT_EQ(seen[0], 0x5a);
    EXPECT_EQ(seen[bytes - 1], 0x5a);
    munmap(other, 4 * kHugePage);
}

}  // namespace
