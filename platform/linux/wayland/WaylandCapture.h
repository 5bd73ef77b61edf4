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
    // capture; each later capture, and each wait, has one of its own.
    explicit WaylandCapture(const char* name, int64 milliseconds = Deadline::kCaptureMilliseconds);
    // The same over a socket already connected to a compositor, which the capture closes.
    WaylandCapture(int fd, const char* name, int64 milliseconds);

    // B_OK when the main output can be captured; B_UNSUPPORTED (errno ENOTSUP) when the
    // compositor lacks screencopy or shared memory; the connection's failures otherwise.
    status_t InitCheck() const override { return fStatus; }
    bool IsAlive() const override;
    // The main output's size as shown, its current mode turned by its transform, as the last
    // wait (or the connection, before any) found it.
    int32 Width() const override { return fWidth; }
    int32 Height() const override { return fHeight; }

    // Also B_TIMED_OUT (errno ETIMEDOUT) past the deadline. An area beyond the frame the
    // compositor gives (the output changed since it was described) is clipped to it.
    status_t Capture(const CaptureArea& area, bool drawCursor, PixelFrame* frame) override;
    // Converts the compositor's frame straight into target. When the output has taken another
    // shape than Width() x Height() said, before the compositor's offer or between the offer
    // and the copy (the compositor then gives the frame up), nothing is copied: B_BAD_VALUE
    // (errno EINVAL, no operator's line), Width() and Height() give the new shape, and the next
    // wait reports the frame changed; an output back at the rows' shape is captured again. A
    // shape that changes under every one of kShapeChangesInARow captures is refused as
    // B_IO_ERROR (errno EAGAIN), the shape left as it was.
    status_t CaptureInto(const CaptureArea& area, bool drawCursor,
                         const PixelRows& target) override;
    // Handles what the compositor has sent since the last call: B_OK with the pixels changed
    // (every call counts as a change), and the frame changed when the main output's mode,
    // transform or scale did. B_IO_ERROR with errno as the connection left it.
    status_t WaitForChange(bigtime_t timeout, uint32* changes) override;

    static constexpr int kShapeChangesInARow = 8;

private:
    void Connect();
    status_t CaptureBy(const Deadline& deadline, const CaptureArea& area, bool drawCursor,
                       PixelFrame* frame);
    // Width() and Height() as the main output is now described; true when that differs from
    // before, in its scale too.
    bool Describe();

    const int64 fMilliseconds;
    Deadline fDeadline;
    WaylandConnection fConnection;
    CompositorGlobals fGlobals;
    const OutputState* fMain = nullptr;
    status_t fStatus = B_NO_INIT;
    int32 fWidth = 0;
    int32 fHeight = 0;
    int32 fScale = 1;
    bool fWatching = false;
    bool fFrameChanged = false;
    int fShapeChanges = 0;
};
