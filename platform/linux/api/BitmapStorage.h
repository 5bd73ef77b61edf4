#pragma once

#include <optional>
#include <utility>

#include <Bitmap.h>

#include "MappedBytes.h"
#include "Resampler.h"
#include "SharedSlots.h"

// A bitmap's pixels: memory for a frame, from a capture or made for the bitmap; and, for a
// bitmap that takes views, the memory its views draw with; and for a large bitmap made for the
// program, its share of the memory this user's runs may hold together.
class BBitmap::Storage {
public:
    explicit Storage(MappedBytes bytes, SlotClaim share = SlotClaim())
        : fShare(std::move(share)), fBytes(std::move(bytes)) {}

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
    // Given back after the memory it counts.
    SlotClaim fShare;
    MappedBytes fBytes;
    std::optional<RedrawMemory> fDrawing;
};
