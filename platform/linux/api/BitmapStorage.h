#pragma once

#include <optional>
#include <utility>

#include <Bitmap.h>

#include "MappedBytes.h"
#include "Resampler.h"

// A bitmap's pixels: memory for a frame, from a capture or made for the bitmap; and, for a
// bitmap that takes views, the memory its views draw with.
class BBitmap::Storage {
public:
    explicit Storage(MappedBytes bytes) : fBytes(std::move(bytes)) {}

    uint8* Bits() const { return fBytes.Data(); }

    // Takes the memory for redraws into a bitmap of the size, from any bitmap or screen;
    // false when there is none.
    bool ReserveDrawing(int64 width, int64 height) {
        // Bitmaps have sides up to kMaxSide, screens up to X's 16-bit limit.
        constexpr int64 kLargestSource = 65535;
        fDrawing.emplace(width, height, kLargestSource);
        return fDrawing->IsValid();
    }
    // Null for a bitmap that takes no views.
    RedrawMemory* Drawing() { return fDrawing ? &*fDrawing : nullptr; }

private:
    MappedBytes fBytes;
    std::optional<RedrawMemory> fDrawing;
};
