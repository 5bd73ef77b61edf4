#include "ScreenCapture.h"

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

status_t ScreenCapture::WaitForChange(bigtime_t, uint32* changes) {
    *changes = B_SCREEN_PIXELS_CHANGED;
    return B_OK;
}
