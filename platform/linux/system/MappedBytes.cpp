#include "MappedBytes.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "ErrnoKeeper.h"
#include "FileSizeSignalBlock.h"
#include "StandardDescriptors.h"

namespace {

constexpr size_t kHugePage = size_t(2) << 20;
// Linux 5.14's MADV_POPULATE_WRITE, which older headers lack.
#ifdef MADV_POPULATE_WRITE
constexpr int kPopulateWrite = MADV_POPULATE_WRITE;
#else
constexpr int kPopulateWrite = 23;
#endif
// What the C library's allocator adds to a block it maps on its own: its header, its alignment.
constexpr size_t kAllocatorOverhead = 32;

// Read as the program starts, before any thread: a lazily made static would be one more thing
// the redraw's and the encoder's threads share.
const size_t kPageSize = size_t(sysconf(_SC_PAGESIZE));

// A number the kernel gives in /proc/meminfo, from the line that starts with name.
bool MemoryField(const char* text, const char* name, unsigned long long* value) {
    const char* line = std::strstr(text, name);
    if (line == nullptr)
        return false;
    char* end = nullptr;
    errno = 0;
    *value = std::strtoull(line + std::strlen(name), &end, 10);
    return errno == 0 && end != line + std::strlen(name);
}

// The huge pages of the default size, the size MFD_HUGETLB takes, that a new mapping can still
// reserve: those free less those already promised to other mappings. Their size in *pageBytes,
// 0 when the system says nothing of them. One read of /proc/meminfo, so that a machine
// without reserved huge pages never makes a huge-page memory file at all.
size_t FreeHugePages(size_t* pageBytes) {
    *pageBytes = 0;
    const ErrnoKeeper keep;
    char text[8192];
    size_t length = 0;
    FileDescriptor file(open("/proc/meminfo", O_RDONLY | O_CLOEXEC));
    while (file.Get() >= 0 && length < sizeof text - 1) {
        const ssize_t got = read(file.Get(), text + length, sizeof text - 1 - length);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        length += size_t(got);
    }
    text[length] = '\0';
    unsigned long long free = 0, reserved = 0, kib = 0;
    size_t pages = 0;
    if (MemoryField(text, "\nHugePages_Free:", &free) &&
        MemoryField(text, "\nHugePages_Rsvd:", &reserved) &&
        MemoryField(text, "\nHugepagesize:", &kib) && free > reserved && kib > 0 &&
        kib <= SIZE_MAX / 1024) {
        pages = size_t(free - reserved);
        *pageBytes = size_t(kib) * 1024;
    }
    return pages;
}

// The bytes of a block of this size to ask for in huge pages: those it fills whole, and the
// last one too where the block fills more than half of it. In small pages that last part costs
// a fault for every 4 KiB, at 1920 x 1080 (1.9 MiB of it) 1.5 ms of a 13.5 ms run; in a huge
// page, the zeroing of the rest of it once. A smaller part stays in small pages rather than
// make up to 2 MiB resident for it.
size_t HugePagesFor(size_t bytes) {
    const size_t whole = bytes / kHugePage * kHugePage;
    return bytes - whole > kHugePage / 2 ? whole + kHugePage : whole;
}

}  // namespace

MappedBytes::MappedBytes(size_t capacity) {
    if (capacity == 0)
        return;
    void* memory = mmap(nullptr, capacity, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (memory == MAP_FAILED)
        return;
    fData = static_cast<unsigned char*>(memory);
    fCapacity = capacity;
}

MappedBytes MappedBytes::ForFrame(size_t bytes, Contents contents) {
    MappedBytes frame;
    const bool zeroed = contents == Contents::kZeroed;
    // Below one huge page the faults are few, and rounding up would waste most of it.
    if (bytes < kHugePage) {
        frame.fData =
            static_cast<unsigned char*>(zeroed ? std::calloc(1, bytes) : std::malloc(bytes));
    } else if (!zeroed) {
        const size_t whole = (bytes + kHugePage - 1) / kHugePage * kHugePage;
        frame.fData = static_cast<unsigned char*>(std::aligned_alloc(kHugePage, whole));
        // Only a hint: where the kernel gives no huge pages, the memory works the same, only
        // slower.
        if (frame.fData != nullptr)
            madvise(frame.fData, HugePagesFor(bytes), MADV_HUGEPAGE);
    } else {
        // A large calloc maps fresh pages from the system, zero and untouched, so a frame still
        // costs only what is written. Asked for a little less than whole huge pages, the
        // allocator maps exactly whole ones, which the kernel places on a huge-page boundary;
        // the hint then serves the faults in huge pages. Were any of that otherwise, fewer
        // faults would be huge, nothing more.
        const size_t whole = (bytes + kAllocatorOverhead + kHugePage - 1) / kHugePage * kHugePage;
        frame.fData = static_cast<unsigned char*>(std::calloc(1, whole - kAllocatorOverhead));
        if (frame.fData != nullptr) {
            const uintptr_t start = uintptr_t(frame.fData) / kPageSize * kPageSize;
            madvise(reinterpret_cast<void*>(start), HugePagesFor(bytes), MADV_HUGEPAGE);
        }
    }
    if (frame.fData != nullptr) {
        frame.fCapacity = bytes;
        frame.fAllocated = true;
    }
    return frame;
}

MappedBytes MappedBytes::ForSharedFrame(size_t bytes, Pages pages, FileDescriptor* descriptor) {
    MappedBytes frame;
    if (bytes == 0)
        return frame;
    if (pages == Pages::kHuge) {
        size_t page = 0;
        const size_t free = FreeHugePages(&page);
        if (page == 0 || free < bytes / page + (bytes % page != 0))
            return frame;
    }
    FileDescriptor file(AboveStandardDescriptors(
        memfd_create("frame", MFD_CLOEXEC | (pages == Pages::kHuge ? MFD_HUGETLB : 0))));
    // A huge-page file is made of whole pages of its own size, which it gives as its block size.
    struct stat status;
    if (file.Get() < 0 || fstat(file.Get(), &status) != 0 || status.st_blksize <= 0)
        return frame;
    const size_t page = size_t(status.st_blksize);
    const size_t whole = (bytes + page - 1) / page * page;
    if (whole < bytes)
        return frame;
    {
        // Below the file size limit, EFBIG.
        FileSizeSignalBlock quiet;
        if (ftruncate(file.Get(), off_t(whole)) != 0)
            return frame;
    }
    // Mapped without MAP_NORESERVE, the huge pages are taken from the pool now or the mapping
    // fails: a fault can never find the pool empty later.
    void* memory = mmap(nullptr, whole, PROT_READ | PROT_WRITE, MAP_SHARED, file.Get(), 0);
    if (memory == MAP_FAILED)
        return frame;
    frame.fData = static_cast<unsigned char*>(memory);
    frame.fCapacity = whole;
    frame.fShared = true;
    *descriptor = std::move(file);
    return frame;
}

MappedBytes MappedBytes::ForMapping(void* data, size_t bytes) {
    MappedBytes frame;
    frame.fData = static_cast<unsigned char*>(data);
    frame.fCapacity = bytes;
    frame.fShared = true;
    return frame;
}

MappedBytes::~MappedBytes() {
    Free();
}

void MappedBytes::Free() {
    if (fData == nullptr)
        return;
    if (fAllocated)
        std::free(fData);
    else
        munmap(fData, fCapacity);
}

MappedBytes::MappedBytes(MappedBytes&& other) noexcept
    : fData(std::exchange(other.fData, nullptr)),
      fCapacity(std::exchange(other.fCapacity, 0)),
      fReleased(std::exchange(other.fReleased, 0)),
      fAllocated(std::exchange(other.fAllocated, false)),
      fShared(std::exchange(other.fShared, false)) {}

MappedBytes& MappedBytes::operator=(MappedBytes&& other) noexcept {
    MappedBytes gone(std::move(*this));
    fData = std::exchange(other.fData, nullptr);
    fCapacity = std::exchange(other.fCapacity, 0);
    fReleased = std::exchange(other.fReleased, 0);
    fAllocated = std::exchange(other.fAllocated, false);
    fShared = std::exchange(other.fShared, false);
    return *this;
}

void MappedBytes::ReleaseBefore(size_t offset) {
    if (fData == nullptr || fAllocated || fShared)
        return;
    if (offset > fCapacity)
        offset = fCapacity;
    const size_t end = offset / kPageSize * kPageSize;
    if (end <= fReleased)
        return;
    // The mapping is page-aligned, so every offset rounded to pages is too.
    madvise(fData + fReleased, end - fReleased, MADV_DONTNEED);
    fReleased = end;
}

void MappedBytes::Populate(void* from, size_t size) {
    if (from == nullptr || size == 0)
        return;
    const auto start = reinterpret_cast<uintptr_t>(from) / kPageSize * kPageSize;
    const uintptr_t end = reinterpret_cast<uintptr_t>(from) + size;
    const int saved = errno;
    // Where the system does not know the advice, the pages fault as they are written.
    madvise(reinterpret_cast<void*>(start), end - start, kPopulateWrite);
    errno = saved;
}
