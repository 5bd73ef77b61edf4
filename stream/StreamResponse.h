#pragma once

#include <cstddef>
#include <cstdint>

#include "BoundedWriter.h"

// The stream's CGI response, written to the output handed in: a header block, then one part a
// frame, each written whole by one call while the client takes it, and so passed on at once. A
// client that takes nothing for the writer's bound (30 s) counts as gone, like one whose
// connection closed; one that keeps taking, however slowly, gets every part whole.

// The boundary between parts.
#define GLIMMERPANE_BOUNDARY "glimmerpane-frame"

// The 200 header block of a multipart/x-mixed-replace body. False when the client is gone.
bool WriteStreamHeader(BoundedWriter& output);

// One JPEG as a part, with its type, its length and the screen's own size in its headers.
// False when the client is gone.
bool WriteFramePart(BoundedWriter& output, const void* jpeg, size_t length, int32_t screenWidth,
                    int32_t screenHeight);

// One rectangle of the picture as a part, for a stream of regions: the JPEG of the rectangle,
// with X-Region: X,Y,W,H, where it goes in the picture, and X-Regions-Left: the parts of the same
// frame still to come, 0 on a frame's last part, so a viewer draws a frame's parts together.
// With no JPEG (length 0) and an empty region, the keep-alive of a still screen. False when the
// client is gone.
bool WriteRegionPart(BoundedWriter& output, const void* jpeg, size_t length, int32_t screenWidth,
                     int32_t screenHeight, int32_t x, int32_t y, int32_t width, int32_t height,
                     int32_t partsLeft);

// The failure as the last part: the error page's HTML, naming the message and the current
// error number's description, then the end of the body. Allocates nothing.
void WriteLastPart(BoundedWriter& output, const char* message);

// The end of the body.
void WriteStreamEnd(BoundedWriter& output);

// The answer when as many streams are open as the bound allows: 503, with when to ask again.
void WriteBusyResponse(BoundedWriter& output, int retryAfterSeconds);
