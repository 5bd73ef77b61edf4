#pragma once

#include <sys/uio.h>

#include <cstddef>

#include <SupportDefs.h>

// Where a response's bytes go: the bounded writer over the descriptor a program answers on, or
// anything else that takes whole pieces in order (a buffer in a test, one shared by viewers).
class ResponseSink {
public:
    virtual ~ResponseSink() = default;

    // Takes the pieces whole and in order; the pieces may be advanced past what was taken. B_OK
    // leaves errno as it was; otherwise errno names why.
    virtual status_t WriteAll(iovec* pieces, int count) = 0;

    status_t Write(const void* bytes, size_t length) {
        iovec piece = {const_cast<void*>(bytes), length};
        return WriteAll(&piece, 1);
    }
};
