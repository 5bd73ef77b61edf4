#include "StreamResponse.h"

#include <cinttypes>
#include <cstdio>

#include "ErrorHtml.h"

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

bool WriteStreamHeader(ResponseSink& output) {
    return output.Write(kHeader, sizeof kHeader - 1) == B_OK;
}

bool WriteFramePart(ResponseSink& output, const void* jpeg, size_t length, int32_t screenWidth,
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

bool WriteRegionPart(ResponseSink& output, const void* jpeg, size_t length, int32_t screenWidth,
                     int32_t screenHeight, int32_t x, int32_t y, int32_t width, int32_t height,
                     int32_t partsLeft, int64_t captureMs) {
    char headers[288];
    int headersLength = std::snprintf(headers, sizeof headers,
                                      "Content-Type: %s\r\n"
                                      "Content-Length: %zu\r\n"
                                      "X-Screen-Size: %" PRId32 "x%" PRId32
                                      "\r\n"
                                      "X-Region: %" PRId32 ",%" PRId32 ",%" PRId32 ",%" PRId32
                                      "\r\n"
                                      "X-Regions-Left: %" PRId32
                                      "\r\n"
                                      "X-Capture-Time: %" PRId64
                                      "\r\n"
                                      "\r\n",
                                      length > 0 ? "image/jpeg" : "text/plain", length, screenWidth,
                                      screenHeight, x, y, width, height, partsLeft, captureMs);
    if (headersLength < 0 || size_t(headersLength) >= sizeof headers)
        return false;
    iovec pieces[] = {Piece(headers, size_t(headersLength)), Piece(jpeg, length),
                      Piece(kPartEnd, sizeof kPartEnd - 1)};
    return output.WriteAll(pieces, 3) == B_OK;
}

void WriteLastPart(ResponseSink& output, const char* message) {
    // The line first: the writes below may change errno.
    const FailureLine line(message);
    iovec html[kErrorHtmlPieces];
    GetErrorHtml(line, html);
    size_t htmlLength = 0;
    for (const iovec& piece : html) htmlLength += piece.iov_len;
    char headers[128];
    int headersLength = std::snprintf(headers, sizeof headers,
                                      "Content-Type: text/html\r\n"
                                      "Content-Length: %zu\r\n"
                                      "\r\n",
                                      htmlLength);
    iovec pieces[] = {Piece(headers, size_t(headersLength)), html[0], html[1], html[2],
                      Piece(kLastPartEnd, sizeof kLastPartEnd - 1)};
    output.WriteAll(pieces, int(sizeof pieces / sizeof pieces[0]));
}

void WriteStreamEnd(ResponseSink& output) {
    output.Write(kEnd, sizeof kEnd - 1);
}

void WriteBusyResponse(ResponseSink& output, int retryAfterSeconds) {
    char response[320];
    const int length = std::snprintf(response, sizeof response,
                                     "Status: 503 Service Unavailable\r\n"
                                     "Content-Type: text/html\r\n"
                                     "Retry-After: %d\r\n"
                                     "Cache-Control: no-store\r\n"
                                     "\r\n"
                                     "<html><head><title>503 Service Unavailable</title></head>"
                                     "<body><h1>too many streams</h1>\n"
                                     "Every stream this server allows is open; try again in %d "
                                     "s.\n</body></html>\n",
                                     retryAfterSeconds, retryAfterSeconds);
    if (length > 0 && size_t(length) < sizeof response)
        output.Write(response, size_t(length));
}
