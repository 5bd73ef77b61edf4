#pragma once

#include "ScreenCapture.h"
#include "ScreenWatch.h"
#include "XConnection.h"

// The main screen of an X server: the root window read through GetImage in strips, the cursor
// through XFixes, changes through a ScreenWatch.
class X11Capture : public ScreenCapture {
public:
    // Connects as XConnection does: to DISPLAY, or ":0" when it is unset.
    X11Capture() = default;

    status_t InitCheck() const override { return fConnection.InitCheck(); }
    bool IsAlive() const override { return fConnection.IsAlive(); }
    // As the server last told it: a watched screen may change its size.
    int32 Width() const override { return fWatch.Width(); }
    int32 Height() const override { return fWatch.Height(); }

    status_t Capture(const CaptureArea& area, bool drawCursor, PixelFrame* frame) override;
    status_t CaptureInto(const CaptureArea& area, bool drawCursor,
                         const PixelRows& target) override;
    status_t WaitForChange(bigtime_t timeout, uint32* changes) override {
        return fWatch.Wait(timeout, changes);
    }

private:
    XConnection fConnection;
    ScreenWatch fWatch{fConnection};
};
