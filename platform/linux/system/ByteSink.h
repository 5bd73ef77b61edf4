#pragma once

#include <cstddef>

#include <SupportDefs.h>

// Where an encoder's bytes go: appended in order, or, where the sink can, written in place into
// room made at its end at once, by several threads in parts that do not overlap.
class ByteSink {
public:
    virtual ~ByteSink() = default;

    // B_OK when every byte is taken, else the status that stopped them.
    virtual status_t Append(const void* bytes, size_t size) = 0;

    // Makes the sink `size` bytes longer and gives the first of them in *room, to be written
    // (every byte of them) before the sink is read: B_OK, B_NOT_ALLOWED where the sink only
    // appends, or B_NO_MEMORY. A null *room on anything but B_OK.
    virtual status_t MakeRoom(size_t size, uint8** room) {
        (void)size;
        *room = nullptr;
        return B_NOT_ALLOWED;
    }
};
