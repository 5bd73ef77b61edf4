#pragma once

#include <SupportDefs.h>

#include "FileDescriptor.h"
#include "MappedBytes.h"

struct wl_buffer;
struct wl_shm;

// A wl_shm buffer over memory of this process's own: a memfd, sealed at its size so that the
// compositor never finds it shorter than it mapped, and mapped here once. It is kept from one
// frame to the next, and its wl_buffer remade only when a frame is offered in another layout.
class ShmBuffer {
public:
    ShmBuffer() = default;
    ~ShmBuffer();

    ShmBuffer(const ShmBuffer&) = delete;
    ShmBuffer& operator=(const ShmBuffer&) = delete;

    // Makes the wl_buffer of stride x height bytes in the wl_shm format, over the memory there
    // is when it holds that much, over new memory otherwise; the same one again when it is in
    // this layout already. Memory of another size is made anew. B_NO_MEMORY (errno ENOMEM)
    // when the memory can not be had; B_IO_ERROR with errno for any other refusal.
    status_t Fit(wl_shm* shm, uint32 format, int32 width, int32 height, int32 stride);

    wl_buffer* Get() const { return fBuffer; }

    // Maps in, at once, the pages the compositor has written, instead of one fault for each
    // page read. Only a hint: where the system does not take it, the pages come as read.
    void MapWritten() const;
    const uint8* Data() const { return fData; }

    // Gives the memory up as a frame's, the wl_buffer destroyed; the buffer is empty after.
    MappedBytes HandOver();

private:
    void DestroyBuffer();
    // New memory of bytes in place of what there was.
    status_t Remake(size_t bytes);

    FileDescriptor fFile;
    wl_buffer* fBuffer = nullptr;
    uint8* fData = nullptr;
    size_t fSize = 0;
    // The layout of fBuffer.
    uint32 fFormat = 0;
    int32 fWidth = 0;
    int32 fHeight = 0;
    int32 fStride = 0;
};
