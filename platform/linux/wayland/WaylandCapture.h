#pragma once

#include <memory>

#include "CompositorGlobals.h"
#include "Deadline.h"
#include "OutputFrame.h"
#include "ScreenCapture.h"
#include "ShmBuffer.h"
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
    // compositor gives (the output changed since it was described) is clipped to it. A frame
    // in XRGB8888 or ARGB8888, upright and top row first, is handed over in the memory the
    // compositor wrote it into, uncopied.
    status_t Capture(const CaptureArea& area, bool drawCursor, PixelFrame* frame) override;
    // Converts the compositor's frame straight into target: the one the last wait found
    // changed, when there is one, else a frame asked for now; the buffer the compositor copies
    // into is kept from one capture to the next. When the output has taken another
    // shape than Width() x Height() said, before the compositor's offer or between the offer
    // and the copy (the compositor then gives the frame up), nothing is copied: B_BAD_VALUE
    // (errno EINVAL, no operator's line), Width() and Height() give the new shape, and the next
    // wait reports the frame changed; an output back at the rows' shape is captured again. A
    // shape that changes under every one of kShapeChangesInARow captures is refused as
    // B_IO_ERROR (errno EAGAIN), the shape left as it was.
    status_t CaptureInto(const CaptureArea& area, bool drawCursor,
                         const PixelRows& target) override;
    // Keeps one frame, cursor drawn in, asked to be copied with damage: the compositor copies
    // it only once something on the output changed. B_OK with the pixels changed when it has
    // within timeout microseconds, the frame changed too when the main output's mode,
    // transform or scale did (and at the first call, which reports everything). With nothing
    // changed by then, a round trip within the capture's deadline shows the compositor still
    // answers, and the wait gives B_TIMED_OUT (errno ETIMEDOUT); the frame stays asked for.
    // B_IO_ERROR with errno as the connection left it, or EIO when the compositor gave the
    // frame up without its output changing.
    // *damaged: the compositor's damage of the frame found changed, the whole output where
    // it told none or the frame changed.
    status_t WaitForChange(bigtime_t timeout, uint32* changes, ScreenAreas* damaged) override;
    // Converts the whole frame as CaptureInto does (the compositor copied all of it), and
    // gives its damage as read: the cursor is the compositor's, drawn in and damaged with the
    // rest.
    status_t CaptureChanges(const ScreenAreas& changed, const PixelRows& target,
                            ScreenAreas* read) override;

    // The part of the shown picture that changed between the capture before the last one and
    // the last one, the union of the compositor's damage rectangles: the whole picture when
    // the last capture came with no damage told. False before any capture.
    bool Damage(CaptureArea* area) const;

    static constexpr int kShapeChangesInARow = 8;
    // How long the first frame asked with damage is waited for before a plain copy is asked
    // instead: wlroots copies it at once, since a connection's first damage is everything.
    static constexpr int64 kFirstDamageMilliseconds = 1000;
    static constexpr bigtime_t kLongestWaitMicroseconds = 86400LL * 1000000;

private:
    void Connect();
    status_t CaptureBy(const Deadline& deadline, const CaptureArea& area, bool drawCursor,
                       PixelFrame* frame);
    // Width() and Height() as the main output is now described; true when that differs from
    // before, in its scale too.
    bool Describe();
    // Whether the main output's mode, turned by its transform, is Width() x Height().
    bool ShapeHolds() const;
    // Asks for the kept frame with damage, when none is asked for.
    status_t Arm(const Deadline& deadline);
    // What the kept frame and the output say now: true, with *status and *changes set, when
    // the wait is over.
    bool Settled(status_t* status, uint32* changes);
    // The wait, as WaitForChange tells it, but for the damage.
    status_t Watch(bigtime_t timeout, uint32* changes);
    // What a wait that found the pixels changed gives as damaged.
    void TellDamage(uint32 changes, ScreenAreas* damaged) const;
    void KeepDamage(const OutputFrame& frame, int32 width, int32 height);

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
    // Kept from one capture to the next.
    ShmBuffer fBuffer;
    // The frame asked with damage, until it is converted or given up.
    std::unique_ptr<OutputFrame> fPending;
    bool fDamageAsked = false;
    CaptureArea fDamage = {};
    bool fHasDamage = false;
};
