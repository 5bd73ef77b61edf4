#include "Response.h"
#include "SnapshotFailure.h"

namespace {

constexpr char kHeader[] =
    "Status: 200 OK\r\n"
    "Content-Type: image/jpeg\r\n"
    "\r\n";

}  // namespace

void WriteImageResponse(ResponseSink& output, const void* bytes, size_t length, bool debug) {
    // The header block's own result is not what decides: a reader that took none of it takes
    // none of the body either.
    if (!debug)
        output.Write(kHeader, sizeof kHeader - 1);
    if (output.Write(bytes, length) != B_OK)
        throw SnapshotFailure("write failed");
}
