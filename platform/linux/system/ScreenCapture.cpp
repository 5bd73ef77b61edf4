#include "ScreenCapture.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "FailureLog.h"

status_t ScreenCapture::CaptureInto(const CaptureArea& area, bool drawCursor,
                                    const PixelRows& target) {
    if (target.bits == nullptr || target.width != area.width || target.height != area.height)
        return B_BAD_VALUE;
    PixelFrame frame;
    if (status_t status = Capture(area, drawCursor, &frame); status != B_OK)
        return status;
    // A backend may give less than the area, clipped to a screen that has shrunk since.
    if (frame.width != area.width || frame.height != area.height) {
        errno = EINVAL;
        LogFailure("the screen gave %d x %d pixels for an area of %d x %d", frame.width,
                   frame.height, area.width, area.height);
        return B_BAD_VALUE;
    }
    for (int32 row = 0; row < area.height; row++)
        std::memcpy(target.bits + row * target.bytesPerRow, frame.bits + row * frame.bytesPerRow,
                    size_t(area.width) * 4);
    return B_OK;
}

status_t ScreenCapture::ShareRows(const CaptureArea&, SharedRows*) {
    return B_UNSUPPORTED;
}

status_t ScreenCapture::WaitForChange(bigtime_t, uint32* changes, ScreenAreas* damaged) {
    *changes = B_SCREEN_PIXELS_CHANGED;
    if (damaged != nullptr)
        damaged->Whole(Width(), Height());
    return B_OK;
}

status_t ScreenCapture::CaptureChanges(const ScreenAreas&, const PixelRows& target,
                                       ScreenAreas* read) {
    const CaptureArea whole = {0, 0, Width(), Height()};
    if (status_t status = CaptureInto(whole, true, target); status != B_OK)
        return status;
    read->Whole(whole.width, whole.height);
    return B_OK;
}

void ScreenAreas::Whole(int32 width, int32 height) {
    Clear();
    Add(0, 0, width, height, width, height);
}

void ScreenAreas::Add(int64 x, int64 y, int64 width, int64 height, int32 screenWidth,
                      int32 screenHeight) {
    if (width <= 0 || height <= 0)
        return;
    // Kept apart from the sums: a peer's values may be anywhere.
    const int64 left = std::clamp<int64>(x, 0, screenWidth);
    const int64 top = std::clamp<int64>(y, 0, screenHeight);
    const int64 right =
        x > int64(screenWidth) - width ? screenWidth : std::max<int64>(0, x + width);
    const int64 bottom =
        y > int64(screenHeight) - height ? screenHeight : std::max<int64>(0, y + height);
    if (left >= right || top >= bottom)
        return;
    const CaptureArea area = {int32(left), int32(top), int32(right - left), int32(bottom - top)};
    if (fCount == kMost || fBounded) {
        const CaptureArea bounds = Bounds();
        const int32 x0 = std::min(bounds.x, area.x);
        const int32 y0 = std::min(bounds.y, area.y);
        const int32 x1 = std::max(bounds.x + bounds.width, area.x + area.width);
        const int32 y1 = std::max(bounds.y + bounds.height, area.y + area.height);
        fAreas[0] = {x0, y0, x1 - x0, y1 - y0};
        fCount = 1;
        fBounded = true;
        return;
    }
    fAreas[fCount++] = area;
}

void ScreenAreas::Add(const ScreenAreas& other, int32 screenWidth, int32 screenHeight) {
    for (int32 i = 0; i < other.fCount; i++) {
        const CaptureArea& area = other.fAreas[i];
        Add(area.x, area.y, area.width, area.height, screenWidth, screenHeight);
    }
}

CaptureArea ScreenAreas::Bounds() const {
    if (fCount == 0)
        return {0, 0, 0, 0};
    int32 x0 = fAreas[0].x;
    int32 y0 = fAreas[0].y;
    int32 x1 = x0 + fAreas[0].width;
    int32 y1 = y0 + fAreas[0].height;
    for (int32 i = 1; i < fCount; i++) {
        x0 = std::min(x0, fAreas[i].x);
        y0 = std::min(y0, fAreas[i].y);
        x1 = std::max(x1, fAreas[i].x + fAreas[i].width);
        y1 = std::max(y1, fAreas[i].y + fAreas[i].height);
    }
    return {x0, y0, x1 - x0, y1 - y0};
}
