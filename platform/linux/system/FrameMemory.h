#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>

// Memory for a whole frame of pixels that is cheap to fill the first time. Fresh memory costs a
// page fault on the first touch of every 4 KiB page, several microseconds each under a
// hypervisor: more than the copy itself. From 2 MiB up this memory is asked for in transparent
// huge pages, one fault for each 2 MiB; the part past the last whole one stays in small pages,
// so no more is resident than is used. Released with free() like any other; null when memory
// runs out.

// Contents unspecified until written.
void* AllocateFrame(size_t bytes);

// Zero-filled, as calloc gives it, and as untouched until drawn.
void* AllocateZeroedFrame(size_t bytes);

struct FreeFrame {
    void operator()(void* memory) const { std::free(memory); }
};
using FrameStorage = std::unique_ptr<void, FreeFrame>;
