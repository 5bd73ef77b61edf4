#pragma once

#include <SupportDefs.h>

#include "PixelRows.h"

// How the compositor laid out a captured frame in its buffer.
struct FrameLayout {
    uint32 format;  // a wl_shm format
    // The buffer's size, in the output's own pixels: before its transform.
    int32 width;
    int32 height;
    int64 stride;     // bytes from one row of the buffer to the next
    bool yInvert;     // the rows are stored bottom first
    int32 transform;  // the output's wl_output.transform
};

// Whether ConvertFrame reads the format: the four-byte ones with eight bits to a channel,
// XRGB8888, ARGB8888, XBGR8888 and ABGR8888. Alpha is dropped: a screen is opaque.
bool IsReadableFormat(uint32 format);

// The size of the picture as an output shows a buffer of width x height under its
// wl_output.transform: the buffer's, with the sides swapped for a quarter turn.
int32 ShownWidth(int32 transform, int32 width, int32 height);
int32 ShownHeight(int32 transform, int32 width, int32 height);
int32 ShownWidth(const FrameLayout& layout);
int32 ShownHeight(const FrameLayout& layout);

// Whether the buffer already holds B_RGB32 rows of the shown picture, top row first, so that
// it can be used as it is: XRGB8888 or ARGB8888, no transform, no y-invert.
bool IsShownAsStored(const FrameLayout& layout);

// A rectangle of the buffer (damage, as the compositor tells it) as the part of the shown
// picture it covers: rows put back in order, the output's transform undone. It must lie
// within the buffer.
struct FrameRect {
    int32 x, y, width, height;
};
FrameRect ShownRect(const FrameLayout& layout, const FrameRect& stored);

// Copies target.width x target.height pixels of the shown picture, from its point (x, y) on,
// into target as B_RGB32: rows put back in order, the output's transform undone, channels in
// B_RGB32's order. The area must lie within the shown picture and the format be readable.
void ConvertFrame(const FrameLayout& layout, const uint8* data, int32 x, int32 y,
                  const PixelRows& target);
// The same in bands of rows, on several threads when the frame is large enough to be worth
// them (system/ParallelRun).
void ConvertFrameInBands(const FrameLayout& layout, const uint8* data, int32 x, int32 y,
                         const PixelRows& target);
