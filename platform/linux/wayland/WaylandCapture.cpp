#include "WaylandCapture.h"

#include <Screen.h>

#include <algorithm>
#include <cerrno>

#include <wayland-client.h>

#include "FailureLog.h"
#include "OutputFrame.h"
#include "PipeSignalBlock.h"

WaylandCapture::WaylandCapture(const char* name, int64 milliseconds)
    : fMilliseconds(milliseconds),
      fDeadline(Deadline::FromNow(milliseconds)),
      fConnection(name, fDeadline),
      fGlobals(fConnection) {
    Connect();
}

WaylandCapture::WaylandCapture(int fd, const char* name, int64 milliseconds)
    : fMilliseconds(milliseconds),
      fDeadline(Deadline::FromNow(milliseconds)),
      fConnection(fd, name),
      fGlobals(fConnection) {
    Connect();
}

void WaylandCapture::Connect() {
    fStatus = fConnection.InitCheck();
    if (fStatus != B_OK)
        return;
    fStatus = fGlobals.Discover(fDeadline);
    if (fStatus != B_OK)
        return;
    fMain = fGlobals.MainOutput();
    Describe();
}

bool WaylandCapture::Describe() {
    const bool quarterTurn = (fMain->transform & 1) != 0;
    const int32 width = quarterTurn ? fMain->modeHeight : fMain->modeWidth;
    const int32 height = quarterTurn ? fMain->modeWidth : fMain->modeHeight;
    const bool changed = width != fWidth || height != fHeight || fMain->scale != fScale;
    fWidth = width;
    fHeight = height;
    fScale = fMain->scale;
    return changed;
}

bool WaylandCapture::IsAlive() const {
    return fStatus == B_OK && wl_display_get_error(fConnection.Get()) == 0;
}

status_t WaylandCapture::Capture(const CaptureArea& area, bool drawCursor, PixelFrame* frame) {
    if (fStatus != B_OK)
        return fStatus;
    const status_t status = CaptureBy(fDeadline, area, drawCursor, frame);
    fDeadline = Deadline::FromNow(fMilliseconds);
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
    const status_t status = copy.Copy(deadline, shown, frame);
    if (status != B_OK && copy.ChangedUnderIt())
        LogFailure("the main output of compositor %s changed under the capture",
                   fConnection.Name());
    return status;
}

status_t WaylandCapture::CaptureInto(const CaptureArea& area, bool drawCursor,
                                     const PixelRows& target) {
    if (fStatus != B_OK)
        return fStatus;
    const Deadline deadline = Deadline::FromNow(fMilliseconds);
    PipeSignalBlock quiet;
    for (;;) {
        OutputFrame copy(fConnection, fGlobals, *fMain, drawCursor);
        if (status_t status = copy.Prepare(deadline); status != B_OK)
            return status;
        if (copy.ShownWidth() == fWidth && copy.ShownHeight() == fHeight) {
            const status_t status = copy.CopyInto(deadline, area, target);
            if (status == B_OK)
                fShapeChanges = 0;
            if (status == B_OK || !copy.ChangedUnderIt())
                return status;
        }
        // The output changed before the offer, or between the offer and the copy.
        if (fShapeChanges == kShapeChangesInARow) {
            errno = EAGAIN;
            LogFailure(
                "the main output of compositor %s changed its shape under each of %d "
                "captures in a row",
                fConnection.Name(), kShapeChangesInARow);
            return B_IO_ERROR;
        }
        fShapeChanges++;
        const bool quarterTurn = (fMain->transform & 1) != 0;
        if ((quarterTurn ? fMain->modeHeight : fMain->modeWidth) != fWidth ||
            (quarterTurn ? fMain->modeWidth : fMain->modeHeight) != fHeight) {
            Describe();
            fFrameChanged = true;
            errno = EINVAL;
            return B_BAD_VALUE;
        }
        // Of the shape the rows have again: the next frame fits them.
    }
}

status_t WaylandCapture::WaitForChange(bigtime_t, uint32* changes) {
    *changes = 0;
    if (fStatus != B_OK)
        return fStatus;
    // A failed round trip is no "nothing changed in time".
    if (fConnection.Roundtrip(Deadline::FromNow(fMilliseconds)) != B_OK)
        return B_IO_ERROR;
    const bool changed = Describe() || fFrameChanged || !fWatching;
    *changes = B_SCREEN_PIXELS_CHANGED;
    if (changed)
        *changes |= B_SCREEN_FRAME_CHANGED;
    if (!fWatching)
        *changes |= B_SCREEN_CURSOR_CHANGED;
    fWatching = true;
    fFrameChanged = false;
    return B_OK;
}
