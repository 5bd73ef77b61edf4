#pragma once

#include "ScreenCapture.h"
#include "ScreenWatch.h"
#include "SharedGrab.h"
#include "XConnection.h"

// The main screen of an X server: the root window read through MIT-SHM into huge pages where
// they are reserved, through GetImage in strips otherwise, the cursor through XFixes, changes
// through a ScreenWatch. Read frame after frame into memory of the caller's (CaptureInto), it
// goes through one MIT-SHM segment kept attached (KeptSegment), in strips where the server
// takes none; the segment is offered as the caller's rows (ShareRows), which then take no copy. One
// deadline covers connecting and the first capture after it (Capture, a request's one); each
// capture into memory kept for frame after frame, and each wait for a change, gets a deadline of
// its own. A capture refused because the screen's size changed under it gives B_MISMATCHED_VALUES,
// silently, with the new size. Every failure leaves errno naming its cause and one line on standard
// error.
class X11Capture : public ScreenCapture {
public:
    // Connects as XConnection does: to DISPLAY, or ":0" when it is unset.
    explicit X11Capture(int64 milliseconds = Deadline::kCaptureMilliseconds)
        : fConnection(milliseconds) {}

    status_t InitCheck() const override { return fConnection.InitCheck(); }
    bool IsAlive() const override { return fConnection.IsAlive(); }
    // As the server last told it: a watched screen may change its size.
    int32 Width() const override { return fWatch.Width(); }
    int32 Height() const override { return fWatch.Height(); }

    status_t Capture(const CaptureArea& area, bool drawCursor, PixelFrame* frame) override;
    status_t CaptureInto(const CaptureArea& area, bool drawCursor,
                         const PixelRows& target) override;
    status_t WaitForChange(bigtime_t timeout, uint32* changes, ScreenAreas* damaged) override;
    // Reads the rows of changed and those of the cursor's last place again, in full-width
    // bands (the kept segment's, else strips), then draws the cursor; rows read before stay.
    // The whole screen, as CaptureInto, into rows it did not read the whole screen into last.
    status_t CaptureChanges(const ScreenAreas& changed, const PixelRows& target,
                            ScreenAreas* read) override;
    status_t ShareRows(const CaptureArea& area, SharedRows* rows) override;

private:
    // The whole area into target, through the kept segment or in strips; the request tried
    // last in *request.
    status_t ReadArea(const GrabArea& grab, const PixelRows& target, const char** request);

    // After the request named (GetImage, ShmGetImage) answered BadMatch: the root's size asked
    // again. B_MISMATCHED_VALUES with Width() and Height() telling the new size when it changed;
    // the BadMatch stands as a failure, logged, when it did not.
    status_t AskSizeAgain(const char* request);

    XConnection fConnection;
    ScreenWatch fWatch{fConnection};
    KeptSegment fSegment;
    // The rows the whole screen with its cursor was last read into, and where that cursor was
    // drawn (0 x 0: nowhere); fRead.bits is null when none are.
    PixelRows fRead;
    CaptureArea fCursor = {0, 0, 0, 0};
};
