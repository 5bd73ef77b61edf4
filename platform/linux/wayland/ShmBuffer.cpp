#include "ShmBuffer.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <wayland-client.h>

#include "ErrnoKeeper.h"
#include "FailureLog.h"
#include "FileSizeSignalBlock.h"
#include "StandardDescriptors.h"

namespace {

// The memfd, closed with the object; its mapping and the compositor's copy outlive it.
class MemoryFile {
public:
    // Never on a standard descriptor, where the response would be written into it.
    MemoryFile()
        : fFd(AboveStandardDescriptors(
              memfd_create("glimmerpane-frame", MFD_CLOEXEC | MFD_ALLOW_SEALING))) {}
    ~MemoryFile() { Close(); }

    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    int Get() const { return fFd; }

private:
    void Close() {
        if (fFd < 0)
            return;
        const ErrnoKeeper keep;
        close(fFd);
    }

    int fFd;
};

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
    if (fBuffer != nullptr)
        wl_buffer_destroy(fBuffer);
    if (fData != nullptr)
        munmap(fData, fSize);
}

void ShmBuffer::MapWritten() const {
#ifdef MADV_POPULATE_READ
    const ErrnoKeeper keep;
    madvise(fData, fSize, MADV_POPULATE_READ);
#endif
}

status_t ShmBuffer::Create(wl_shm* shm, uint32 format, int32 width, int32 height, int32 stride) {
    const size_t size = size_t(stride) * size_t(height);
    MemoryFile file;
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
    void* data = mmap(nullptr, size, PROT_READ, MAP_SHARED, file.Get(), 0);
    if (data == MAP_FAILED)
        return FromErrno(size);
    fData = static_cast<uint8*>(data);
    fSize = size;

    wl_shm_pool* pool = wl_shm_create_pool(shm, file.Get(), int32(size));
    if (pool == nullptr)
        return NoMemory(size);
    fBuffer = wl_shm_pool_create_buffer(pool, 0, width, height, stride, format);
    // The buffer keeps the pool's memory; the pool itself is needed no longer.
    wl_shm_pool_destroy(pool);
    if (fBuffer == nullptr)
        return NoMemory(size);
    return B_OK;
}
