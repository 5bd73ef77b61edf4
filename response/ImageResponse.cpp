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
    if (std::fwrite(bytes, 1, length, stdout) != length)
        throw SnapshotFailure("write failed");
}
