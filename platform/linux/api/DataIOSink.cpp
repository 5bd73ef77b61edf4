#include "DataIOSink.h"

#include <cstdio>
#include <limits>

DataIOSink::DataIOSink(BDataIO* stream) : fStream(stream) {
    auto* memory = dynamic_cast<BMallocIO*>(stream);
    off_t length = 0;
    if (memory != nullptr && memory->GetSize(&length) == B_OK && memory->Position() == length)
        fMemory = memory;
}

status_t DataIOSink::Append(const void* bytes, size_t size) {
    if (size == 0)
        return B_OK;
    const ssize_t written = fStream->Write(bytes, size);
    if (written == ssize_t(size))
        return B_OK;
    return written < 0 ? status_t(written) : B_IO_ERROR;
}

status_t DataIOSink::MakeRoom(size_t size, uint8** room) {
    *room = nullptr;
    if (fMemory == nullptr)
        return B_NOT_ALLOWED;
    const off_t start = fMemory->Position();
    if (size > size_t(std::numeric_limits<off_t>::max() - start))
        return B_NO_MEMORY;
    const status_t status = fMemory->SetSize(start + off_t(size));
    if (status != B_OK)
        return status;
    if (size > 0) {
        // The stream's own block, written only where no other thread writes.
        *room = const_cast<uint8*>(static_cast<const uint8*>(fMemory->Buffer())) + start;
    }
    fMemory->Seek(0, SEEK_END);
    return B_OK;
}
