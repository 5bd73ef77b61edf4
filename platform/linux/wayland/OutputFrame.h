#pragma once

#include <SupportDefs.h>

#include "CompositorGlobals.h"
#include "Deadline.h"
#include "FrameConversion.h"
#include "ScreenCapture.h"
#include "ShmBuffer.h"
#include "WaylandConnection.h"

struct zwlr_screencopy_frame_v1;

// One frame of an output, copied by the compositor into a buffer of this process: first the
// compositor says what buffer it copies into, then it copies.
class OutputFrame {
public:
    // With drawCursor the compositor draws the cursor into the frame.
    OutputFrame(WaylandConnection& connection, const CompositorGlobals& globals,
                const OutputState& output, bool drawCursor);
    ~OutputFrame();

    OutputFrame(const OutputFrame&) = delete;
    OutputFrame& operator=(const OutputFrame&) = delete;

    // Asks for the frame and waits until the compositor has said what buffer it takes. B_OK
    // then, with ShownWidth() and ShownHeight() known. B_UNSUPPORTED (errno ENOTSUP) when it
    // offers no shared-memory format read here, B_BAD_VALUE (errno EINVAL) for an empty size
    // or a stride too short or too long for shared memory, B_IO_ERROR (errno EIO) when the
    // compositor gives up the frame; the connection's failures.
    status_t Prepare(const Deadline& deadline);

    int32 ShownWidth() const;
    int32 ShownHeight() const;

    // Has the compositor copy the frame, then converts the area of the shown picture, which
    // must lie within it, into new memory in *frame as B_RGB32. Failures as for Prepare, and
    // B_NO_MEMORY (errno ENOMEM); *frame is left as it was.
    status_t Copy(const Deadline& deadline, const CaptureArea& area, PixelFrame* frame);

    // Events of the frame, for its listener.
    void OnBuffer(uint32 format, uint32 width, uint32 height, uint32 stride);
    void OnFlags(uint32 flags);
    void OnReady() { fReady = true; }
    void OnFailed() { fFailed = fReady = fOffered = true; }
    void OnBufferDone() { fOffered = true; }

private:
    status_t FrameFailed() const;

    WaylandConnection& fConnection;
    const CompositorGlobals& fGlobals;
    const OutputState& fOutput;
    const bool fDrawCursor;
    zwlr_screencopy_frame_v1* fFrame = nullptr;
    ShmBuffer fBuffer;
    FrameLayout fLayout = {};
    bool fHasShmOffer = false;
    bool fHasReadableOffer = false;
    bool fOffered = false;
    bool fReady = false;
    bool fFailed = false;
};
