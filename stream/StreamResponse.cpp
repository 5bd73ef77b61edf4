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
    "\r\n";
constexpr char kEnd[] = "--" GLIMMERPANE_BOUNDARY "--\r\n";
constexpr char kPartEnd[] = "\r\n";

iovec Piece(const void* bytes, size_t length) {
    return {const_cast<void*>(bytes), length};
}

}  // namespace

bool WriteStreamHeader(BoundedWriter& output) {
    return output.Write(kHeader, sizeof kHeader - 1) == B_OK;
}

bool WriteFramePart(BoundedWriter& output, const void* jpeg, size_t length, int32_t screenWidth,
                    int32_t screenHeight) {
    char headers[160];
    int headersLength = std::snprintf(headers, sizeof headers,
                                      "--" GLIMMERPANE_BOUNDARY
                                      "\r\n"
                                      "Content-Type: image/jpeg\r\n"
                                      "Content-Length: %zu\r\n"
                                      "X-Screen-Size: %" PRId32 "x%" PRId32
                                      "\r\n"
                                      "\r\n",
                                      length, screenWidth, screenHeight);
    iovec pieces[] = {Piece(headers, size_t(headersLength)), Piece(jpeg, length),
                      Piece(kPartEnd, sizeof kPartEnd - 1)};
    return output.WriteAll(pieces, 3) == B_OK;
}

bool WriteRegionPart(BoundedWriter& output, const void* jpeg, size_t length, int32_t screenWidth,
                     int32_t screenHeight, int32_t x, int32_t y, int32_t width, int32_t height,
                     int32_t partsLeft) {
    char headers[256];
    int headersLength = std::snprintf(headers, sizeof headers,
                                      "--" GLIMMERPANE_BOUNDARY
                                      "\r\n"
                                      "Content-Type: %s\r\n"
                                      "Content-Length: %zu\r\n"
                                      "X-Screen-Size: %" PRId32 "x%" PRId32
                                      "\r\n"
                                      "X-Region: %" PRId32 ",%" PRId32 ",%" PRId32 ",%" PRId32
                                      "\r\n"
                                      "X-Regions-Left: %" PRId32
                                      "\r\n"
                                      "\r\n",
                                      length > 0 ? "image/jpeg" : "text/plain", length, screenWidth,
                                      screenHeight, x, y, width, height, partsLeft);
    if (headersLength < 0 || size_t(headersLength) >= sizeof headers)
        return false;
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
                                      "--" GLIMMERPANE_BOUNDARY
                                      "\r\n"
                                      "Content-Type: text/html\r\n"
                                      "Content-Length: %d\r\n"
                                      "\r\n",
                                      pageLength);
    iovec pieces[] = {Piece(headers, size_t(headersLength)), Piece(page, size_t(pageLength)),
                      Piece(kPartEnd, sizeof kPartEnd - 1), Piece(kEnd, sizeof kEnd - 1)};
    output.WriteAll(pieces, 4);
}

void WriteStreamEnd(BoundedWriter& output) {
    output.Write(kEnd, sizeof kEnd - 1);
}

void WriteBusyResponse(BoundedWriter& output, int retryAfterSeconds) {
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
