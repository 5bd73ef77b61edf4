#pragma once

#include <cstddef>
#include <cstdint>

#include "BoundedWriter.h"

// The stream's CGI response, written to the output handed in: a header block and the first
// delimiter, then one part a frame, each written whole with the delimiter after it by one call
// while the client takes it, and so passed on at once: a browser shows a part once the
// delimiter after it has come. A
// client that takes nothing for the writer's bound (30 s) counts as gone, like one whose
// connection closed; one that keeps taking, however slowly, gets every part whole.

// The boundary between parts.
#define GLIMMERPANE_BOUNDARY "glimmerpane-frame"

// The 200 header block of a multipart/x-mixed-replace body and its first delimiter. False when
// the client is gone.
bool WriteStreamHeader(BoundedWriter& output);

// One JPEG as a part, with its type, its length, the screen's own size and when the screen was
// read (milliseconds since the Unix epoch) in its headers, and the next delimiter. False when
// the client is gone.
bool WriteFramePart(BoundedWriter& output, const void* jpeg, size_t length, int32_t screenWidth,
                    int32_t screenHeight, int64_t captureMs);

// The failure as the last part: the error page's HTML, naming the message and the current
// error number's description, then the closing delimiter. Allocates nothing.
void WriteLastPart(BoundedWriter& output, const char* message);

// The end of the body: an empty part after the delimiter, and the closing delimiter.
void WriteStreamEnd(BoundedWriter& output);
