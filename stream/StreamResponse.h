#pragma once

#include <cstddef>
#include <cstdint>

// The stream's CGI response on standard output: a header block, then one part a frame, each
// written whole by one call and so passed on at once. A client that takes nothing for
// kWriteTimeoutMs counts as gone, like one whose connection closed.
constexpr int kWriteTimeoutMs = 30000;

// The boundary between parts.
#define GLIMMERPANE_BOUNDARY "glimmerpane-frame"

// The 200 header block of a multipart/x-mixed-replace body. False when the client is gone.
bool WriteStreamHeader();

// One JPEG as a part, with its type, its length and the screen's own size in its headers.
// False when the client is gone.
bool WriteFramePart(const void* jpeg, size_t length, int32_t screenWidth, int32_t screenHeight);

// The failure as the last part: the error page's HTML, naming the message and the current
// error number's description, then the end of the body. Allocates nothing.
void WriteLastPart(const char* message);

// The end of the body.
void WriteStreamEnd();
