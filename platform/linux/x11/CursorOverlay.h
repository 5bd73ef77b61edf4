#pragma once

#include <SupportDefs.h>

#include "PixelRows.h"

class XConnection;

// Draws a cursor of width x height premultiplied ARGB words, row after row, with its top-left
// corner at (x, y) of target, over the pixels there: per channel
// out = cursor + out * (255 - alpha) / 255, rounded and held at 255. Only pixels of the cursor
// that fall inside target are drawn.
void BlendCursor(const uint32* cursor, int32 width, int32 height, int64 x, int64 y,
                 const PixelRows& target);

// Draws the mouse cursor as the server shows it into target, which holds the part of the root
// window whose top-left corner is (originX, originY). Draws nothing, and gives B_OK, when the
// server has no XFixes or refuses the cursor: the picture stands without it. B_TIMED_OUT or
// B_IO_ERROR, as the connection tells, when the deadline passes or the connection breaks.
status_t DrawCursor(XConnection& connection, int32 originX, int32 originY, const PixelRows& target);
