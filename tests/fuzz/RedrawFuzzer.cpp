// Bitmap creation and the redraw with arbitrary bounds. The input holds, as 32-bit floats in
// machine order, the bounds of the source bitmap, the bounds of the target bitmap, the frame of
// the view on the target, and the source and destination rectangles of the drawing (left, top,
// right, bottom each); then one byte the target is filled with, then the source's pixels,
// repeated to fill it. Bitmaps must be made exactly as their bounds allow, and the drawing must
// stay inside the target and write only averages of source pixels: every byte of the target
// ends between the lowest and the highest of its channel in the source, or as it was filled;
// and the memory the target took for drawing must be enough.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

#include <Bitmap.h>
#include <View.h>

#include "Check.h"

namespace {

// Larger bitmaps are made and checked but not drawn, to keep each run short.
constexpr int64_t kMaxDrawnPixels = int64_t(1) << 18;

class Input {
public:
    Input(const uint8_t* data, size_t size) : fData(data), fSize(size) {}

    float Float() {
        uint8_t bytes[sizeof(float)] = {};
        Take(bytes, sizeof bytes);
        float value;
        std::memcpy(&value, bytes, sizeof value);
        return value;
    }
    BRect Rect() {
        float left = Float(), top = Float(), right = Float(), bottom = Float();
        return BRect(left, top, right, bottom);
    }
    uint8_t Byte() {
        uint8_t byte = 0;
        Take(&byte, 1);
        return byte;
    }
    const uint8_t* Rest() const { return fData; }
    size_t Left() const { return fSize; }

private:
    void Take(uint8_t* to, size_t count) {
        count = std::min(count, fSize);
        std::memcpy(to, fData, count);
        fData += count;
        fSize -= count;
    }

    const uint8_t* fData;
    size_t fSize;
};

// Bounds that any bitmap must take: whole numbers, the right way round, and small.
bool Plain(const BRect& bounds) {
    for (float edge : {bounds.left, bounds.top, bounds.right, bounds.bottom}) {
        if (!(std::fabs(edge) <= 1e6f) || edge != std::floor(edge))
            return false;
    }
    return bounds.IsValid() && bounds.Width() < 4096 && bounds.Height() < 4096;
}

std::unique_ptr<BBitmap> Make(const BRect& bounds, bool acceptsViews) {
    std::unique_ptr<BBitmap> bitmap(BBitmap::Create(bounds, B_RGB32, acceptsViews, false));
    if (Plain(bounds))
        Check(bitmap != nullptr, "plain bounds make a bitmap");
    if (bitmap == nullptr)
        return bitmap;
    Check(bounds.IsValid(), "a bitmap only from valid bounds");
    BRect made = bitmap->Bounds();
    Check(made.left == 0 && made.top == 0, "the bitmap's bounds start at 0, 0");
    Check(bitmap->Width() >= 1 && bitmap->Width() <= BBitmap::kMaxSide && bitmap->Height() >= 1 &&
              bitmap->Height() <= BBitmap::kMaxSide,
          "sides within the limits");
    Check(bitmap->BytesPerRow() >= bitmap->Width() * 4 &&
              bitmap->BitsLength() >= int64_t(bitmap->BytesPerRow()) * bitmap->Height() &&
              bitmap->BitsLength() <= BBitmap::kMaxBytes,
          "rows that hold the width, within the byte limit");
    if (Plain(bounds))
        Check(bitmap->Width() == int32_t(bounds.Width()) + 1 &&
                  bitmap->Height() == int32_t(bounds.Height()) + 1,
              "plain bounds give their own size");
    return bitmap;
}

int64_t Pixels(const BBitmap& bitmap) {
    return int64_t(bitmap.Width()) * bitmap.Height();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input input(data, size);
    BRect sourceBounds = input.Rect();
    BRect targetBounds = input.Rect();
    BRect frame = input.Rect();
    BRect from = input.Rect();
    BRect to = input.Rect();
    uint8_t fill = input.Byte();

    std::unique_ptr<BBitmap> source = Make(sourceBounds, false);
    std::unique_ptr<BBitmap> target = Make(targetBounds, true);
    if (source == nullptr || target == nullptr || Pixels(*source) > kMaxDrawnPixels ||
        Pixels(*target) > kMaxDrawnPixels)
        return 0;

    uint8_t low[4] = {255, 255, 255, 255}, high[4] = {0, 0, 0, 0};
    auto* in = static_cast<uint8_t*>(source->Bits());
    for (int32_t y = 0; y < source->Height(); y++) {
        uint8_t* row = in + int64_t(y) * source->BytesPerRow();
        for (int64_t i = 0; i < int64_t(source->Width()) * 4; i++) {
            int64_t at = y * int64_t(source->Width()) * 4 + i;
            row[i] = input.Left() > 0 ? input.Rest()[at % int64_t(input.Left())] : uint8_t(at);
            low[i % 4] = std::min(low[i % 4], row[i]);
            high[i % 4] = std::max(high[i % 4], row[i]);
        }
    }
    auto* out = static_cast<uint8_t*>(target->Bits());
    std::memset(out, fill, size_t(target->BitsLength()));

    BView* view = new BView(frame, "", 0, 0);
    target->AddChild(view);
    target->Lock();
    // The target took, when it was made, all the memory any drawing into it needs.
    errno = 0;
    view->DrawBitmap(source.get(), from, to);
    Check(errno != ENOMEM, "the drawing finds the memory its target took for it");
    target->Unlock();

    for (int32_t y = 0; y < target->Height(); y++) {
        const uint8_t* row = out + int64_t(y) * target->BytesPerRow();
        for (int64_t i = 0; i < int64_t(target->Width()) * 4; i++) {
            uint8_t byte = row[i];
            Check(byte == fill || (byte >= low[i % 4] && byte <= high[i % 4]),
                  "each target byte as filled or between the source's lowest and highest");
        }
    }
    return 0;
}
