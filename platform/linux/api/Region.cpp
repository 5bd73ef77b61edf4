#include <Region.h>

#include <algorithm>

namespace {

bool Within(const BRect& inner, const BRect& outer) {
    return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
           inner.bottom <= outer.bottom;
}

bool Overlap(const BRect& a, const BRect& b) {
    return a.left <= b.right && b.left <= a.right && a.top <= b.bottom && b.top <= a.bottom;
}

}  // namespace

void BRegion::Set(BRect rect) {
    fCount = 0;
    Include(rect);
}

void BRegion::Include(BRect rect) {
    if (!rect.IsValid())
        return;
    for (int32 i = 0; i < fCount; i++) {
        if (Within(rect, fRects[i]))
            return;
    }
    // Those the new one holds give their places up.
    int32 kept = 0;
    for (int32 i = 0; i < fCount; i++) {
        if (!Within(fRects[i], rect))
            fRects[kept++] = fRects[i];
    }
    fCount = kept;
    if (fCount == kMostRects) {
        const BRect frame = Frame();
        fRects[0] = BRect(std::min(frame.left, rect.left), std::min(frame.top, rect.top),
                          std::max(frame.right, rect.right), std::max(frame.bottom, rect.bottom));
        fCount = 1;
        return;
    }
    fRects[fCount++] = rect;
}

void BRegion::Include(const BRegion* region) {
    if (region == nullptr || region == this)
        return;
    for (int32 i = 0; i < region->fCount; i++) Include(region->fRects[i]);
}

BRect BRegion::RectAt(int32 index) const {
    if (index < 0 || index >= fCount)
        return BRect();
    return fRects[index];
}

BRect BRegion::Frame() const {
    if (fCount == 0)
        return BRect();
    BRect frame = fRects[0];
    for (int32 i = 1; i < fCount; i++) {
        frame.left = std::min(frame.left, fRects[i].left);
        frame.top = std::min(frame.top, fRects[i].top);
        frame.right = std::max(frame.right, fRects[i].right);
        frame.bottom = std::max(frame.bottom, fRects[i].bottom);
    }
    return frame;
}

bool BRegion::Intersects(BRect rect) const {
    if (!rect.IsValid())
        return false;
    for (int32 i = 0; i < fCount; i++) {
        if (Overlap(fRects[i], rect))
            return true;
    }
    return false;
}
