#include "WaylandCapture.h"

#include <algorithm>
#include <cerrno>

#include <wayland-client.h>

#include "FailureLog.h"
#include "OutputFrame.h"
#include "PipeSignalBlock.h"

WaylandCapture::WaylandCapture(const char* name)
    : fDeadline(Deadline::FromNow(Deadline::kCaptureMilliseconds)),
      fConnection(name, fDeadline),
      fGlobals(fConnection) {
    fStatus = fConnection.InitCheck();
    if (fStatus != B_OK)
        return;
    fStatus = fGlobals.Discover(fDeadline);
    if (fStatus == B_OK)
        fMain = fGlobals.MainOutput();
}

bool WaylandCapture::IsAlive() const {
    return fStatus == B_OK && wl_display_get_error(fConnection.Get()) == 0;
}

int32 WaylandCapture::Width() const {
    if (fMain == nullptr)
        return 0;
    return (fMain->transform & 1) != 0 ? fMain->modeHeight : fMain->modeWidth;
}

int32 WaylandCapture::Height() const {
    if (fMain == nullptr)
        return 0;
    return (fMain->transform & 1) != 0 ? fMain->modeWidth : fMain->modeHeight;
}

status_t WaylandCapture::Capture(const CaptureArea& area, bool drawCursor, PixelFrame* frame) {
    if (fStatus != B_OK)
        return fStatus;
    const status_t status = CaptureBy(fDeadline, area, drawCursor, frame);
    fDeadline = Deadline::FromNow(Deadline::kCaptureMilliseconds);
    return status;
}

status_t WaylandCapture::CaptureBy(const Deadline& deadline, const CaptureArea& area,
                                   bool drawCursor, PixelFrame* frame) {
    PipeSignalBlock quiet;
    OutputFrame copy(fConnection, fGlobals, *fMain, drawCursor);
    if (status_t status = copy.Prepare(deadline); status != B_OK)
        return status;
    // The area was worked out from the mode the output had; the frame's size is the one that
    // holds now.
    const int64 left = std::max<int64>(area.x, 0);
    const int64 top = std::max<int64>(area.y, 0);
    const int64 right = std::min<int64>(int64(area.x) + area.width, copy.ShownWidth());
    const int64 bottom = std::min<int64>(int64(area.y) + area.height, copy.ShownHeight());
    if (left >= right || top >= bottom) {
        errno = EINVAL;
        LogFailure("the output of compositor %s has no area of %d x %d at %d, %d",
                   fConnection.Name(), area.width, area.height, area.x, area.y);
        return B_BAD_VALUE;
    }
    const CaptureArea shown = {int32(left), int32(top), int32(right - left), int32(bottom - top)};
    return copy.Copy(deadline, shown, frame);
}
