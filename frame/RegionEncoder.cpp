#include "RegionEncoder.h"

#include <cstring>
#include <memory>
#include <new>

#include <Bitmap.h>
#include <BitmapStream.h>
#include <TranslatorRoster.h>

#include "SnapshotFailure.h"

RegionEncoder::RegionEncoder() {
    fRoster = BTranslatorRoster::Default();
    if (fRoster == nullptr)
        throw SnapshotFailure("can not get default roster");
}

void RegionEncoder::Encode(const BBitmap& picture, const PictureRegion& region) {
    const BRect bounds(0, 0, float(region.width - 1), float(region.height - 1));
    if (fPiece == nullptr || fPiece->Bounds() != bounds ||
        fPiece->ColorSpace() != picture.ColorSpace()) {
        fPiece.reset();
        fPiece.reset(BBitmap::Create(bounds, picture.ColorSpace()));
        if (fPiece == nullptr)
            throw SnapshotFailure("can not create bbitmap");
    }
    BBitmap* piece = fPiece.get();
    const uint8* from = static_cast<const uint8*>(picture.Bits());
    uint8* to = static_cast<uint8*>(piece->Bits());
    const size_t pixelBytes = 4;
    for (int32 row = 0; row < region.height; row++) {
        std::memcpy(to + size_t(row) * size_t(piece->BytesPerRow()),
                    from + size_t(region.y + row) * size_t(picture.BytesPerRow()) +
                        size_t(region.x) * pixelBytes,
                    size_t(region.width) * pixelBytes);
    }

    std::unique_ptr<BBitmapStream> source(new (std::nothrow) BBitmapStream(piece));
    if (source == nullptr)
        throw SnapshotFailure("can not create bbitmapstream");
    fJpeg.Seek(0, SEEK_SET);
    fJpeg.SetSize(0);
    const status_t translated =
        fRoster->Translate(source.get(), nullptr, nullptr, &fJpeg, B_JPEG_FORMAT, 0, nullptr);
    if (translated != B_OK)
        throw SnapshotFailure("translate failed");
    fBytes = fJpeg.Buffer();
    fLength = fJpeg.BufferLength();
    if (fBytes == nullptr)
        throw SnapshotFailure("can not get io buffer");
}
