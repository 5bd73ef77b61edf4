#pragma once

#include <cstddef>

#include "FileDescriptor.h"

// Memory whose pages the process manages: the one owner of the capture's frames, the bitmaps'
// pixels and the encoder's output, and the one place that tells the system how their pages are
// to be used. Null Data() when the system gives no memory.
class MappedBytes {
public:
    MappedBytes() = default;
    // A mapping of its own for one buffer whose largest size is known but rarely reached: only
    // the pages written ever become resident, and those already passed on can be handed back at
    // once (ReleaseBefore), so bytes copied onward from here are held once, not twice.
    explicit MappedBytes(size_t capacity);

    // Memory for a whole frame of pixels that is cheap to fill the first time. Fresh
    // memory costs a page fault on the first touch of every 4 KiB page, several microseconds
    // each under a hypervisor: more than the copy itself. From 2 MiB up it is asked for in
    // transparent huge pages, one fault for each 2 MiB, the last one included where the frame
    // fills more than half of it; a shorter last part stays in small pages, so that no more is
    // resident than is used. It comes from the C library's
    // allocator, which maps blocks this large on its own, so that memory checkers watch its
    // edges as they watch any other block's.
    enum class Contents {
        kUnspecified,  // until written
        kZeroed,       // as calloc gives it, and as untouched until drawn
    };
    static MappedBytes ForFrame(size_t bytes, Contents contents);

    // Memory for a whole frame that another process (the display server) writes into: a
    // memory file mapped shared, its descriptor in *descriptor for the caller to hand over or
    // let close. In huge pages the administrator has reserved (kHuge), so that the server's writes
    // into it fault once each 2 MiB rather than each 4 KiB. It is null at once, before any file is
    // made, when too few of them are free; the pages are reserved as it is made, so a fault
    // never finds them gone later. kSmall is the same in small pages, much slower to fill the first
    // time. Null too where the file would pass the process's file size limit.
    enum class Pages { kHuge, kSmall };
    static MappedBytes ForSharedFrame(size_t bytes, Pages pages, FileDescriptor* descriptor);

    // Takes over a shared mapping of bytes already made with mmap, unmapped with the object:
    // a frame that lies as it is in memory another process wrote, handed on without a copy.
    static MappedBytes ForMapping(void* data, size_t bytes);

    ~MappedBytes();

    MappedBytes(MappedBytes&& other) noexcept;
    MappedBytes& operator=(MappedBytes&& other) noexcept;
    MappedBytes(const MappedBytes&) = delete;
    MappedBytes& operator=(const MappedBytes&) = delete;

    unsigned char* Data() const { return fData; }

    // Hands back every whole page before offset that is not handed back yet; they read as
    // zeros afterwards. Only for memory of a mapping of its own.
    void ReleaseBefore(size_t offset);

    // Makes the pages that hold the bytes from `from` on resident and writable at once: one
    // system call where writing them would fault once a page, which costs several times more
    // under a hypervisor. Nothing changes in what they hold; where the system can not, they
    // fault as before.
    static void Populate(void* from, size_t size);

private:
    void Free();

    unsigned char* fData = nullptr;
    size_t fCapacity = 0;
    size_t fReleased = 0;
    // Made by the C library's allocator, so given back to it.
    bool fAllocated = false;
    // A shared mapping: its pages belong to the memory file, so none is handed back early.
    bool fShared = false;
};
