#pragma once

#include <SupportDefs.h>

#include "PixelFormat.h"
#include "ScreenCapture.h"
#include "XConnection.h"

// A rectangle of the root window, in its coordinates.
struct GrabArea {
    int16 x;
    int16 y;
    uint16 width;
    uint16 height;
};

// Rows top to top + rows - 1 of the root window, across its whole width.
struct RowSpan {
    int32 top;
    int32 rows;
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

// The root window's pixels as GetImage and ShmGetImage give them in a ZPixmap.
ZPixmapFormat RootFormat(const XConnection& connection);
// Whether they can be read as B_RGB32: a TrueColor or DirectColor visual of a format
// ConvertToRgb32 takes, rows padded to whole bytes.
bool RootIsReadable(const XConnection& connection);
// Whether they already are B_RGB32, rows of width * 4 bytes: nothing to convert.
bool RootIsRgb32(const XConnection& connection);
// Bytes from one row of a ZPixmap of the root to the next, for an area this wide.
int64 RootBytesPerRow(const XConnection& connection, int64 width);
// Rows of the root's format, sourceBytesPerRow apart, into target as B_RGB32: copied, or
// converted where they are not B_RGB32 already.
void TakeRows(const ZPixmapFormat& format, const uint8* source, int64 sourceBytesPerRow,
              const PixelRows& target);
