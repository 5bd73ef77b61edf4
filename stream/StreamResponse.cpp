#include "StreamResponse.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace {

constexpr char kHeader[] =
    "Status: 200 OK\r\n"
    "Content-Type: multipart/x-mixed-replace;boundary=" GLIMMERPANE_BOUNDARY
    "\r\n"
    "Cache-Control: no-store\r\n"
    "\r\n"
    "--" GLIMMERPANE_BOUNDARY "\r\n";
// After each body at once, so that a browser shows the part without waiting for the next.
constexpr char kPartEnd[] = "\r\n--" GLIMMERPANE_BOUNDARY "\r\n";
constexpr char kLastPartEnd[] = "\r\n--" GLIMMERPANE_BOUNDARY "--\r\n";
// After a delimiter: a part with no headers and no body, then the closing delimiter.
constexpr char kEnd[] = "\r\n--" GLIMMERPANE_BOUNDARY "--\r\n";

iovec Piece(const void* bytes, size_t length) {
    return {const_cast<void*>(bytes), length};
}

}  // namespace

bool WriteStreamHeader(BoundedWriter& output) {
    return output.Write(kHeader, sizeof kHeader - 1) == B_OK;
}

bool WriteFramePart(BoundedWriter& output, const void* jpeg, size_t length, int32_t screenWidth,
                    int32_t screenHeight, int64_t captureMs) {
    char headers[192];
    int headersLength = std::snprintf(headers, sizeof headers,
                                      "Content-Type: image/jpeg\r\n"
                                      "Content-Length: %zu\r\n"
                                      "X-Screen-Size: %" PRId32 "x%" PRId32
                                      "\r\n"
                                      "X-Capture-Time: %" PRId64
                                      "\r\n"
                                      "\r\n",
                                      length, screenWidth, screenHeight, captureMs);
    iovec pieces[] = {Piece(headers, size_t(headersLength)), Piece(jpeg, length),
                      Piece(kPartEnd, sizeof kPartEnd - 1)};
    return output.WriteAll(pieces, 3) == B_OK;
}

void WriteLastPart(BoundedWriter& output, const char* message) {
    // The description first: the writes below may change errno.
    const char* description = std::strerror(errno);
    char page[512];
    int pageLength = std::snprintf(page, sizeof page,
                                   "<html><head><title>500 Internal Server Error</title></head>"
                                   "<body><h1>operation failed</h1>\n%s: %s\n</body></html>\n",
                                   message, description);
    if (pageLength < 0)
        return;
    if (size_t(pageLength) >= sizeof page)
        pageLength = int(sizeof page - 1);
    char headers[128];
    int headersLength = std::snprintf(headers, sizeof headers,
                                      "Content-Type: text/html\r\n"
                                      "Content-Length: %d\r\n"
                                      "\r\n",
                                      pageLength);
    iovec pieces[] = {Piece(headers, size_t(headersLength)), Piece(page, size_t(pageLength)),
                      Piece(kLastPartEnd, sizeof kLastPartEnd - 1)};
    output.WriteAll(pieces, 3);
}

void WriteStreamEnd(BoundedWriter& output) {
    output.Write(kEnd, sizeof kEnd - 1);
}
