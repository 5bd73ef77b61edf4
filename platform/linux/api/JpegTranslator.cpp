#include "JpegTranslator.h"

#include <vector>

#include <Bitmap.h>
#include <BitmapStream.h>
#include <GraphicsDefs.h>

#include "BitmapStreamHeader.h"
#include "JpegBands.h"
#include "ParallelRun.h"

namespace {

bool ReadHeader(BPositionIO* source, BitmapStreamHeader* header) {
    uint8 raw[BBitmapStream::kHeaderSize];
    return source->ReadAt(0, raw, sizeof raw) == ssize_t(sizeof raw) &&
           ReadBitmapStreamHeader(raw, header);
}

// The pixels a header describes.
bool Describe(const BitmapStreamHeader& header, PixelRows* picture) {
    double width = double(header.bounds.right) - header.bounds.left + 1;
    double height = double(header.bounds.bottom) - header.bounds.top + 1;
    if (header.colorSpace != B_RGB32 || !(width >= 1 && width <= BBitmap::kMaxSide) ||
        !(height >= 1 && height <= BBitmap::kMaxSide) || header.bytesPerRow < width * 4 ||
        uint64(header.bytesPerRow) * uint64(height) > header.dataSize)
        return false;
    picture->width = int32(width);
    picture->height = int32(height);
    picture->bytesPerRow = header.bytesPerRow;
    return true;
}

}  // namespace

bool JpegTranslator::CanTranslate(BPositionIO* source, uint32 outType) {
    BitmapStreamHeader header;
    PixelRows picture;
    return outType == B_JPEG_FORMAT && source != nullptr && ReadHeader(source, &header) &&
           Describe(header, &picture);
}

status_t JpegTranslator::Translate(BPositionIO* source, BMessage*, uint32 outType,
                                   BPositionIO* destination) {
    BitmapStreamHeader header;
    PixelRows picture;
    if (outType != B_JPEG_FORMAT || source == nullptr || destination == nullptr ||
        !ReadHeader(source, &header) || !Describe(header, &picture))
        return B_NO_TRANSLATOR;

    // A bitmap stream lends its bitmap's pixels; any other stream is read into memory.
    std::vector<uint8> copy;
    if (auto* stream = dynamic_cast<BBitmapStream*>(source); stream && stream->Source()) {
        picture.bits = static_cast<uint8*>(stream->Source()->Bits());
    } else {
        size_t length = size_t(picture.bytesPerRow) * size_t(picture.height);
        copy.resize(length);
        if (source->ReadAt(BBitmapStream::kHeaderSize, copy.data(), length) != ssize_t(length))
            return B_IO_ERROR;
        picture.bits = copy.data();
    }

    return EncodeJpegInBands(
        picture, fSettings,
        BandRows(picture.width, picture.height, fSettings.subsampling, ThreadsToUse()),
        destination);
}
