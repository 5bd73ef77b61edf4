#include <Bitmap.h>

#include <cerrno>
#include <cmath>
#include <new>

#include <View.h>

#include "BitmapStorage.h"
#include "Deadline.h"
#include "FailureLog.h"
#include "SharedSlots.h"

namespace {

// The memory the bitmaps of all of this user's runs may hold at once, in MiB, counted for every
// bitmap of kSharedFrom bytes and more: the sizes a request asks for that can exhaust a machine
// when many come at once. Smaller ones are not counted, and cost no lock.
constexpr uint32 kSharedMebibytes = 1024;
constexpr int64 kSharedFrom = int64(16) << 20;
constexpr char kSharedBound[] = "GLIMMERPANE_MEMORY_MIB";

// Takes the bitmap's share of the bound, waiting for others to give theirs back as long as a
// capture may take. False, errno ENOMEM, when there is no room; a bound that can not be counted
// (no runtime directory) holds nothing back.
bool TakeShare(int64 bytes, int64 width, int64 height, SlotClaim* share) {
    if (bytes < kSharedFrom)
        return true;
    const uint32 total = BoundFromEnvironment(kSharedBound, kSharedMebibytes, uint32(1) << 20);
    const uint32 count = uint32((bytes + (int64(1) << 20) - 1) >> 20);
    const status_t taken = SlotClaim::Take(
        "memory", total, count, Deadline::FromNow(Deadline::kCaptureMilliseconds), share);
    if (taken == B_OK || taken == B_ERROR)
        return true;
    errno = ENOMEM;
    LogFailure(
        "no room for a bitmap of %lld x %lld pixels: with it, the bitmaps of this user's "
        "runs would hold more than %s=%u MiB",
        (long long)width, (long long)height, kSharedBound, unsigned(total));
    return false;
}

// A side of the bounds in whole pixels, or 0 when the bounds are empty, inverted or too large.
// Worked in double: float edges may be anywhere in the 32-bit range.
int64 Side(float low, float high) {
    double pixels = std::floor(double(high)) - std::ceil(double(low)) + 1;
    if (!(pixels >= 1) || pixels > double(BBitmap::kMaxSide))
        return 0;
    return int64(pixels);
}

}  // namespace

BBitmap* BBitmap::Create(BRect bounds, color_space space, bool acceptsViews, bool) noexcept {
    int64 width = Side(bounds.left, bounds.right);
    int64 height = Side(bounds.top, bounds.bottom);
    int64 pixelBytes = BytesPerPixel(space);
    if (width == 0 || height == 0 || pixelBytes == 0 || width * pixelBytes * height > kMaxBytes) {
        errno = EINVAL;
        LogFailure(
            "no bitmap of bounds %g, %g to %g, %g: sides run from 1 to %lld pixels, "
            "and its pixels take at most %lld MiB",
            double(bounds.left), double(bounds.top), double(bounds.right), double(bounds.bottom),
            (long long)kMaxSide, (long long)(kMaxBytes >> 20));
        return nullptr;
    }
    int64 bytesPerRow = width * pixelBytes;

    SlotClaim share;
    if (!TakeShare(height * bytesPerRow, width, height, &share))
        return nullptr;
    // All the memory a bitmap that takes views needs is taken here, where it can fail: its
    // pixels, what its views draw with, and the place of its first view.
    MappedBytes bytes =
        MappedBytes::ForFrame(size_t(height) * size_t(bytesPerRow), MappedBytes::Contents::kZeroed);
    std::unique_ptr<Storage> storage(
        bytes.Data() == nullptr ? nullptr
                                : new (std::nothrow) Storage(std::move(bytes), std::move(share)));
    if (storage != nullptr && acceptsViews && !storage->ReserveDrawing(width, height))
        storage.reset();
    std::unique_ptr<BBitmap> bitmap;
    if (storage != nullptr) {
        uint8* bits = storage->Bits();
        BRect whole(0, 0, float(width - 1), float(height - 1));
        bitmap.reset(new (std::nothrow)
                         BBitmap(whole, space, int32(bytesPerRow), std::move(storage), bits));
    }
    if (bitmap != nullptr && acceptsViews) {
        try {
            bitmap->fChildren.reserve(1);
        } catch (const std::bad_alloc&) {
            bitmap.reset();
        }
    }
    if (bitmap == nullptr) {
        errno = ENOMEM;
        LogFailure("no memory for a bitmap of %lld x %lld pixels", (long long)width,
                   (long long)height);
    }
    return bitmap.release();
}

BBitmap::BBitmap(BRect bounds, color_space space, int32 bytesPerRow,
                 std::unique_ptr<Storage> storage, uint8* bits)
    : fBounds(bounds),
      fColorSpace(space),
      fBytesPerRow(bytesPerRow),
      fStorage(std::move(storage)),
      fBits(bits) {}

BBitmap::~BBitmap() {
    // The views draw into the pixels: they go first.
    fChildren.clear();
}

int32 BBitmap::Width() const {
    return int32(fBounds.right - fBounds.left) + 1;
}

int32 BBitmap::Height() const {
    return int32(fBounds.bottom - fBounds.top) + 1;
}

int64 BBitmap::BitsLength() const {
    return int64(fBytesPerRow) * Height();
}

bool BBitmap::Lock() {
    fLock.lock();
    return true;
}

void BBitmap::Unlock() {
    fLock.unlock();
}

void BBitmap::AddChild(BView* view) {
    if (view == nullptr || view->fTarget != nullptr)
        return;
    // The first view has its place from Create; a further one may find no memory, and then
    // stays unattached, drawing nothing.
    try {
        fChildren.emplace_back(view);
    } catch (const std::bad_alloc&) {
        LogFailure("no memory to attach a view");
        return;
    }
    view->fTarget = this;
}
