#pragma once

#include <DataIO.h>

#include "ByteSink.h"

// A stream as the encoder's sink: appends are writes, and a memory stream positioned at its end
// makes room in place (its SetSize, calloc's untouched pages where it was empty) and stands at
// its new end, and the encoder's threads then fill the room, as BMallocIO allows writes that do not
// overlap at once.
class DataIOSink : public ByteSink {
public:
    explicit DataIOSink(BDataIO* stream);

    status_t Append(const void* bytes, size_t size) override;
    status_t MakeRoom(size_t size, uint8** room) override;

private:
    BDataIO* fStream;
    BMallocIO* fMemory = nullptr;
};
