#pragma once

#include <memory>
#include <vector>

#include <Bitmap.h>
#include <Region.h>
#include <SupportDefs.h>

// A rectangle of a picture in whole pixels.
struct PictureRegion {
    int32 x = 0;
    int32 y = 0;
    int32 width = 0;
    int32 height = 0;

    bool operator==(const PictureRegion& other) const {
        return x == other.x && y == other.y && width == other.width && height == other.height;
    }
};

// What changed in a picture since the one compared before it, in rectangles of whole blocks of
// kBlock pixels: the encoder's blocks at 4:2:0, so that a region encodes to the very blocks the
// whole picture would. Keeps a copy of the picture last compared.
class ChangedBlocks {
public:
    static constexpr int32 kBlock = 16;
    // More rectangles than this in one frame go as the whole picture.
    static constexpr size_t kMostRegions = 32;

    // For B_RGB32 pictures of the size. Raises SnapshotFailure("can not create bbitmap") when
    // the copy can not be made.
    ChangedBlocks(int32 width, int32 height);
    ChangedBlocks(const ChangedBlocks&) = delete;
    ChangedBlocks& operator=(const ChangedBlocks&) = delete;

    // Compares picture, of the size given when made, with the one before, keeps it, and gives
    // the rectangles that differ, top to bottom: none when nothing did. The whole picture, one
    // rectangle, the first time, and where the rectangles would cover most of it or be more
    // than kMostRegions. Only the blocks within, when it is not null, are compared: the rest
    // of the picture is taken to be as it was.
    void Compare(const BBitmap& picture, std::vector<PictureRegion>* regions,
                 const BRegion* within = nullptr);

private:
    void Whole(std::vector<PictureRegion>* regions) const;
    // The block columns of the band of block rows that start at y that differ, into fDirty.
    // Only the columns marked in fCandidate for the band are compared.
    bool FindDirty(const uint8* now, int32 nowBytesPerRow, int32 y, int32 rows);
    // Marks the blocks within, or all of them, in fCandidate.
    void MarkCandidates(const BRegion* within);
    void Keep(const uint8* now, int32 nowBytesPerRow, const PictureRegion& region);

    int32 fWidth;
    int32 fHeight;
    int32 fColumns;
    int32 fBands;
    bool fFirst = true;
    std::unique_ptr<BBitmap> fBefore;
    std::vector<bool> fDirty;
    // For each band of blocks, whether each column of it is to be compared, and the first and
    // last such column (first > last: none).
    std::vector<uint8> fCandidate;
    std::vector<int32> fFirstCandidate;
    std::vector<int32> fLastCandidate;
    // Rectangles still growing downwards, one block row at a time.
    std::vector<PictureRegion> fOpen;
    std::vector<PictureRegion> fNextOpen;
};
