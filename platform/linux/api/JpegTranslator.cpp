#include "JpegTranslator.h"

#include <cstring>
#include <vector>

#include <Bitmap.h>
#include <BitmapStream.h>
#include <GraphicsDefs.h>

#include "JpegBands.h"
#include "ParallelRun.h"

namespace {

struct BitmapHeader {
    float left, top, right, bottom;
    uint32 bytesPerRow;
    uint32 colorSpace;
    uint32 pixelBytes;
};

uint32 Word(const uint8* at) {
    return uint32(at[0]) | uint32(at[1]) << 8 | uint32(at[2]) << 16 | uint32(at[3]) << 24;
}

float Float(const uint8* at) {
    uint32 word = Word(at);
    float value;
    std::memcpy(&value, &word, sizeof value);
    return value;
}

bool ReadHeader(BPositionIO* source, BitmapHeader* header) {
    uint8 raw[BBitmapStream::kHeaderSize];
    if (source->ReadAt(0, raw, sizeof raw) != ssize_t(sizeof raw) ||
        Word(raw) != BBitmapStream::kMagic)
        return false;
    *header = {Float(raw + 4), Float(raw + 8), Float(raw + 12), Float(raw + 16),
               Word(raw + 20), Word(raw + 24), Word(raw + 28)};
    return true;
}

// The pixels a header describes.
bool Describe(const BitmapHeader& header, PixelRows* picture) {
    double width = double(header.right) - header.left + 1;
    double height = double(header.bottom) - header.top + 1;
    if (header.colorSpace != B_RGB32 || !(width >= 1 && width <= BBitmap::kMaxSide) ||
        !(height >= 1 && height <= BBitmap::kMaxSide) || header.bytesPerRow < width * 4 ||
        uint64(header.bytesPerRow) * uint64(height) > header.pixelBytes)
        return false;
    picture->width = int32(width);
    picture->height = int32(height);
    picture->bytesPerRow = header.bytesPerRow;
    return true;
}

}  // namespace

bool JpegTranslator::CanTranslate(BPositionIO* source, uint32 outType) {
    BitmapHeader header;
    PixelRows picture;
    return outType == B_JPEG_FORMAT && source != nullptr && ReadHeader(source, &header) &&
           Describe(header, &picture);
}

status_t JpegTranslator::Translate(BPositionIO* source, BMessage*, uint32 outType,
                                   BPositionIO* destination) {
    BitmapHeader header;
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
