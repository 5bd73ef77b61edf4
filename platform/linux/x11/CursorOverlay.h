#pragma once

#include <SupportDefs.h>

#include "PixelRows.h"
#include "ScreenCapture.h"

class XConnection;

// Draws a cursor of width x height premultiplied ARGB words, row after row, with its top-left
// corner at (x, y) of target, over the pixels there: per channel
// out = cursor + out * (255 - alpha) / 255, rounded and held at 255. Only pixels of the cursor
// that fall inside target are drawn.
void BlendCursor(const uint32* cursor, int32 width, int32 height, int64 x, int64 y,
                 const PixelRows& target);

// The mouse cursor, asked of the server without waiting (Send), so that its answer comes in the
// same round trip as what is asked after it, and drawn once awaited (Draw). An answer never
// awaited is let go of with the object.
class CursorRequest {
public:
    CursorRequest() = default;
    ~CursorRequest();
    CursorRequest(const CursorRequest&) = delete;
    CursorRequest& operator=(const CursorRequest&) = delete;

    // Asks for the cursor where the server has XFixes, waiting only for the answers on which
    // extensions it has. B_TIMED_OUT or B_IO_ERROR, as the connection tells.
    status_t Send(XConnection& connection);
    // Draws it as DrawCursor does; sends it first when Send was not called. *drawn, when not
    // null, is set to the cursor's rectangle in the root's coordinates (it may reach beyond the
    // root), 0 x 0 when none was drawn.
    status_t Draw(XConnection& connection, int32 originX, int32 originY, const PixelRows& target,
                  CaptureArea* drawn = nullptr);

private:
    XConnection* fConnection = nullptr;
    bool fSent = false;
    bool fPending = false;
    unsigned int fSequence = 0;
};

// Draws the mouse cursor as the server shows it into target, which holds the part of the root
// window whose top-left corner is (originX, originY). Draws nothing, and gives B_OK, when the
// server has no XFixes or refuses the cursor: the picture stands without it. B_TIMED_OUT or
// B_IO_ERROR, as the connection tells, when the deadline passes or the connection breaks.
status_t DrawCursor(XConnection& connection, int32 originX, int32 originY, const PixelRows& target);
