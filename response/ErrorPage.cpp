#include "ErrorHtml.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Response.h"

#define GLIMMERPANE_PAGE_HEADER    \
    "Status: 500 Internal Error\n" \
    "Content-Type: text/html\n"    \
    "\n"

namespace {

// The header block and the HTML's head in one buffer, so that the page starts with one write.
constexpr char kPageHead[] = GLIMMERPANE_PAGE_HEADER
    "<html><head><title>500 Internal Server Error</title></head><body>"
    "<h1>operation failed</h1>\n";
constexpr size_t kHeaderLength = sizeof GLIMMERPANE_PAGE_HEADER - 1;
constexpr char kTail[] = "</body></html>\n";

iovec Piece(const void* bytes, size_t length) {
    return {const_cast<void*>(bytes), length};
}

}  // namespace

FailureLine::FailureLine(const char* message) {
    // The line as perror would write it.
    int length = std::snprintf(fBytes, sizeof fBytes, "%s: %s\n", message, std::strerror(errno));
    if (length < 0)
        length = 0;
    if (size_t(length) >= sizeof fBytes) {
        length = int(sizeof fBytes) - 1;
        fBytes[length - 1] = '\n';
    }
    fLength = size_t(length);
}

void GetErrorHtml(const FailureLine& line, iovec pieces[kErrorHtmlPieces]) {
    pieces[0] = Piece(kPageHead + kHeaderLength, sizeof kPageHead - 1 - kHeaderLength);
    pieces[1] = Piece(line.Bytes(), line.Length());
    pieces[2] = Piece(kTail, sizeof kTail - 1);
}

void WriteErrorPage(ResponseSink& output, const char* message) {
    output.Write(kPageHead, sizeof kPageHead - 1);
    // The line describes errno as the steps before, and the head's write, left it.
    const FailureLine line(message);
    output.Write(line.Bytes(), line.Length());
    output.Write(kTail, sizeof kTail - 1);
}
