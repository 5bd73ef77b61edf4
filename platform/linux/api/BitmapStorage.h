#pragma once

#include <utility>

#include <Bitmap.h>

#include "MappedBytes.h"

// A bitmap's pixels: memory for a frame, from a capture or made for the bitmap.
class BBitmap::Storage {
public:
    explicit Storage(MappedBytes bytes) : fBytes(std::move(bytes)) {}

    uint8* Bits() const { return fBytes.Data(); }

private:
    MappedBytes fBytes;
};
