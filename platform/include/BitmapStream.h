#pragma once

#include <cstddef>
#include <new>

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

    // A seam: the stream's own allocation, so that a platform can refuse it on demand (the
    // scripted one for the failure tests does). The nothrow form gives null when memory runs
    // out.
    static void* operator new(std::size_t size);
    static void* operator new(std::size_t size, const std::nothrow_t&) noexcept;
    static void operator delete(void* pointer) noexcept;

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
