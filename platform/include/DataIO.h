#pragma once

#include "SupportDefs.h"

// A stream of bytes. Reads and writes give the count moved, or a negative status.
class BDataIO {
public:
    virtual ~BDataIO();
    virtual ssize_t Read(void* buffer, size_t size) = 0;
    virtual ssize_t Write(const void* buffer, size_t size) = 0;
};

// A stream with a position that can be read and written anywhere.
class BPositionIO : public BDataIO {
public:
    ssize_t Read(void* buffer, size_t size) override;
    ssize_t Write(const void* buffer, size_t size) override;

    virtual ssize_t ReadAt(off_t position, void* buffer, size_t size) = 0;
    virtual ssize_t WriteAt(off_t position, const void* buffer, size_t size) = 0;
    // whence is SEEK_SET, SEEK_CUR or SEEK_END; gives the new position or a negative status.
    virtual off_t Seek(off_t position, uint32 whence) = 0;
    virtual off_t Position() const = 0;
    virtual status_t GetSize(off_t* size) const = 0;
    virtual status_t SetSize(off_t size) = 0;
};

// A growable stream in memory. A write that ends within its size changes nothing but those
// bytes, so threads may write parts of it that do not overlap at once.
class BMallocIO : public BPositionIO {
public:
    BMallocIO();
    ~BMallocIO() override;

    BMallocIO(const BMallocIO&) = delete;
    BMallocIO& operator=(const BMallocIO&) = delete;

    ssize_t ReadAt(off_t position, void* buffer, size_t size) override;
    ssize_t WriteAt(off_t position, const void* buffer, size_t size) override;
    off_t Seek(off_t position, uint32 whence) override;
    off_t Position() const override { return fPosition; }
    status_t GetSize(off_t* size) const override;
    status_t SetSize(off_t size) override;

    // The bytes written so far; null until the first byte is written.
    const void* Buffer() const;
    size_t BufferLength() const;

private:
    status_t Reserve(size_t capacity);

    uint8* fData = nullptr;
    size_t fLength = 0;
    size_t fCapacity = 0;
    off_t fPosition = 0;
};
