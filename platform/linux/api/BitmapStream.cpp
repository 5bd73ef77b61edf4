#include <BitmapStream.h>

#include <cstring>

#include <Bitmap.h>
#include <TranslatorRoster.h>

#include "BitmapStreamHeader.h"

namespace {

void MakeHeader(const BBitmap& bitmap, uint8 (&header)[BBitmapStream::kHeaderSize]) {
    WriteBitmapStreamHeader({B_TRANSLATOR_BITMAP, bitmap.Bounds(), uint32(bitmap.BytesPerRow()),
                             uint32(bitmap.ColorSpace()), uint32(bitmap.BitsLength())},
                            header);
}

}  // namespace

BBitmapStream::BBitmapStream(BBitmap* bitmap) : fBitmap(bitmap) {}

BBitmapStream::~BBitmapStream() = default;

status_t BBitmapStream::GetSize(off_t* size) const {
    if (size == nullptr)
        return B_BAD_VALUE;
    *size = fBitmap == nullptr ? 0 : off_t(kHeaderSize) + fBitmap->BitsLength();
    return B_OK;
}

ssize_t BBitmapStream::ReadAt(off_t position, void* buffer, size_t size) {
    if (position < 0 || buffer == nullptr)
        return B_BAD_VALUE;
    off_t total = 0;
    GetSize(&total);
    if (position >= total)
        return 0;
    if (off_t(size) > total - position)
        size = size_t(total - position);

    uint8* out = static_cast<uint8*>(buffer);
    size_t done = 0;
    if (position < off_t(kHeaderSize)) {
        uint8 header[kHeaderSize];
        MakeHeader(*fBitmap, header);
        size_t count =
            kHeaderSize - size_t(position) < size ? kHeaderSize - size_t(position) : size;
        std::memcpy(out, header + position, count);
        done = count;
    }
    if (done < size) {
        const uint8* bits = static_cast<const uint8*>(fBitmap->Bits());
        std::memcpy(out + done, bits + (position + off_t(done) - off_t(kHeaderSize)), size - done);
    }
    return ssize_t(size);
}

ssize_t BBitmapStream::WriteAt(off_t, const void*, size_t) {
    return B_NOT_ALLOWED;
}

off_t BBitmapStream::Seek(off_t position, uint32 whence) {
    off_t total = 0;
    GetSize(&total);
    off_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? fPosition : total;
    if ((whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) || base + position < 0)
        return B_BAD_VALUE;
    fPosition = base + position;
    return fPosition;
}

status_t BBitmapStream::SetSize(off_t) {
    return B_NOT_ALLOWED;
}
