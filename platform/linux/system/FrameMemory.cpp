#include "FrameMemory.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

namespace {

constexpr size_t kPage = 4096;
constexpr size_t kHugePage = size_t(2) << 20;
// What the C library's allocator adds to a block it maps on its own: its header, its alignment.
constexpr size_t kAllocatorOverhead = 32;

// The bytes of the huge pages a block of this size fills whole.
size_t WholeHugePages(size_t bytes) {
    return bytes / kHugePage * kHugePage;
}

}  // namespace

void* AllocateFrame(size_t bytes) {
    // Below one huge page the faults are few and rounding up would waste most of it.
    if (bytes < kHugePage)
        return std::malloc(bytes);
    size_t whole = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    void* memory = std::aligned_alloc(kHugePage, whole);
    // Only a hint: where the kernel gives no huge pages, the memory works the same, only slower.
    // The part past the last whole huge page stays in small pages, resident only as used.
    if (memory != nullptr)
        madvise(memory, WholeHugePages(bytes), MADV_HUGEPAGE);
    return memory;
}

void* AllocateZeroedFrame(size_t bytes) {
    if (bytes < kHugePage)
        return std::calloc(1, bytes);
    // A large calloc maps fresh pages from the system, zero and untouched, so a bitmap still
    // costs only what is drawn. Asked for a little less than whole huge pages, the allocator
    // maps exactly whole ones, which the kernel places on a huge-page boundary; the hint then
    // serves the drawing's faults in huge pages. Were any of that otherwise, fewer faults
    // would be huge, nothing more.
    const size_t whole = (bytes + kAllocatorOverhead + kHugePage - 1) / kHugePage * kHugePage;
    void* memory = std::calloc(1, whole - kAllocatorOverhead);
    if (memory != nullptr) {
        const uintptr_t start = uintptr_t(memory) / kPage * kPage;
        madvise(reinterpret_cast<void*>(start), WholeHugePages(bytes), MADV_HUGEPAGE);
    }
    return memory;
}
