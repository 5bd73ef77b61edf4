#include <View.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include <Bitmap.h>

#include "BitmapStorage.h"
#include "FailureLog.h"
#include "Resampler.h"

namespace {

// Whole pixels from first to last edge, inclusive; empty when last < first.
struct Span {
    int64 first;
    int64 last;
    int64 Size() const { return last - first + 1; }
};

// Edges far beyond any bitmap are held at 2^40 pixels out, where moving between spaces cannot
// overflow; an edge that is not a number makes the span empty. Halves round away from zero.
// Adding the half is exact: a float has a fraction only below 2^23, and a double holds every
// half up to 2^52.
int64 Edge(float value) {
    constexpr double kFar = double(int64(1) << 40);
    const double edge = std::clamp(double(value), -kFar, kFar);
    return edge < 0 ? -int64(0.5 - edge) : int64(edge + 0.5);
}

Span Pixels(float low, float high) {
    if (std::isnan(low) || std::isnan(high))
        return {0, -1};
    return {Edge(low), Edge(high)};
}

Span Intersect(Span a, Span b) {
    return {std::max(a.first, b.first), std::min(a.last, b.last)};
}

PixelRows Rows(const BBitmap* bitmap, Span x, Span y) {
    uint8* bits = static_cast<uint8*>(bitmap->Bits()) + y.first * int64(bitmap->BytesPerRow()) +
                  x.first * BytesPerPixel(bitmap->ColorSpace());
    return {bits, bitmap->BytesPerRow(), int32(x.Size()), int32(y.Size())};
}

}  // namespace

BView::BView(BRect frame, const char* name, uint32, uint32)
    : fFrame(frame), fName(name ? name : "") {}

BView::~BView() = default;

BRect BView::Bounds() const {
    return BRect(0, 0, fFrame.Width(), fFrame.Height());
}

void BView::DrawBitmap(const BBitmap* bitmap, BRect source, BRect destination) {
    if (fTarget == nullptr || bitmap == nullptr || bitmap->ColorSpace() != fTarget->ColorSpace() ||
        BytesPerPixel(bitmap->ColorSpace()) != 4)
        return;

    BRect sourceBounds = bitmap->Bounds();
    Span sourceX =
        Intersect(Pixels(source.left, source.right), Pixels(sourceBounds.left, sourceBounds.right));
    Span sourceY =
        Intersect(Pixels(source.top, source.bottom), Pixels(sourceBounds.top, sourceBounds.bottom));

    // The view covers its frame of the target; drawing stays inside both.
    BRect targetBounds = fTarget->Bounds();
    Span frameX = Pixels(fFrame.left, fFrame.right);
    Span frameY = Pixels(fFrame.top, fFrame.bottom);
    Span clipX = Intersect(frameX, Pixels(targetBounds.left, targetBounds.right));
    Span clipY = Intersect(frameY, Pixels(targetBounds.top, targetBounds.bottom));

    Span toX = Pixels(destination.left, destination.right);
    Span toY = Pixels(destination.top, destination.bottom);
    if (sourceX.Size() < 1 || sourceY.Size() < 1 || clipX.Size() < 1 || clipY.Size() < 1 ||
        toX.Size() < 1 || toY.Size() < 1)
        return;

    // The memory the target took for its views; none can run short here, on any thread. The
    // resampler draws the part of the destination that falls within the rows it is given,
    // each pixel with the weights of the whole.
    auto draw = [&](Span x, Span y) {
        if (x.Size() < 1 || y.Size() < 1)
            return;
        if (!Resample(Rows(bitmap, sourceX, sourceY), Rows(fTarget, x, y),
                      toX.first + frameX.first - x.first, toY.first + frameY.first - y.first,
                      toX.Size(), toY.Size(), fTarget->fStorage->Drawing())) {
            errno = ENOMEM;
            LogFailure("no memory to redraw a bitmap of %d x %d", bitmap->Width(),
                       bitmap->Height());
        }
    };
    if (!fClipped) {
        draw(clipX, clipY);
        return;
    }
    for (int32 i = 0; i < fClipping.CountRects(); i++) {
        const BRect rect = fClipping.RectAt(i);
        const Span x = Pixels(rect.left, rect.right);
        const Span y = Pixels(rect.top, rect.bottom);
        draw(Intersect(clipX, {x.first + frameX.first, x.last + frameX.first}),
             Intersect(clipY, {y.first + frameY.first, y.last + frameY.first}));
    }
}

void BView::ConstrainClippingRegion(BRegion* region) {
    fClipped = region != nullptr;
    if (region != nullptr)
        fClipping = *region;
    else
        fClipping.MakeEmpty();
}
