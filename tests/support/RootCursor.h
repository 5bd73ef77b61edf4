#pragma once

#include "XClient.h"

// A square cursor, opaque all over in one colour, with its hotspot at (hotX, hotY).
struct SquareCursor {
    int size;
    int hotX, hotY;
    Rgb colour;
};

// Makes it the root window's cursor.
void SetRootCursor(XClient& client, const SquareCursor& cursor);

// A square cursor of one colour under partial cover, made with RENDER as a theme's cursors are:
// alpha from 0 to 255 and each channel already multiplied by it.
struct TranslucentCursor {
    int size;
    int hotX, hotY;
    uint8_t alpha;
    Rgb premultiplied;
};

void SetRootCursor(XClient& client, const TranslucentCursor& cursor);

// A cursor without a single visible pixel, for captures that should show the picture alone.
void HideRootCursor(XClient& client);

// Moves the pointer to a point of the root window.
void WarpPointer(XClient& client, int x, int y);
