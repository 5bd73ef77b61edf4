#include "StreamResponse.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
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

// Writes the pieces whole, as one call while the client takes them; waits at most
// kWriteTimeoutMs for it to take more. Standard output is made non-blocking on the first
// call, so no write waits past that.
bool WriteWhole(iovec* pieces, int count) {
    static bool nonBlocking = false;
    if (!nonBlocking) {
        int flags = fcntl(STDOUT_FILENO, F_GETFL);
        if (flags < 0 || fcntl(STDOUT_FILENO, F_SETFL, flags | O_NONBLOCK) != 0)
            return false;
        nonBlocking = true;
    }
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kWriteTimeoutMs);
    while (count > 0) {
        ssize_t wrote = writev(STDOUT_FILENO, pieces, count);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote < 0 && errno != EAGAIN)
            return false;
        size_t taken = wrote > 0 ? size_t(wrote) : 0;
        while (count > 0 && taken >= pieces->iov_len) {
            taken -= pieces->iov_len;
            pieces++;
            count--;
        }
        if (count > 0) {
            pieces->iov_base = static_cast<char*>(pieces->iov_base) + taken;
            pieces->iov_len -= taken;
        }
        if (count == 0)
            return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd ready = {STDOUT_FILENO, POLLOUT, 0};
        int waited = left.count() > 0 ? poll(&ready, 1, int(left.count()) + 1) : 0;
        if (waited < 0 && errno == EINTR)
            continue;
        if (waited <= 0 || (ready.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0)
            return false;
    }
    return true;
}

iovec Piece(const void* bytes, size_t length) {
    return {const_cast<void*>(bytes), length};
}

}  // namespace

bool WriteStreamHeader() {
    iovec pieces[] = {Piece(kHeader, sizeof kHeader - 1)};
    return WriteWhole(pieces, 1);
}

bool WriteFramePart(const void* jpeg, size_t length, int32_t screenWidth, int32_t screenHeight) {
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
    return WriteWhole(pieces, 3);
}

void WriteLastPart(const char* message) {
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
    WriteWhole(pieces, 4);
}

void WriteStreamEnd() {
    iovec pieces[] = {Piece(kEnd, sizeof kEnd - 1)};
    WriteWhole(pieces, 1);
}
