#pragma once

#include "Rect.h"
#include "SupportDefs.h"

// A set of rectangles of pixels, in the inclusive coordinates of BRect. It holds at most
// kMostRects of them in its own storage, so adding one never allocates: one more than that
// makes them all their bounding box, Frame(). The rectangles may overlap; none is invalid.
class BRegion {
public:
    static constexpr int32 kMostRects = 64;

    BRegion() = default;
    explicit BRegion(BRect rect) { Set(rect); }

    // No rectangle at all.
    void MakeEmpty() { fCount = 0; }
    // Only rect; empty when rect is invalid.
    void Set(BRect rect);
    // Adds rect; an invalid one adds nothing, one already within another only keeps it.
    void Include(BRect rect);
    void Include(const BRegion* region);

    int32 CountRects() const { return fCount; }
    // The rectangle at index, from 0 to CountRects() - 1; an invalid one beyond.
    BRect RectAt(int32 index) const;
    // The smallest rectangle that holds them all; an invalid one when there are none.
    BRect Frame() const;
    bool Intersects(BRect rect) const;

private:
    BRect fRects[kMostRects];
    int32 fCount = 0;
};
