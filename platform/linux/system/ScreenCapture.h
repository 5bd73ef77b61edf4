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

// Areas of the screen, each clipped to it, in storage of their own: adding one never allocates.
// More than kMost become their bounding box, which takes every area added after them too.
class ScreenAreas {
public:
    static constexpr int32 kMost = 64;

    void Clear() {
        fCount = 0;
        fBounded = false;
    }
    // The whole screen of width x height.
    void Whole(int32 width, int32 height);
    // Adds the part of the area x, y, width x height (in int64, as any peer may send it) that
    // lies on a screen of screenWidth x screenHeight; nothing when none does.
    void Add(int64 x, int64 y, int64 width, int64 height, int32 screenWidth, int32 screenHeight);
    void Add(const ScreenAreas& other, int32 screenWidth, int32 screenHeight);

    int32 Count() const { return fCount; }
    const CaptureArea& At(int32 index) const { return fAreas[index]; }
    // Their bounding box; 0 x 0 when there are none.
    CaptureArea Bounds() const;

private:
    CaptureArea fAreas[kMost];
    int32 fCount = 0;
    // Whether fAreas[0] is the bounding box of all.
    bool fBounded = false;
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
    // *damaged is set to the areas whose pixels changed since the last B_OK, the whole screen
    // when the backend can not tell them (as here), or the size changed: the areas the next
    // CaptureChanges reads again. damaged may be null: nothing is found out for it.
    virtual status_t WaitForChange(bigtime_t timeout, uint32* changes, ScreenAreas* damaged);

    // Reads again into target, which holds the whole screen as the last CaptureInto or
    // CaptureChanges into it read it, cursor drawn in, the pixels that changed since: those of
    // changed, and those the cursor moved off or onto. *read is set to the areas whose pixels
    // may differ from what target held, each on the screen. Fails as CaptureInto does, target's
    // contents then undefined. This way reads the whole screen again (CaptureInto), and gives
    // all of it as read.
    virtual status_t CaptureChanges(const ScreenAreas& changed, const PixelRows& target,
                                    ScreenAreas* read);
};
