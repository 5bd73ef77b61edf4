#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "FileDescriptor.h"

// The memory a frame source hands its frames to every viewer through: one memory file the
// source writes, sealed so that no holder of it can write, shrink or grow it, which each viewer
// maps read-only once and copies each frame it sends out of. The file is slots of frames in
// turn, each after a guard of two words: the stamp of the frame being written, set before its
// bytes, and that of the frame written, set after them; a copy between two equal readings of
// them, both the stamp the source named, holds that frame whole.

// Where a frame lies in the memory, and the stamp its slot shows while it holds it.
struct SharedFrameRef {
    uint64_t offset = 0;
    uint64_t length = 0;
    uint64_t stamp = 0;
};

// The bytes before a slot's frame: the guard, a cache line of its own.
constexpr uint64_t kSharedGuardBytes = 64;

// The source's side: writes each frame into the next slot, making new, larger memory when a
// frame does not fit.
class FrameRing {
public:
    FrameRing() = default;
    FrameRing(const FrameRing&) = delete;
    FrameRing& operator=(const FrameRing&) = delete;

    // The memory the frames go to, as a viewer is to be given it.
    struct Memory {
        FileDescriptor file;
        uint64_t size = 0;
        // Counts the memories made, from 1.
        uint64_t generation = 0;
        // The source's writable mapping.
        char* bytes = nullptr;
        ~Memory();
    };

    // Writes length bytes into the next slot and says where; false with errno set when no memory
    // for them can be had. Memory() may be new memory afterwards.
    bool Put(const void* bytes, size_t length, SharedFrameRef* where);
    std::shared_ptr<const Memory> CurrentMemory() const { return fMemory; }

private:
    bool Remake(size_t length);

    std::shared_ptr<Memory> fMemory;
    uint64_t fSlotBytes = 0;
    uint64_t fNextSlot = 0;
    uint64_t fStamp = 0;
};

// The viewer's side: the source's memory, mapped read-only once its descriptor has been checked
// to be sealed memory of the size the source said.
class SharedFrames {
public:
    SharedFrames() = default;
    ~SharedFrames();
    SharedFrames(const SharedFrames&) = delete;
    SharedFrames& operator=(const SharedFrames&) = delete;

    // Maps the memory in file, which the source said is size bytes, in place of any before.
    // False with errno set: EPROTO when the file is no memory sealed against writes and changes
    // of its size, or is not size bytes long; mmap's errno when it can not be mapped.
    bool Map(FileDescriptor file, uint64_t size);
    bool Mapped() const { return fBytes != nullptr; }
    // Whether where lies within the memory, on a slot's start.
    bool Holds(const SharedFrameRef& where) const;
    // Copies the frame where names into out, which holds where.length bytes; false when its
    // slot holds another frame, or began to hold another as it was copied. where must be held.
    bool CopyOut(const SharedFrameRef& where, char* out) const;

private:
    void Unmap();

    const char* fBytes = nullptr;
    uint64_t fSize = 0;
};
