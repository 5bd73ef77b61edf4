#pragma once

#include <optional>
#include <utility>

#include <Bitmap.h>

#include "MappedBytes.h"
#include "Resampler.h"
#include "ScreenCapture.h"
#include "SharedSlots.h"

// A bitmap's pixels: memory for a frame, from a capture or made for the bitmap, or rows the
// screen reads into, lent by its backend; and, for a
// bitmap that takes views, the memory its views draw with; and for a large bitmap made for the
// program, its share of the memory this user's runs may hold together.
class BBitmap::Storage {
public:
    explicit Storage(MappedBytes bytes, SlotClaim share = SlotClaim())
        : fShare(std::move(share)), fBytes(std::move(bytes)) {}

    uint8* Bits() const { return fLent.memory != nullptr ? fLent.bits : fBytes.Data(); }

    // Takes rows the screen lends as the pixels, in place of the bitmap's own memory, which goes
    // back, and gives where they start.
    uint8* TakeRows(SharedRows rows) {
        fLent = std::move(rows);
        fBytes = MappedBytes();
        return fLent.bits;
    }
    bool SharesRows() const { return fLent.memory != nullptr; }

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
    SharedRows fLent;
    std::optional<RedrawMemory> fDrawing;
};
