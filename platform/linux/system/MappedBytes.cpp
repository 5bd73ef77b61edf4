#include "MappedBytes.h"

#include <sys/mman.h>
#include <unistd.h>

#include <utility>

namespace {

size_t PageSize() {
    static const size_t page = size_t(sysconf(_SC_PAGESIZE));
    return page;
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

MappedBytes::~MappedBytes() {
    if (fData != nullptr)
        munmap(fData, fCapacity);
}

MappedBytes::MappedBytes(MappedBytes&& other) noexcept
    : fData(std::exchange(other.fData, nullptr)),
      fCapacity(std::exchange(other.fCapacity, 0)),
      fReleased(std::exchange(other.fReleased, 0)) {}

MappedBytes& MappedBytes::operator=(MappedBytes&& other) noexcept {
    MappedBytes gone(std::move(*this));
    fData = std::exchange(other.fData, nullptr);
    fCapacity = std::exchange(other.fCapacity, 0);
    fReleased = std::exchange(other.fReleased, 0);
    return *this;
}

void MappedBytes::ReleaseBefore(size_t offset) {
    if (fData == nullptr)
        return;
    if (offset > fCapacity)
        offset = fCapacity;
    const size_t end = offset / PageSize() * PageSize();
    if (end <= fReleased)
        return;
    // The mapping is page-aligned, so every offset rounded to pages is too.
    madvise(fData + fReleased, end - fReleased, MADV_DONTNEED);
    fReleased = end;
}
