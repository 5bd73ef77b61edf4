#include "X11Capture.h"

#include <limits>

#include "CursorOverlay.h"
#include "PipeSignalBlock.h"
#include "ScreenGrab.h"

namespace {

// GetImage takes 16-bit signed corners and unsigned sides.
bool ToGrabArea(const CaptureArea& area, GrabArea* grab) {
    constexpr int32 kMaxCoordinate = std::numeric_limits<int16>::max();
    constexpr int32 kMaxSide = std::numeric_limits<uint16>::max();
    if (area.x < 0 || area.y < 0 || area.x > kMaxCoordinate || area.y > kMaxCoordinate ||
        area.width < 1 || area.height < 1 || area.width > kMaxSide || area.height > kMaxSide)
        return false;
    *grab = {int16(area.x), int16(area.y), uint16(area.width), uint16(area.height)};
    return true;
}

}  // namespace

status_t X11Capture::Capture(const CaptureArea& area, bool drawCursor, PixelFrame* frame) {
    GrabArea grab;
    if (!ToGrabArea(area, &grab))
        return B_BAD_VALUE;

    PixelFrame pixels;
    PipeSignalBlock quiet;
    if (status_t status = GrabRoot(fConnection, grab, &pixels); status != B_OK)
        return status;
    if (drawCursor)
        DrawCursor(fConnection, area.x, area.y, pixels);
    *frame = std::move(pixels);
    return B_OK;
}

status_t X11Capture::CaptureInto(const CaptureArea& area, bool drawCursor,
                                 const PixelRows& target) {
    GrabArea grab;
    if (!ToGrabArea(area, &grab))
        return B_BAD_VALUE;
    PipeSignalBlock quiet;
    if (status_t status = GrabRootInto(fConnection, grab, target); status != B_OK)
        return status;
    if (drawCursor)
        DrawCursor(fConnection, area.x, area.y, target);
    return B_OK;
}
