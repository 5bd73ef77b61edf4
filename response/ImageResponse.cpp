#include <cstdio>

#include "../driver/SnapshotFailure.h"
#include "Response.h"

void WriteImageResponse(const void* bytes, size_t length, bool debug) {
    if (!debug) {
        // puts adds the LF after each CR.
        std::puts("Status: 200 OK\r");
        std::puts("Content-Type: image/jpeg\r");
        std::puts("\r");
        std::fflush(stdout);
    }
    // A body that fits in the stream's buffer is only written by the flush, so a failure shows
    // there.
    if (std::fwrite(bytes, 1, length, stdout) != length || std::fflush(stdout) != 0)
        throw SnapshotFailure("write failed");
}
