#pragma once

#include <cstddef>
#include <cstdint>

#include "ResponseSink.h"

// The stream's CGI response, written to the sink handed in: a header block and the first
// delimiter, then one part a frame, each handed over whole with the delimiter after it in one
// call, so that a browser shows the part once it has come, without waiting for the next. Over
// the bounded writer each goes in one write while the client takes it; a client that takes
// nothing for the writer's bound (30 s) counts as gone, like one whose connection closed, and
// one that keeps taking, however slowly, gets every part whole.

// The boundary between parts.
#define GLIMMERPANE_BOUNDARY "glimmerpane-frame"

// The 200 header block of a multipart/x-mixed-replace body and its first delimiter. False when
// the client is gone.
bool WriteStreamHeader(ResponseSink& output);

// One JPEG as a part, with its type, its length, the screen's own size and when the screen was
// read (milliseconds since the Unix epoch) in its headers, and the next delimiter. False when
// the client is gone.
bool WriteFramePart(ResponseSink& output, const void* jpeg, size_t length, int32_t screenWidth,
                    int32_t screenHeight, int64_t captureMs);

// One rectangle of the picture as a part, for a stream of regions: the JPEG of the rectangle,
// with X-Region: X,Y,W,H, where it goes in the picture, and X-Regions-Left: the parts of the same
// frame still to come, 0 on a frame's last part, so a viewer draws a frame's parts together.
// With no JPEG (length 0) and an empty region, the keep-alive of a still screen. False when the
// client is gone.
bool WriteRegionPart(ResponseSink& output, const void* jpeg, size_t length, int32_t screenWidth,
                     int32_t screenHeight, int32_t x, int32_t y, int32_t width, int32_t height,
                     int32_t partsLeft, int64_t captureMs);

// The failure as the last part: the error page's HTML (ErrorHtml.h), naming the message and the
// current error number's description, then the closing delimiter. Allocates nothing.
void WriteLastPart(ResponseSink& output, const char* message);

// The end of the body: an empty part after the delimiter, and the closing delimiter.
void WriteStreamEnd(ResponseSink& output);

// The answer when as many streams are open as the bound allows: 503, with when to ask again.
void WriteBusyResponse(ResponseSink& output, int retryAfterSeconds);
