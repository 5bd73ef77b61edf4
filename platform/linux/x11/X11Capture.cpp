#include "X11Capture.h"

#include <limits>

#include "CursorOverlay.h"
#include "PipeSignalBlock.h"
#include "ScreenGrab.h"

status_t X11Capture::Capture(const CaptureArea& area, bool drawCursor, PixelFrame* frame) {
    // GetImage takes 16-bit signed corners and unsigned sides.
    constexpr int32 kMaxCoordinate = std::numeric_limits<int16>::max();
    constexpr int32 kMaxSide = std::numeric_limits<uint16>::max();
    if (area.x < 0 || area.y < 0 || area.x > kMaxCoordinate || area.y > kMaxCoordinate ||
        area.width < 1 || area.height < 1 || area.width > kMaxSide || area.height > kMaxSide)
        return B_BAD_VALUE;
    const GrabArea grab = {int16(area.x), int16(area.y), uint16(area.width), uint16(area.height)};

    PixelFrame pixels;
    PipeSignalBlock quiet;
    if (status_t status = GrabRoot(fConnection, grab, &pixels); status != B_OK)
        return status;
    if (drawCursor)
        DrawCursor(fConnection, area.x, area.y, pixels);
    *frame = std::move(pixels);
    return B_OK;
}
