#include "ChangedBlocks.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "SnapshotFailure.h"

namespace {

constexpr int32 kPixelBytes = 4;

}  // namespace

ChangedBlocks::ChangedBlocks(int32 width, int32 height)
    : fWidth(width),
      fHeight(height),
      fColumns((width + kBlock - 1) / kBlock),
      fBands((height + kBlock - 1) / kBlock) {
    fBefore.reset(BBitmap::Create(BRect(0, 0, float(width - 1), float(height - 1)), B_RGB32));
    if (fBefore == nullptr)
        throw SnapshotFailure("can not create bbitmap");
    try {
        fDirty.resize(size_t(fColumns));
        fCandidate.resize(size_t(fColumns) * size_t(fBands));
        fFirstCandidate.resize(size_t(fBands));
        fLastCandidate.resize(size_t(fBands));
        fOpen.reserve(size_t(fColumns));
        fNextOpen.reserve(size_t(fColumns));
    } catch (const std::bad_alloc&) {
        throw SnapshotFailure("can not create bbitmap");
    }
}

void ChangedBlocks::Whole(std::vector<PictureRegion>* regions) const {
    regions->clear();
    regions->push_back({0, 0, fWidth, fHeight});
}

void ChangedBlocks::MarkCandidates(const BRegion* within) {
    if (within == nullptr) {
        std::fill(fCandidate.begin(), fCandidate.end(), 1);
        std::fill(fFirstCandidate.begin(), fFirstCandidate.end(), 0);
        std::fill(fLastCandidate.begin(), fLastCandidate.end(), fColumns - 1);
        return;
    }
    std::fill(fCandidate.begin(), fCandidate.end(), 0);
    std::fill(fFirstCandidate.begin(), fFirstCandidate.end(), fColumns);
    std::fill(fLastCandidate.begin(), fLastCandidate.end(), -1);
    for (int32 i = 0; i < within->CountRects(); i++) {
        const BRect rect = within->RectAt(i);
        // Whole pixels of the picture, held to it.
        const int32 left = std::clamp(int32(std::floor(rect.left)), 0, fWidth - 1);
        const int32 right = std::clamp(int32(std::floor(rect.right)), 0, fWidth - 1);
        const int32 top = std::clamp(int32(std::floor(rect.top)), 0, fHeight - 1);
        const int32 bottom = std::clamp(int32(std::floor(rect.bottom)), 0, fHeight - 1);
        if (rect.right < 0 || rect.bottom < 0 || rect.left >= float(fWidth) ||
            rect.top >= float(fHeight))
            continue;
        for (int32 band = top / kBlock; band <= bottom / kBlock; band++) {
            uint8* marks = fCandidate.data() + size_t(band) * size_t(fColumns);
            std::fill(marks + left / kBlock, marks + right / kBlock + 1, 1);
            fFirstCandidate[size_t(band)] = std::min(fFirstCandidate[size_t(band)], left / kBlock);
            fLastCandidate[size_t(band)] = std::max(fLastCandidate[size_t(band)], right / kBlock);
        }
    }
}

bool ChangedBlocks::FindDirty(const uint8* now, int32 nowBytesPerRow, int32 y, int32 rows) {
    const uint8* before = static_cast<const uint8*>(fBefore->Bits());
    const size_t rowBytes = size_t(fWidth) * kPixelBytes;
    const int32 band = y / kBlock;
    const uint8* candidates = fCandidate.data() + size_t(band) * size_t(fColumns);
    const int32 firstColumn = fFirstCandidate[size_t(band)];
    const int32 lastColumn = fLastCandidate[size_t(band)];
    bool any = false;
    std::fill(fDirty.begin(), fDirty.end(), false);
    if (firstColumn > lastColumn)
        return false;
    // The bytes from the first column compared to the end of the last.
    const size_t spanStart = size_t(firstColumn) * kBlock * kPixelBytes;
    const size_t spanBytes =
        std::min(rowBytes, size_t(lastColumn + 1) * kBlock * kPixelBytes) - spanStart;
    for (int32 row = y; row < y + rows; row++) {
        const uint8* a = now + size_t(row) * size_t(nowBytesPerRow);
        const uint8* b = before + size_t(row) * size_t(fBefore->BytesPerRow());
        // Most rows of a frame are as they were: one comparison tells.
        if (std::memcmp(a + spanStart, b + spanStart, spanBytes) == 0)
            continue;
        for (int32 column = firstColumn; column <= lastColumn; column++) {
            if (fDirty[size_t(column)] || candidates[column] == 0)
                continue;
            const size_t start = size_t(column) * kBlock * kPixelBytes;
            const size_t length = std::min(rowBytes - start, size_t(kBlock) * kPixelBytes);
            if (std::memcmp(a + start, b + start, length) != 0) {
                fDirty[size_t(column)] = true;
                any = true;
            }
        }
    }
    return any;
}

void ChangedBlocks::Keep(const uint8* now, int32 nowBytesPerRow, const PictureRegion& region) {
    uint8* before = static_cast<uint8*>(fBefore->Bits());
    for (int32 row = region.y; row < region.y + region.height; row++) {
        std::memcpy(
            before + size_t(row) * size_t(fBefore->BytesPerRow()) + size_t(region.x) * kPixelBytes,
            now + size_t(row) * size_t(nowBytesPerRow) + size_t(region.x) * kPixelBytes,
            size_t(region.width) * kPixelBytes);
    }
}

void ChangedBlocks::Compare(const BBitmap& picture, std::vector<PictureRegion>* regions,
                            const BRegion* within) {
    const uint8* now = static_cast<const uint8*>(picture.Bits());
    const int32 nowBytesPerRow = picture.BytesPerRow();
    if (fFirst) {
        fFirst = false;
        Whole(regions);
        Keep(now, nowBytesPerRow, regions->front());
        return;
    }

    regions->clear();
    fOpen.clear();
    MarkCandidates(within);
    int64 area = 0;
    bool tooMany = false;
    for (int32 y = 0; y < fHeight && !tooMany; y += kBlock) {
        const int32 rows = std::min(kBlock, fHeight - y);
        const bool any = FindDirty(now, nowBytesPerRow, y, rows);
        // Each run of changed blocks in this band grows the rectangle above it of the same
        // columns, or starts one; a rectangle with nothing below it is finished.
        fNextOpen.clear();
        for (int32 column = 0; any && column < fColumns;) {
            if (!fDirty[size_t(column)]) {
                column++;
                continue;
            }
            int32 end = column;
            while (end < fColumns && fDirty[size_t(end)]) end++;
            const int32 x = column * kBlock;
            const int32 width = std::min(end * kBlock, fWidth) - x;
            PictureRegion grown = {x, y, width, rows};
            for (const PictureRegion& above : fOpen) {
                if (above.x == x && above.width == width && above.y + above.height == y) {
                    grown = {x, above.y, width, above.height + rows};
                    break;
                }
            }
            fNextOpen.push_back(grown);
            area += int64(width) * rows;
            column = end;
        }
        for (const PictureRegion& above : fOpen) {
            const bool grew =
                std::any_of(fNextOpen.begin(), fNextOpen.end(), [&](const PictureRegion& below) {
                    return below.x == above.x && below.y == above.y;
                });
            if (!grew)
                regions->push_back(above);
        }
        fOpen.swap(fNextOpen);
        tooMany = regions->size() + fOpen.size() > kMostRegions;
    }
    if (!tooMany)
        regions->insert(regions->end(), fOpen.begin(), fOpen.end());

    // Most of the picture, or too many pieces: the whole costs less than its parts.
    if (tooMany || area * 2 > int64(fWidth) * fHeight) {
        Whole(regions);
        Keep(now, nowBytesPerRow, regions->front());
        return;
    }
    std::sort(regions->begin(), regions->end(), [](const PictureRegion& a, const PictureRegion& b) {
        return a.y != b.y ? a.y < b.y : a.x < b.x;
    });
    for (const PictureRegion& region : *regions) Keep(now, nowBytesPerRow, region);
}
