#include <Bitmap.h>

#include <cmath>
#include <new>

#include <View.h>

#include "BitmapStorage.h"

namespace {

// A side of the bounds in whole pixels, or 0 when the bounds are empty, inverted or too large.
// Worked in double: float edges may be anywhere in the 32-bit range.
int64 Side(float low, float high) {
    double pixels = std::floor(double(high)) - std::ceil(double(low)) + 1;
    if (!(pixels >= 1) || pixels > double(BBitmap::kMaxSide))
        return 0;
    return int64(pixels);
}

}  // namespace

BBitmap* BBitmap::Create(BRect bounds, color_space space, bool, bool) noexcept {
    int64 width = Side(bounds.left, bounds.right);
    int64 height = Side(bounds.top, bounds.bottom);
    int64 pixelBytes = BytesPerPixel(space);
    if (width == 0 || height == 0 || pixelBytes == 0)
        return nullptr;
    int64 bytesPerRow = width * pixelBytes;
    if (bytesPerRow * height > kMaxBytes)
        return nullptr;

    MappedBytes bytes =
        MappedBytes::ForFrame(size_t(height) * size_t(bytesPerRow), MappedBytes::Contents::kZeroed);
    if (bytes.Data() == nullptr)
        return nullptr;
    std::unique_ptr<Storage> storage(new (std::nothrow) Storage(std::move(bytes)));
    if (storage == nullptr)
        return nullptr;
    uint8* bits = storage->Bits();
    BRect whole(0, 0, float(width - 1), float(height - 1));
    return new (std::nothrow) BBitmap(whole, space, int32(bytesPerRow), std::move(storage), bits);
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
    view->fTarget = this;
    fChildren.emplace_back(view);
}
