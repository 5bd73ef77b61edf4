#pragma once

#include <Screen.h>
#include <SupportDefs.h>

#include <memory>

#include "MappedBytes.h"
#include "PixelRows.h"

// A rectangle of the screen in its own coordinates, already clipped to it.
struct CaptureArea {
    int32 x;
    int32 y;
    int32 width;
    int32 height;
};

// Rows of pixels together with the memory they lie in, which the frame owns.
struct PixelFrame : PixelRows {
    MappedBytes memory;
};

// B_RGB32 rows that lie in memory a backend reads into by itself, held by it and its caller
// alike.
struct SharedRows : PixelRows {
    std::shared_ptr<const MappedBytes> memory;
};

// What a display backend offers BScreen: the size of the main screen and its pixels on demand.
// Each backend (x11/, wayland/) implements it over its own connection, made when the object is.
class ScreenCapture {
public:
    virtual ~ScreenCapture() = default;

    // B_OK once connected to a display that describes a usable screen.
    virtual status_t InitCheck() const = 0;
    // Whether the connection is up now.
    virtual bool IsAlive() const = 0;
    virtual int32 Width() const = 0;
    virtual int32 Height() const = 0;

    // Reads the area as B_RGB32 into *frame, the mouse cursor drawn in when drawCursor is true
    // (a picture without it when the display can not give it). *frame is left as it was on
    // failure: B_BAD_VALUE for an area the backend can not address, B_UNSUPPORTED for a pixel
    // format it can not read, B_IO_ERROR when the display refuses or goes away, B_NO_MEMORY.
    virtual status_t Capture(const CaptureArea& area, bool drawCursor, PixelFrame* frame) = 0;

    // The same into target, rows of exactly the area's size that the caller owns, for a
    // capture repeated into the same memory. This way copies a new frame, and refuses one of
    // another size than the area (B_BAD_VALUE, errno EINVAL); a backend that can write into
    // target does so.
    virtual status_t CaptureInto(const CaptureArea& area, bool drawCursor, const PixelRows& target);

    // The memory the backend reads the area into for CaptureInto, offered as the target's own:
    // rows of exactly the area's size, B_RGB32, which CaptureInto into them fills without a
    // copy. What the caller keeps of it stays mapped however the backend reads later (into
    // other memory, when the area's size changed). B_UNSUPPORTED silently, errno as it was,
    // where the backend has no such memory: this way has none.
    virtual status_t ShareRows(const CaptureArea& area, SharedRows* rows);

    // Waits up to timeout microseconds for a change of what the screen shows, as
    // BScreen::WaitForChange tells. This way tells none: it reports the pixels changed at once.
    virtual status_t WaitForChange(bigtime_t timeout, uint32* changes);
};
