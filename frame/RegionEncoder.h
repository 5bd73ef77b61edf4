#pragma once

#include <cstddef>
#include <memory>

#include <Bitmap.h>
#include <DataIO.h>

#include "ChangedBlocks.h"

class BTranslatorRoster;

// The JPEG of one rectangle of a picture: its rows copied into a bitmap of the rectangle's
// size, then translated as a whole picture is. The JPEG's memory grows to the largest region and
// stays; the bitmap is kept while the regions keep their size (a video, a window dragged).
class RegionEncoder {
public:
    // Raises SnapshotFailure("can not get default roster").
    RegionEncoder();
    RegionEncoder(const RegionEncoder&) = delete;
    RegionEncoder& operator=(const RegionEncoder&) = delete;

    // The region must lie within the picture, a B_RGB32 bitmap. The bytes stay valid until the
    // next call. Raises SnapshotFailure as the snapshot's steps do.
    void Encode(const BBitmap& picture, const PictureRegion& region);

    const void* Bytes() const { return fBytes; }
    size_t Length() const { return fLength; }

private:
    BTranslatorRoster* fRoster = nullptr;
    std::unique_ptr<BBitmap> fPiece;
    BMallocIO fJpeg;
    const void* fBytes = nullptr;
    size_t fLength = 0;
};
