#pragma once

#include "ScreenCapture.h"
#include "XConnection.h"

// The main screen of an X server: the root window read through GetImage in strips, the cursor
// through XFixes.
class X11Capture : public ScreenCapture {
public:
    // Connects as XConnection does: to DISPLAY, or ":0" when it is unset.
    X11Capture() = default;

    status_t InitCheck() const override { return fConnection.InitCheck(); }
    bool IsAlive() const override { return fConnection.IsAlive(); }
    int32 Width() const override { return fConnection.Width(); }
    int32 Height() const override { return fConnection.Height(); }

    status_t Capture(const CaptureArea& area, bool drawCursor, PixelFrame* frame) override;

private:
    XConnection fConnection;
};
