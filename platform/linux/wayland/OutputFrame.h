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
// compositor says what buffer it copies into, then it copies, at once or, asked to copy with
// damage, once something on the output has changed since its last copy for this connection.
class OutputFrame {
public:
    // With drawCursor the compositor draws the cursor into the frame. The frame is copied into
    // buffer, which is remade when it does not fit the compositor's offer and must outlive the
    // frame.
    OutputFrame(WaylandConnection& connection, CompositorGlobals& globals,
                const OutputState& output, bool drawCursor, ShmBuffer& buffer);
    ~OutputFrame();

    OutputFrame(const OutputFrame&) = delete;
    OutputFrame& operator=(const OutputFrame&) = delete;

    // Asks for the frame and waits until the compositor has said what buffer it takes. B_OK
    // then, with ShownWidth() and ShownHeight() known: the output's mode and transform as its
    // events had described them when the offer came. B_UNSUPPORTED (errno ENOTSUP) when it
    // offers no shared-memory format read here, B_IO_ERROR (errno EIO) when the compositor
    // gives up the frame; the connection's failures, among them B_IO_ERROR (errno EPROTO) for
    // an offer that does not fit: of another size than the output's mode, rows shorter than
    // the frame's width or more bytes than shared memory holds, or events out of their order.
    status_t Prepare(const Deadline& deadline);

    int32 ShownWidth() const;
    int32 ShownHeight() const;
    bool DrawsCursor() const { return fDrawCursor; }

    // After Prepare: fits the buffer to the offer and asks for the copy, with damage (where
    // the compositor's screencopy has it, version 2 on) or at once, without waiting for it.
    // B_NO_MEMORY or B_IO_ERROR as ShmBuffer::Fit gives them.
    status_t StartCopy(bool withDamage);
    // Whether the compositor has answered the copy: ready, or given the frame up.
    bool IsAnswered() const { return fReady; }
    // Waits for the answer within the deadline; B_OK when the frame is ready, otherwise
    // failures as for Prepare.
    status_t FinishCopy(const Deadline& deadline);
    // After a ready frame: converts the area of the shown picture into target, as CopyInto.
    status_t ConvertInto(const CaptureArea& area, const PixelRows& target);
    // The part of the shown picture the compositor said had changed, the union of its damage
    // rectangles; false when it sent none.
    bool Damage(CaptureArea* area) const;

    // Has the compositor copy the frame, then converts the area of the shown picture into
    // target, rows of exactly the area's size, as B_RGB32. B_BAD_VALUE (errno EINVAL) for an
    // area beyond the frame or rows of another size, nothing copied; otherwise failures as for
    // Prepare, and B_NO_MEMORY (errno ENOMEM).
    status_t CopyInto(const Deadline& deadline, const CaptureArea& area, const PixelRows& target);
    // The same into new memory in *frame, which is left as it was on failure.
    status_t Copy(const Deadline& deadline, const CaptureArea& area, PixelFrame* frame);

    // Whether the compositor gave up the frame after the copy was asked for, the output's mode
    // or transform having changed since the offer: B_IO_ERROR (errno EIO), without the
    // operator's line that other failed frames get.
    bool ChangedUnderIt() const;

    // Events of the frame, for its listener: each checked against the frame and the events
    // before it, and refused (WaylandConnection::Refuse) when it does not fit.
    void OnBuffer(uint32 format, uint32 width, uint32 height, uint32 stride);
    void OnOtherBuffer();
    void OnBufferDone();
    void OnFlags(uint32 flags);
    void OnDamage(uint32 x, uint32 y, uint32 width, uint32 height);
    void OnReady();
    void OnFailed() { fFailed = fReady = fOffered = true; }

private:
    status_t FrameFailed() const;
    bool AreaFits(const CaptureArea& area, int32 width, int32 height) const;

    WaylandConnection& fConnection;
    CompositorGlobals& fGlobals;
    const OutputState& fOutput;
    const bool fDrawCursor;
    zwlr_screencopy_frame_v1* fFrame = nullptr;
    ShmBuffer& fBuffer;
    FrameLayout fLayout = {};
    // The union of the damage, in the buffer's own coordinates; empty when width is 0.
    FrameRect fDamage = {};
    bool fHasShmOffer = false;
    bool fHasReadableOffer = false;
    bool fOffered = false;
    bool fHasFlags = false;
    // The copy has been asked for.
    bool fCopying = false;
    bool fReady = false;
    bool fFailed = false;
};
