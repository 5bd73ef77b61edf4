#pragma once

#include "CompositorGlobals.h"
#include "Deadline.h"
#include "ScreenCapture.h"
#include "WaylandConnection.h"

// The main output of a wlroots compositor, copied by the compositor through screencopy into
// shared memory of this process, cursor included.
class WaylandCapture : public ScreenCapture {
public:
    // Connects to the compositor the name gives (see WaylandConnection; the name must outlive
    // the capture) and finds its main output. One deadline covers connecting and the first
    // capture; each later capture has one of its own.
    explicit WaylandCapture(const char* name);

    // B_OK when the main output can be captured; B_UNSUPPORTED (errno ENOTSUP) when the
    // compositor lacks screencopy or shared memory; the connection's failures otherwise.
    status_t InitCheck() const override { return fStatus; }
    bool IsAlive() const override;
    // The main output's size as shown: its current mode, turned by its transform.
    int32 Width() const override;
    int32 Height() const override;

    // Also B_TIMED_OUT (errno ETIMEDOUT) past the deadline. An area beyond the frame the
    // compositor gives (the output changed since it was described) is clipped to it.
    status_t Capture(const CaptureArea& area, bool drawCursor, PixelFrame* frame) override;

private:
    status_t CaptureBy(const Deadline& deadline, const CaptureArea& area, bool drawCursor,
                       PixelFrame* frame);

    Deadline fDeadline;
    WaylandConnection fConnection;
    CompositorGlobals fGlobals;
    const OutputState* fMain = nullptr;
    status_t fStatus = B_NO_INIT;
};
