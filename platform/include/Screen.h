#pragma once

#include <memory>

#include "GraphicsDefs.h"
#include "Rect.h"

class BBitmap;
class BRegion;

// What BScreen::WaitForChange saw change.
enum : uint32 {
    // What the screen shows, anywhere on it.
    B_SCREEN_PIXELS_CHANGED = 1 << 0,
    // The mouse cursor's place or shape.
    B_SCREEN_CURSOR_CHANGED = 1 << 1,
    // The screen's size: Frame() is another now.
    B_SCREEN_FRAME_CHANGED = 1 << 2,
};

// A handle on a screen: what the display shows, read on demand.
class BScreen {
public:
    explicit BScreen(screen_id id = B_MAIN_SCREEN_ID);
    ~BScreen();

    BScreen(const BScreen&) = delete;
    BScreen& operator=(const BScreen&) = delete;

    bool IsValid() const;
    // The whole screen, or an invalid rectangle when it can not be reached.
    BRect Frame() const;

    // Stores in *screenShot a new B_RGB32 bitmap of what the screen shows within bounds (the
    // whole screen when bounds is null), with the mouse cursor drawn in when drawCursor is
    // true. On failure *screenShot is left as it was and the status is not B_OK. A screen whose
    // size changes under the capture is captured again, once, at its new size.
    status_t GetBitmap(BBitmap** screenShot, bool drawCursor = true, BRect* bounds = nullptr);

    // Reads what the screen shows within bounds (the whole screen when null) into bitmap, a
    // B_RGB32 bitmap of exactly that size, with the cursor drawn in when drawCursor is true:
    // the same capture as GetBitmap, into memory made once. Where the display writes into
    // memory of its own that can hold the bitmap's rows, the first read makes that memory the
    // bitmap's, so that no read copies: Bits() may then point elsewhere. B_BAD_VALUE for a bitmap
    // of another size or format, which is left as it was then. B_MISMATCHED_VALUES, the bitmap's
    // contents undefined, when the screen's size changed under the read: Frame() tells the new
    // one, for a bitmap to read it into. A second such refusal in a row is a failure,
    // B_IO_ERROR.
    status_t ReadBitmap(BBitmap* bitmap, bool drawCursor = true, BRect* bounds = nullptr);

    // Brings bitmap, which holds the whole screen as the last ReadBitmap or ReadBitmapChanges of
    // this screen into it read it, cursor drawn in, up to what the screen shows now, reading
    // only what changed since: the pixels of changed (as WaitForChange gave it), and those the
    // cursor moved off or onto, or changed its shape over. *read is set to the parts of the
    // screen whose pixels may differ from what bitmap held before; all of it where the display
    // reads the whole screen again. Fails as ReadBitmap does, for the whole screen.
    status_t ReadBitmapChanges(BBitmap* bitmap, const BRegion& changed, BRegion* read);

    // Waits up to timeout microseconds for what the screen shows to change since the last
    // call returned B_OK: its pixels, its cursor's place or shape, or its size. The first call
    // starts watching and reports everything changed at once. B_OK with *changes set to the
    // B_SCREEN_*_CHANGED flags seen; B_TIMED_OUT when nothing changed in time; B_IO_ERROR,
    // errno set, when the display went away or did not answer within the capture's deadline.
    // A display that can not tell changes reports its pixels changed at every call. When
    // damaged is not null, B_OK sets it to the parts of the screen whose pixels changed since
    // the last B_OK: the whole screen at the first call, at a new size, and wherever the
    // display can not tell which parts; none when only the cursor changed.
    status_t WaitForChange(bigtime_t timeout, uint32* changes, BRegion* damaged = nullptr);

private:
    // The display backend, as the platform makes it.
    struct Backend;

    std::unique_ptr<Backend> fBackend;
};
