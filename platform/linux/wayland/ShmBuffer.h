#pragma once

#include <SupportDefs.h>

struct wl_buffer;
struct wl_shm;

// A wl_shm buffer over memory of this process's own: a memfd, sealed at its size so that the
// compositor never finds it shorter than it mapped, and mapped here once.
class ShmBuffer {
public:
    ShmBuffer() = default;
    ~ShmBuffer();

    ShmBuffer(const ShmBuffer&) = delete;
    ShmBuffer& operator=(const ShmBuffer&) = delete;

    // Makes a buffer of stride x height bytes in the wl_shm format. B_NO_MEMORY (errno
    // ENOMEM) when the memory can not be had; B_IO_ERROR with errno for any other refusal.
    status_t Create(wl_shm* shm, uint32 format, int32 width, int32 height, int32 stride);

    wl_buffer* Get() const { return fBuffer; }

    // Maps in, at once, the pages the compositor has written, instead of one fault for each
    // page read. Only a hint: where the system does not take it, the pages come as read.
    void MapWritten() const;
    const uint8* Data() const { return fData; }

private:
    wl_buffer* fBuffer = nullptr;
    uint8* fData = nullptr;
    size_t fSize = 0;
};
