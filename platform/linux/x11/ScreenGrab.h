#pragma once

#include <SupportDefs.h>

#include "ScreenCapture.h"
#include "XConnection.h"

// A rectangle of the root window, in its coordinates.
struct GrabArea {
    int16 x;
    int16 y;
    uint16 width;
    uint16 height;
};

// Reads the area of the root window, which must lie within the screen, as B_RGB32 into
// *frame, each reply waited for within the connection's deadline. B_UNSUPPORTED for a root
// visual that is not TrueColor or DirectColor or whose pixels are not 16, 24 or 32 bits,
// B_IO_ERROR when the server refuses or the connection breaks, B_TIMED_OUT at the deadline,
// B_NO_MEMORY when the pixels do not fit in memory. *frame is left as it was on failure; errno
// names the cause, and a line on standard error too. B_MISMATCHED_VALUES, silently, when the
// server answers BadMatch, as it does for an area that no longer lies within the root window:
// the caller finds out whether the screen's size changed.
status_t GrabRoot(XConnection& connection, const GrabArea& area, PixelFrame* frame);

// The same into target, rows of exactly the area's size: memory made once for frame after
// frame. B_BAD_VALUE for rows of another size.
status_t GrabRootInto(XConnection& connection, const GrabArea& area, const PixelRows& target);
