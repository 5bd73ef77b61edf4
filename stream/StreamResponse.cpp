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
    "\r\n";
constexpr char kEnd[] = "--" GLIMMERPANE_BOUNDARY "--\r\n";
constexpr char kPartEnd[] = "\r\n";

iovec Piece(const void* bytes, size_t length) {
    return {const_cast<void*>(bytes), length};
}

}  // namespace

bool WriteStreamHeader(ResponseSink& output) {
    return output.Write(kHeader, sizeof kHeader - 1) == B_OK;
}

bool WriteFramePart(ResponseSink& output, const void* jpeg, size_t length, int32_t screenWidth,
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

void WriteLastPart(ResponseSink& output, const char* message) {
    // The line first: the writes below may change errno.
    const FailureLine line(message);
    iovec html[kErrorHtmlPieces];
    GetErrorHtml(line, html);
    size_t htmlLength = 0;
    for (const iovec& piece : html) htmlLength += piece.iov_len;
    char headers[128];
    int headersLength = std::snprintf(headers, sizeof headers,
                                      "--" GLIMMERPANE_BOUNDARY
                                      "\r\n"
                                      "Content-Type: text/html\r\n"
                                      "Content-Length: %zu\r\n"
                                      "\r\n",
                                      htmlLength);
    iovec pieces[] = {Piece(headers, size_t(headersLength)),
                      html[0],
                      html[1],
                      html[2],
                      Piece(kPartEnd, sizeof kPartEnd - 1),
                      Piece(kEnd, sizeof kEnd - 1)};
    output.WriteAll(pieces, int(sizeof pieces / sizeof pieces[0]));
}

void WriteStreamEnd(ResponseSink& output) {
    output.Write(kEnd, sizeof kEnd - 1);
}
