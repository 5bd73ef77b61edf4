#include <DataIO.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

BDataIO::~BDataIO() = default;

ssize_t BPositionIO::Read(void* buffer, size_t size) {
    ssize_t count = ReadAt(Position(), buffer, size);
    if (count > 0)
        Seek(count, SEEK_CUR);
    return count;
}

ssize_t BPositionIO::Write(const void* buffer, size_t size) {
    ssize_t count = WriteAt(Position(), buffer, size);
    if (count > 0)
        Seek(count, SEEK_CUR);
    return count;
}

BMallocIO::BMallocIO() = default;

BMallocIO::~BMallocIO() {
    std::free(fData);
}

const void* BMallocIO::Buffer() const {
    return fData;
}

size_t BMallocIO::BufferLength() const {
    return fLength;
}

status_t BMallocIO::Reserve(size_t capacity) {
    if (capacity <= fCapacity)
        return B_OK;
    // Doubling keeps a stream written piece by piece linear in its length.
    size_t grown = fCapacity > std::numeric_limits<size_t>::max() / 2 ? capacity : fCapacity * 2;
    size_t chosen = grown > capacity ? grown : capacity;
    void* data = std::realloc(fData, chosen);
    if (data == nullptr)
        return B_NO_MEMORY;
    fData = static_cast<uint8*>(data);
    fCapacity = chosen;
    return B_OK;
}

ssize_t BMallocIO::ReadAt(off_t position, void* buffer, size_t size) {
    if (position < 0 || buffer == nullptr)
        return B_BAD_VALUE;
    if (size_t(position) >= fLength)
        return 0;
    size_t count = fLength - size_t(position) < size ? fLength - size_t(position) : size;
    std::memcpy(buffer, fData + position, count);
    return ssize_t(count);
}

ssize_t BMallocIO::WriteAt(off_t position, const void* buffer, size_t size) {
    if (position < 0 || buffer == nullptr || size > size_t(std::numeric_limits<ssize_t>::max()))
        return B_BAD_VALUE;
    if (size == 0)
        return 0;
    if (size > std::numeric_limits<size_t>::max() - size_t(position))
        return B_BAD_VALUE;
    size_t end = size_t(position) + size;
    if (status_t status = Reserve(end); status != B_OK)
        return status;
    // A write past the end leaves zeros in the gap.
    if (size_t(position) > fLength)
        std::memset(fData + fLength, 0, size_t(position) - fLength);
    std::memcpy(fData + position, buffer, size);
    if (end > fLength)
        fLength = end;
    return ssize_t(size);
}

off_t BMallocIO::Seek(off_t position, uint32 whence) {
    off_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? fPosition : off_t(fLength);
    if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END)
        return B_BAD_VALUE;
    if ((position < 0 && base + position < 0) ||
        (position > 0 && base > std::numeric_limits<off_t>::max() - position))
        return B_BAD_VALUE;
    fPosition = base + position;
    return fPosition;
}

status_t BMallocIO::GetSize(off_t* size) const {
    if (size == nullptr)
        return B_BAD_VALUE;
    *size = off_t(fLength);
    return B_OK;
}

status_t BMallocIO::SetSize(off_t size) {
    if (size < 0)
        return B_BAD_VALUE;
    if (size_t(size) > fLength && fData == nullptr) {
        // calloc's memory reads as zeros already, and a large block's pages stay untouched
        // until they are written.
        void* data = std::calloc(1, size_t(size));
        if (data == nullptr)
            return B_NO_MEMORY;
        fData = static_cast<uint8*>(data);
        fCapacity = size_t(size);
    } else if (size_t(size) > fLength) {
        if (status_t status = Reserve(size_t(size)); status != B_OK)
            return status;
        std::memset(fData + fLength, 0, size_t(size) - fLength);
    }
    fLength = size_t(size);
    return B_OK;
}
