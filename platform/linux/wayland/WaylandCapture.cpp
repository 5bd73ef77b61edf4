#include "WaylandCapture.h"

#include <Screen.h>

#include <algorithm>
#include <cerrno>
#include <new>

#include <wayland-client.h>

#include "FailureLog.h"
#include "FrameConversion.h"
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
    const int32 width = ShownWidth(fMain->transform, fMain->modeWidth, fMain->modeHeight);
    const int32 height = ShownHeight(fMain->transform, fMain->modeWidth, fMain->modeHeight);
    const bool changed = width != fWidth || height != fHeight || fMain->scale != fScale;
    fWidth = width;
    fHeight = height;
    fScale = fMain->scale;
    return changed;
}

bool WaylandCapture::ShapeHolds() const {
    return ShownWidth(fMain->transform, fMain->modeWidth, fMain->modeHeight) == fWidth &&
           ShownHeight(fMain->transform, fMain->modeWidth, fMain->modeHeight) == fHeight;
}

bool WaylandCapture::IsAlive() const {
    return fStatus == B_OK && wl_display_get_error(fConnection.Get()) == 0;
}

bool WaylandCapture::Damage(CaptureArea* area) const {
    if (fHasDamage)
        *area = fDamage;
    return fHasDamage;
}

void WaylandCapture::KeepDamage(const OutputFrame& frame, int32 width, int32 height) {
    if (!frame.Damage(&fDamage))
        fDamage = {0, 0, width, height};
    fHasDamage = true;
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
    fPending.reset();
    OutputFrame copy(fConnection, fGlobals, *fMain, drawCursor, fBuffer);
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
    if (status == B_OK)
        KeepDamage(copy, copy.ShownWidth(), copy.ShownHeight());
    else if (copy.ChangedUnderIt())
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
    // The frame the wait found changed, when it fits.
    if (fPending != nullptr && fPending->IsAnswered() && fPending->DrawsCursor() == drawCursor &&
        fPending->ShownWidth() == fWidth && fPending->ShownHeight() == fHeight &&
        fPending->FinishCopy(deadline) == B_OK) {
        const status_t status = fPending->ConvertInto(area, target);
        if (status == B_OK) {
            KeepDamage(*fPending, fWidth, fHeight);
            fShapeChanges = 0;
        }
        fPending.reset();
        return status;
    }
    // Not changed yet, or of another shape: given up, and a frame of its own asked for.
    fPending.reset();
    for (;;) {
        OutputFrame copy(fConnection, fGlobals, *fMain, drawCursor, fBuffer);
        if (status_t status = copy.Prepare(deadline); status != B_OK)
            return status;
        if (copy.ShownWidth() == fWidth && copy.ShownHeight() == fHeight) {
            status_t status = B_OK;
            if (!fDamageAsked && drawCursor) {
                // The connection's first frame with damage, which starts the compositor's
                // tracking of it for the waits: copied at once where that tracking starts
                // with everything changed.
                fDamageAsked = true;
                status = copy.StartCopy(true);
                if (status != B_OK)
                    return status;
                const Deadline first = Deadline::FromNow(kFirstDamageMilliseconds);
                while (!copy.IsAnswered() && status == B_OK && first.IsBefore(deadline))
                    status = fConnection.WaitForEvents(first);
                // Not copied by then: given up for a plain copy.
                if (status == B_TIMED_OUT)
                    continue;
                if (status == B_OK)
                    status = copy.FinishCopy(deadline);
                if (status == B_OK)
                    status = copy.ConvertInto(area, target);
            } else {
                status = copy.CopyInto(deadline, area, target);
            }
            if (status == B_OK) {
                KeepDamage(copy, fWidth, fHeight);
                fShapeChanges = 0;
            }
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
        if (!ShapeHolds()) {
            Describe();
            fFrameChanged = true;
            errno = EINVAL;
            return B_BAD_VALUE;
        }
        // Of the shape the rows have again: the next frame fits them.
    }
}

status_t WaylandCapture::Arm(const Deadline& deadline) {
    if (fPending != nullptr)
        return B_OK;
    fPending.reset(new (std::nothrow) OutputFrame(fConnection, fGlobals, *fMain, true, fBuffer));
    if (fPending == nullptr) {
        errno = ENOMEM;
        LogFailure("no memory to ask compositor %s for a frame", fConnection.Name());
        return B_NO_MEMORY;
    }
    status_t status = fPending->Prepare(deadline);
    // An offer of another shape is the output changing: Settled tells it.
    if (status == B_OK && fPending->ShownWidth() == fWidth && fPending->ShownHeight() == fHeight) {
        status = fPending->StartCopy(true);
        fDamageAsked = true;
    }
    return status;
}

bool WaylandCapture::Settled(status_t* status, uint32* changes) {
    const bool frameChanged = Describe() || fFrameChanged;
    if (fPending != nullptr && fPending->IsAnswered()) {
        *status = fPending->FinishCopy(Deadline::FromNow(fMilliseconds));
        if (*status != B_OK && !fPending->ChangedUnderIt())
            return true;
        if (*status != B_OK)
            fPending.reset();
        *changes = B_SCREEN_PIXELS_CHANGED;
    } else if (frameChanged) {
        *changes = B_SCREEN_PIXELS_CHANGED;
    } else if (fPending != nullptr &&
               (fPending->ShownWidth() != fWidth || fPending->ShownHeight() != fHeight)) {
        // Offered in another shape than the output's as last described: the output is
        // changing, and its events follow.
        fPending.reset();
        *changes = B_SCREEN_PIXELS_CHANGED | B_SCREEN_FRAME_CHANGED;
        *status = B_OK;
        return true;
    } else {
        return false;
    }
    if (frameChanged)
        *changes |= B_SCREEN_FRAME_CHANGED;
    fFrameChanged = false;
    *status = B_OK;
    return true;
}

status_t WaylandCapture::CaptureChanges(const ScreenAreas&, const PixelRows& target,
                                        ScreenAreas* read) {
    read->Clear();
    if (status_t status = CaptureInto({0, 0, fWidth, fHeight}, true, target); status != B_OK)
        return status;
    CaptureArea damage;
    if (Damage(&damage))
        read->Add(damage.x, damage.y, damage.width, damage.height, fWidth, fHeight);
    else
        read->Whole(fWidth, fHeight);
    return B_OK;
}

void WaylandCapture::TellDamage(uint32 changes, ScreenAreas* damaged) const {
    damaged->Clear();
    CaptureArea damage;
    if ((changes & B_SCREEN_FRAME_CHANGED) == 0 && fPending != nullptr && fPending->IsAnswered() &&
        fPending->Damage(&damage))
        damaged->Add(damage.x, damage.y, damage.width, damage.height, fWidth, fHeight);
    else
        damaged->Whole(fWidth, fHeight);
}

status_t WaylandCapture::WaitForChange(bigtime_t timeout, uint32* changes, ScreenAreas* damaged) {
    const status_t status = Watch(timeout, changes);
    if (status == B_OK && damaged != nullptr)
        TellDamage(*changes, damaged);
    return status;
}

status_t WaylandCapture::Watch(bigtime_t timeout, uint32* changes) {
    *changes = 0;
    if (fStatus != B_OK)
        return fStatus;
    PipeSignalBlock quiet;
    if (!fWatching) {
        // A failed round trip is no "nothing changed in time".
        if (fConnection.Roundtrip(Deadline::FromNow(fMilliseconds)) != B_OK)
            return B_IO_ERROR;
        Describe();
        fWatching = true;
        fFrameChanged = false;
        *changes = B_SCREEN_PIXELS_CHANGED | B_SCREEN_FRAME_CHANGED | B_SCREEN_CURSOR_CHANGED;
        return B_OK;
    }
    // A day at most: longer waits come back as nothing changed, and are asked again.
    const bigtime_t microseconds = std::clamp<bigtime_t>(timeout, 0, kLongestWaitMicroseconds);
    const Deadline until = Deadline::FromNow((microseconds + 999) / 1000);
    status_t status = B_OK;
    if (Settled(&status, changes))
        return status == B_OK ? B_OK : B_IO_ERROR;
    if (Arm(Deadline::FromNow(fMilliseconds)) != B_OK) {
        fPending.reset();
        return B_IO_ERROR;
    }
    for (;;) {
        if (Settled(&status, changes))
            return status == B_OK ? B_OK : B_IO_ERROR;
        status = fConnection.WaitForEvents(until);
        if (status == B_TIMED_OUT)
            break;
        if (status != B_OK)
            return B_IO_ERROR;
    }
    // Nothing changed: the compositor, asked, still answers.
    if (fConnection.Roundtrip(Deadline::FromNow(fMilliseconds)) != B_OK)
        return B_IO_ERROR;
    if (Settled(&status, changes))
        return status == B_OK ? B_OK : B_IO_ERROR;
    errno = ETIMEDOUT;
    return B_TIMED_OUT;
}
