#include "ShmBuffer.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include <wayland-client.h>

#include "ErrnoKeeper.h"
#include "FailureLog.h"
#include "FileSizeSignalBlock.h"
#include "StandardDescriptors.h"

namespace {

// A new memfd, never on a standard descriptor, where the response would be written into it;
// -1 inside when it can not be had, errno saying why.
FileDescriptor MemoryFile() {
    return FileDescriptor(AboveStandardDescriptors(
        memfd_create("glimmerpane-frame", MFD_CLOEXEC | MFD_ALLOW_SEALING)));
}

// A memfd that can not grow is memory running out, whatever the call says.
status_t FromErrno(size_t size) {
    if (errno != ENOMEM && errno != ENOSPC) {
        LogFailure("can not make %zu bytes of shared memory for a frame: %s", size,
                   std::strerror(errno));
        return B_IO_ERROR;
    }
    errno = ENOMEM;
    LogFailure("no memory for %zu bytes of shared memory for a frame", size);
    return B_NO_MEMORY;
}

status_t NoMemory(size_t size) {
    errno = ENOMEM;
    return FromErrno(size);
}

}  // namespace

ShmBuffer::~ShmBuffer() {
    const ErrnoKeeper keep;
    DestroyBuffer();
    if (fData != nullptr)
        munmap(fData, fSize);
    fFile = FileDescriptor();
}

void ShmBuffer::DestroyBuffer() {
    if (fBuffer != nullptr)
        wl_buffer_destroy(fBuffer);
    fBuffer = nullptr;
}

void ShmBuffer::MapWritten() const {
#ifdef MADV_POPULATE_READ
    const ErrnoKeeper keep;
    madvise(fData, fSize, MADV_POPULATE_READ);
#endif
}

status_t ShmBuffer::Remake(size_t size) {
    {
        const ErrnoKeeper keep;
        DestroyBuffer();
        if (fData != nullptr)
            munmap(fData, fSize);
        fData = nullptr;
        fSize = 0;
        fFile = FileDescriptor();
    }

    FileDescriptor file = MemoryFile();
    if (file.Get() < 0)
        return FromErrno(size);
    {
        // Past the file size limit: EFBIG, and the capture's page names it.
        FileSizeSignalBlock quiet;
        while (ftruncate(file.Get(), off_t(size)) != 0) {
            if (errno != EINTR)
                return FromErrno(size);
        }
    }
    if (fcntl(file.Get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0)
        return FromErrno(size);
    // Writable too: a frame handed over as it lies here is a bitmap's memory.
    void* data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, file.Get(), 0);
    if (data == MAP_FAILED)
        return FromErrno(size);
    fData = static_cast<uint8*>(data);
    fSize = size;
    fFile = std::move(file);
    return B_OK;
}

status_t ShmBuffer::Fit(wl_shm* shm, uint32 format, int32 width, int32 height, int32 stride) {
    if (fBuffer != nullptr && format == fFormat && width == fWidth && height == fHeight &&
        stride == fStride)
        return B_OK;
    const size_t size = size_t(stride) * size_t(height);
    if (fData == nullptr || fSize != size) {
        if (status_t status = Remake(size); status != B_OK)
            return status;
    }
    DestroyBuffer();
    wl_shm_pool* pool = wl_shm_create_pool(shm, fFile.Get(), int32(fSize));
    if (pool == nullptr)
        return NoMemory(size);
    fBuffer = wl_shm_pool_create_buffer(pool, 0, width, height, stride, format);
    // The buffer keeps the pool's memory; the pool itself is needed no longer.
    wl_shm_pool_destroy(pool);
    if (fBuffer == nullptr)
        return NoMemory(size);
    fFormat = format;
    fWidth = width;
    fHeight = height;
    fStride = stride;
    return B_OK;
}

MappedBytes ShmBuffer::HandOver() {
    const ErrnoKeeper keep;
    DestroyBuffer();
    MappedBytes memory = MappedBytes::ForMapping(std::exchange(fData, nullptr), fSize);
    fSize = 0;
    fFile = FileDescriptor();
    return memory;
}
