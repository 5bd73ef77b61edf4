#include "JpegTranslator.h"

#include <cerrno>

#include <Bitmap.h>
#include <BitmapStream.h>
#include <GraphicsDefs.h>

#include "BitmapStreamHeader.h"
#include "DataIOSink.h"
#include "FailureLog.h"
#include "JpegBands.h"
#include "MappedBytes.h"
#include "ParallelRun.h"

namespace {

// Pictures of at most this many pixels (a region of a few changed blocks, a tiny snapshot) are
// encoded compact: there the standard Huffman tables are a third of the JPEG, and tables of
// their own cost a few hundredths of a millisecond. `bench/jpeg_settings`: 32 x 32 of text
// 1,067 bytes against 703, 0.03 against 0.10 ms; 256 x 256 5,699 against 4,200, 0.36 against
// 0.63 ms; larger ones (a video's region) would pay that share of their encoding at every frame.
constexpr int64 kCompactPixels = 256 * 256;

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
        !ReadHeader(source, &header) || !Describe(header, &picture)) {
        errno = EINVAL;
        LogFailure("the JPEG translator takes B_RGB32 bitmap streams only");
        return B_NO_TRANSLATOR;
    }

    // A bitmap stream lends its bitmap's pixels; any other stream is read into memory.
    MappedBytes copy;
    if (auto* stream = dynamic_cast<BBitmapStream*>(source); stream && stream->Source()) {
        picture.bits = static_cast<uint8*>(stream->Source()->Bits());
    } else {
        size_t length = size_t(picture.bytesPerRow) * size_t(picture.height);
        copy = MappedBytes::ForFrame(length, MappedBytes::Contents::kUnspecified);
        if (copy.Data() == nullptr) {
            errno = ENOMEM;
            LogFailure("no memory for a copy of the bitmap to translate");
            return B_NO_MEMORY;
        }
        if (source->ReadAt(BBitmapStream::kHeaderSize, copy.Data(), length) != ssize_t(length)) {
            errno = EIO;
            LogFailure("the bitmap stream to translate ends early");
            return B_IO_ERROR;
        }
        picture.bits = copy.Data();
    }

    Settings settings = fSettings;
    settings.compact = fSettings.compact || int64(picture.width) * picture.height <= kCompactPixels;
    DataIOSink sink(destination);
    const int workers = fEncoder.Workers(picture, settings, ThreadsToUse());
    return fEncoder.Encode(picture, settings,
                           BandRows(picture.width, picture.height, settings.chroma, workers),
                           &sink);
}
