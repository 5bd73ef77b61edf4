#include "X11Capture.h"

#include <algorithm>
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

// Rows closer than this to one another are read as one band: a request costs more than a few
// rows more of it.
constexpr int32 kRowsBetweenBands = 16;

bool SameRows(const PixelRows& a, const PixelRows& b) {
    return a.bits == b.bits && a.bytesPerRow == b.bytesPerRow && a.width == b.width &&
           a.height == b.height;
}

// The rows the areas and extra cover, in bands sorted from the top, those that meet or nearly
// do joined. At most KeptSegment::kMostSpans.
int32 RowSpansOf(const ScreenAreas& areas, const CaptureArea& extra, int32 height, RowSpan* spans) {
    int32 count = 0;
    auto add = [&](const CaptureArea& area) {
        const int32 top = std::clamp(area.y, 0, height);
        const int32 bottom = std::clamp(area.y + area.height, 0, height);
        if (area.width <= 0 || top >= bottom)
            return;
        // Kept in order of their tops as they come.
        int32 at = count++;
        while (at > 0 && spans[at - 1].top > top) {
            spans[at] = spans[at - 1];
            at--;
        }
        spans[at] = {top, bottom - top};
    };
    for (int32 i = 0; i < areas.Count(); i++) add(areas.At(i));
    add(extra);
    int32 joined = 0;
    for (int32 i = 0; i < count; i++) {
        if (joined > 0) {
            RowSpan& last = spans[joined - 1];
            const int32 end = last.top + last.rows;
            if (spans[i].top <= end + kRowsBetweenBands) {
                last.rows = std::max(end, spans[i].top + spans[i].rows) - last.top;
                continue;
            }
        }
        spans[joined++] = spans[i];
    }
    return joined;
}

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
    fRead = PixelRows();
    CursorRequest cursor;
    if (drawCursor) {
        if (status_t status = cursor.Send(fConnection); status != B_OK)
            return status;
    }
    const char* request = nullptr;
    if (status_t status = ReadArea(grab, target, &request); status != B_OK)
        return status == B_MISMATCHED_VALUES ? AskSizeAgain(request) : status;
    if (!drawCursor)
        return B_OK;
    CaptureArea drawn;
    if (status_t status = cursor.Draw(fConnection, area.x, area.y, target, &drawn); status != B_OK)
        return status;
    // What CaptureChanges reads again from: the whole screen, its cursor drawn.
    if (area.x == 0 && area.y == 0 && area.width == Width() && area.height == Height()) {
        fRead = target;
        fCursor = drawn;
    }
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

status_t X11Capture::ReadArea(const GrabArea& grab, const PixelRows& target, const char** request) {
    // The segment kept attached where the server takes one; strips otherwise.
    *request = "ShmGetImage";
    status_t status = fSegment.Read(fConnection, grab, target);
    if (status == B_UNSUPPORTED || status == B_NO_MEMORY || status == B_BAD_VALUE) {
        *request = "GetImage";
        status = GrabRootInto(fConnection, grab, target);
    }
    return status;
}

status_t X11Capture::CaptureChanges(const ScreenAreas& changed, const PixelRows& target,
                                    ScreenAreas* read) {
    const CaptureArea whole = {0, 0, Width(), Height()};
    read->Clear();
    if (fRead.bits == nullptr || !SameRows(fRead, target) || target.width != whole.width ||
        target.height != whole.height) {
        if (status_t status = CaptureInto(whole, true, target); status != B_OK)
            return status;
        read->Whole(whole.width, whole.height);
        return B_OK;
    }
    GrabArea grab;
    if (!ToGrabArea(whole, &grab))
        return B_BAD_VALUE;
    CallDeadline deadline(fConnection, Deadline::kCaptureMilliseconds);
    PipeSignalBlock quiet;
    // Until the read succeeds, the rows hold no whole screen.
    fRead = PixelRows();
    CursorRequest cursor;
    if (status_t status = cursor.Send(fConnection); status != B_OK)
        return status;
    // The rows changed, and those the cursor was drawn over: read again, they hold no cursor.
    RowSpan spans[KeptSegment::kMostSpans];
    const int32 count = RowSpansOf(changed, fCursor, whole.height, spans);
    const char* request = "ShmGetImage";
    status_t status =
        count == 0 ? B_OK : fSegment.ReadRows(fConnection, grab, spans, count, target);
    if (status == B_NO_INIT) {
        status = ReadArea(grab, target, &request);
        read->Whole(whole.width, whole.height);
    } else if (status == B_UNSUPPORTED || status == B_NO_MEMORY || status == B_BAD_VALUE) {
        request = "GetImage";
        status = B_OK;
        for (int32 i = 0; i < count && status == B_OK; i++) {
            const GrabArea rows = {0, int16(spans[i].top), grab.width, uint16(spans[i].rows)};
            status = GrabRootInto(fConnection, rows,
                                  {target.bits + int64(spans[i].top) * target.bytesPerRow,
                                   target.bytesPerRow, target.width, spans[i].rows});
        }
    }
    if (status != B_OK)
        return status == B_MISMATCHED_VALUES ? AskSizeAgain(request) : status;
    CaptureArea drawn;
    if (status_t drew = cursor.Draw(fConnection, 0, 0, target, &drawn); drew != B_OK)
        return drew;
    read->Add(changed, whole.width, whole.height);
    read->Add(fCursor.x, fCursor.y, fCursor.width, fCursor.height, whole.width, whole.height);
    read->Add(drawn.x, drawn.y, drawn.width, drawn.height, whole.width, whole.height);
    fRead = target;
    fCursor = drawn;
    return B_OK;
}

status_t X11Capture::WaitForChange(bigtime_t timeout, uint32* changes, ScreenAreas* damaged) {
    // The watch gives each of its round trips the capture's deadline anew.
    CallDeadline deadline(fConnection, Deadline::kCaptureMilliseconds);
    return fWatch.Wait(timeout, changes, damaged);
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
