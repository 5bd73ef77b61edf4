#include "X11Capture.h"

#include <cerrno>
#include <limits>

#include "CursorOverlay.h"
#include "FailureLog.h"
#include "PipeSignalBlock.h"
#include "ScreenGrab.h"
#include "SharedGrab.h"

namespace {

// GetImage takes 16-bit signed corners and unsigned sides.
bool IsGrabArea(const CaptureArea& area) {
    constexpr int32 kMaxCoordinate = std::numeric_limits<int16>::max();
    constexpr int32 kMaxSide = std::numeric_limits<uint16>::max();
    return area.x >= 0 && area.y >= 0 && area.x <= kMaxCoordinate && area.y <= kMaxCoordinate &&
           area.width >= 1 && area.height >= 1 && area.width <= kMaxSide && area.height <= kMaxSide;
}

bool ToGrabArea(const CaptureArea& area, GrabArea* grab) {
    if (!IsGrabArea(area)) {
        errno = EINVAL;
        LogFailure("an X screen has no area of %d x %d at %d, %d", area.width, area.height, area.x,
                   area.y);
        return false;
    }
    *grab = {int16(area.x), int16(area.y), uint16(area.width), uint16(area.height)};
    return true;
}

// A deadline of its own for one call on a connection kept open, from now until the call ends.
class CallDeadline {
public:
    CallDeadline(XConnection& connection, int64 milliseconds) : fConnection(connection) {
        fConnection.SetDeadline(milliseconds);
    }
    ~CallDeadline() { fConnection.ClearDeadline(); }

    CallDeadline(const CallDeadline&) = delete;
    CallDeadline& operator=(const CallDeadline&) = delete;

private:
    XConnection& fConnection;
};

}  // namespace

status_t X11Capture::Capture(const CaptureArea& area, bool drawCursor, PixelFrame* frame) {
    GrabArea grab;
    if (!ToGrabArea(area, &grab))
        return B_BAD_VALUE;

    PixelFrame pixels;
    PipeSignalBlock quiet;
    // Asked before the picture, so that its answer comes in the picture's round trip.
    CursorRequest cursor;
    if (drawCursor) {
        if (status_t status = cursor.Send(fConnection); status != B_OK)
            return status;
    }
    // Shared memory in huge pages where the administrator reserved them; strips otherwise, and
    // whenever the server turns the shared way down.
    status_t status = GrabRootShared(fConnection, grab, MappedBytes::Pages::kHuge, &pixels);
    if (status != B_OK && fConnection.IsAlive())
        status = GrabRoot(fConnection, grab, &pixels);
    if (status == B_MISMATCHED_VALUES)
        return AskSizeAgain("GetImage");
    if (status != B_OK)
        return status;
    if (drawCursor) {
        if (status_t status = cursor.Draw(fConnection, area.x, area.y, pixels); status != B_OK)
            return status;
    }
    *frame = std::move(pixels);
    return B_OK;
}

status_t X11Capture::CaptureInto(const CaptureArea& area, bool drawCursor,
                                 const PixelRows& target) {
    GrabArea grab;
    if (!ToGrabArea(area, &grab))
        return B_BAD_VALUE;
    CallDeadline deadline(fConnection, Deadline::kCaptureMilliseconds);
    PipeSignalBlock quiet;
    CursorRequest cursor;
    if (drawCursor) {
        if (status_t status = cursor.Send(fConnection); status != B_OK)
            return status;
    }
    // The segment kept attached where the server takes one; strips otherwise.
    const char* request = "ShmGetImage";
    status_t status = fSegment.Read(fConnection, grab, target);
    if (status == B_UNSUPPORTED || status == B_NO_MEMORY || status == B_BAD_VALUE) {
        request = "GetImage";
        status = GrabRootInto(fConnection, grab, target);
    }
    if (status != B_OK)
        return status == B_MISMATCHED_VALUES ? AskSizeAgain(request) : status;
    if (drawCursor)
        return cursor.Draw(fConnection, area.x, area.y, target);
    return B_OK;
}

status_t X11Capture::ShareRows(const CaptureArea& area, SharedRows* rows) {
    // Silently: the capture that follows says what is wrong with the area.
    if (!IsGrabArea(area))
        return B_BAD_VALUE;
    const GrabArea grab{int16(area.x), int16(area.y), uint16(area.width), uint16(area.height)};
    // Whether the server takes segments may need a round trip.
    CallDeadline deadline(fConnection, Deadline::kCaptureMilliseconds);
    PipeSignalBlock quiet;
    return fSegment.Share(fConnection, grab, rows);
}

status_t X11Capture::WaitForChange(bigtime_t timeout, uint32* changes) {
    // The watch gives each of its round trips the capture's deadline anew.
    CallDeadline deadline(fConnection, Deadline::kCaptureMilliseconds);
    return fWatch.Wait(timeout, changes);
}

status_t X11Capture::AskSizeAgain(const char* request) {
    XReply<xcb_get_geometry_reply_t> geometry;
    const status_t status =
        fConnection.Await(xcb_get_geometry(fConnection.Get(), fConnection.Root()), &geometry);
    if (status == B_TIMED_OUT || status == B_IO_ERROR)
        return status;
    if (status != B_OK) {
        errno = EIO;
        LogFailure("%s failed: BadMatch, and GetGeometry of the root failed", request);
        return B_IO_ERROR;
    }
    if (geometry->width == 0 || geometry->height == 0) {
        errno = EPROTO;
        LogFailure("X server %s says its root window is %d x %d", fConnection.Name(),
                   geometry->width, geometry->height);
        return B_IO_ERROR;
    }
    if (geometry->width == Width() && geometry->height == Height()) {
        errno = EIO;
        LogFailure("%s failed: BadMatch", request);
        return B_IO_ERROR;
    }
    fWatch.SetSize(geometry->width, geometry->height);
    return B_MISMATCHED_VALUES;
}
