#include "RegionParts.h"

#include <new>

#include <Bitmap.h>

#include "FramePipeline.h"
#include "SnapshotFailure.h"
#include "StreamResponse.h"
#include "StreamTiming.h"

namespace {

int32 ScreenWidth(const FramePipeline& pipeline) {
    return int32(pipeline.ScreenFrame().Width()) + 1;
}

int32 ScreenHeight(const FramePipeline& pipeline) {
    return int32(pipeline.ScreenFrame().Height()) + 1;
}

}  // namespace

void RegionParts::Restart(const FramePipeline& pipeline) {
    const BBitmap& picture = pipeline.Picture();
    const int32 width = int32(picture.Bounds().Width()) + 1;
    const int32 height = int32(picture.Bounds().Height()) + 1;
    fBlocks.reset();
    fBlocks.reset(new (std::nothrow) ChangedBlocks(width, height));
    if (fBlocks == nullptr)
        throw SnapshotFailure("can not create bbitmap");
    // A frame's rectangles stay within the pieces one frame sends and a band's worth more, so a
    // comparison never grows the list.
    try {
        fRegions.reserve(ChangedBlocks::kMostRegions + size_t(width / ChangedBlocks::kBlock) + 1);
    } catch (const std::bad_alloc&) {
        throw SnapshotFailure("can not create bbitmap");
    }
}

void RegionParts::Encode(FramePipeline& pipeline, const PictureRegion& region) {
    const BBitmap& picture = pipeline.Picture();
    const int32 width = int32(picture.Bounds().Width()) + 1;
    const int32 height = int32(picture.Bounds().Height()) + 1;
    // The whole picture is the pipeline's own JPEG, the bytes the whole-frame stream sends.
    if (region == PictureRegion{0, 0, width, height}) {
        pipeline.EncodePicture();
        fBytes = pipeline.Bytes();
        fLength = pipeline.Length();
    } else {
        fEncoder.Encode(picture, region);
        fBytes = fEncoder.Bytes();
        fLength = fEncoder.Length();
    }
}

bool RegionParts::Read(FramePipeline& pipeline, BScreen& screen, const BRegion& damaged) {
    return pipeline.ReadChanges(screen, damaged, ChangedBlocks::kBlock);
}

void RegionParts::Compare(FramePipeline& pipeline) {
    // The screen was read just now, by Read.
    fCaptureMs = stream_timing::NowMilliseconds();
    // Only where the read may have changed the picture; the comparison drops what did not.
    fBlocks->Compare(pipeline.Picture(), &fRegions, &pipeline.Changed());
    if (!fRegions.empty())
        Encode(pipeline, fRegions.front());
}

bool RegionParts::WriteChanges(ResponseSink& output, FramePipeline& pipeline, bool* wrote) {
    *wrote = !fRegions.empty();
    for (size_t i = 0; i < fRegions.size(); i++) {
        const PictureRegion& region = fRegions[i];
        if (i > 0)
            Encode(pipeline, region);
        if (!WriteRegionPart(output, fBytes, fLength, ScreenWidth(pipeline), ScreenHeight(pipeline),
                             region.x, region.y, region.width, region.height,
                             int32(fRegions.size() - 1 - i), fCaptureMs))
            return false;
    }
    return true;
}

bool RegionParts::WriteKeepAlive(ResponseSink& output, const FramePipeline& pipeline) {
    // The display has just said that nothing changed: the picture is as of now.
    return WriteRegionPart(output, nullptr, 0, ScreenWidth(pipeline), ScreenHeight(pipeline), 0, 0,
                           0, 0, 0, stream_timing::NowMilliseconds());
}
