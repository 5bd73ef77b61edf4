#pragma once

#include <cstddef>

#include "DataIO.h"

class BBitmap;

// A read-only stream over a bitmap: a header that describes it, then its rows of pixels,
// served straight from the bitmap's memory.
class BBitmapStream : public BPositionIO {
public:
    // The header's length; the pixels follow it.
    static constexpr size_t kHeaderSize = 32;

    explicit BBitmapStream(BBitmap* bitmap);
    ~BBitmapStream() override;

    ssize_t ReadAt(off_t position, void* buffer, size_t size) override;
    ssize_t WriteAt(off_t position, const void* buffer, size_t size) override;
    off_t Seek(off_t position, uint32 whence) override;
    off_t Position() const override { return fPosition; }
    status_t GetSize(off_t* size) const override;
    status_t SetSize(off_t size) override;

    // The bitmap the stream reads, for translators that take the pixels in place.
    const BBitmap* Source() const { return fBitmap; }

private:
    BBitmap* fBitmap;
    off_t fPosition = 0;
};
