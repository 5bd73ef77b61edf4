#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ChangedBlocks.h"
#include "RegionEncoder.h"

class BRegion;
class BScreen;
class FramePipeline;

// The parts of a stream of regions: of each frame, the rectangles of the picture that changed
// since the last, each with its JPEG, the whole picture where most of it changed.
class RegionParts {
public:
    // Raises SnapshotFailure("can not get default roster").
    RegionParts() = default;
    RegionParts(const RegionParts&) = delete;
    RegionParts& operator=(const RegionParts&) = delete;

    // A pipeline made anew, the first or at a new shape: its next frame goes whole. Raises
    // SnapshotFailure("can not create bbitmap").
    void Restart(const FramePipeline& pipeline);

    // Reads what changed on the screen into pipeline: what damaged names (as the wait gave it)
    // and the cursor's old and new places, redrawn in the encoder's blocks; all of it at a
    // pipeline's first read. As FramePipeline::ReadChanges.
    static bool Read(FramePipeline& pipeline, BScreen& screen, const BRegion& damaged);

    // After Read: finds the rectangles of the picture that changed and encodes the
    // first, so that a failure of the first frame comes before the stream's header. Raises
    // SnapshotFailure as the snapshot's steps do.
    void Compare(FramePipeline& pipeline);

    // The rectangles Compare found, top to bottom; none when nothing changed.
    const std::vector<PictureRegion>& Regions() const { return fRegions; }
    // When the screen of the last Compare was read, in ms since the epoch.
    int64_t CaptureMs() const { return fCaptureMs; }

    // Hands each rectangle Compare found to take, in order, with its JPEG: take(region, bytes,
    // length), the bytes valid until take returns. Raises SnapshotFailure as the snapshot's
    // steps do.
    template <typename Take>
    void EncodeEach(FramePipeline& pipeline, Take take) {
        for (size_t i = 0; i < fRegions.size(); i++) {
            if (fEncoded != i)
                Encode(pipeline, fRegions[i]);
            fEncoded = i;
            take(fRegions[i], fBytes, fLength);
        }
    }

    // The JPEG of any rectangle of the picture the last Read left, as a part of the frame's
    // would be (the whole picture is the pipeline's own JPEG), into Bytes() and Length(). Raises
    // SnapshotFailure as the snapshot's steps do.
    void Encode(FramePipeline& pipeline, const PictureRegion& region);
    const void* Bytes() const { return fBytes; }
    size_t Length() const { return fLength; }

private:
    static constexpr size_t kNoneEncoded = ~size_t(0);

    std::unique_ptr<ChangedBlocks> fBlocks;
    RegionEncoder fEncoder;
    std::vector<PictureRegion> fRegions;
    const void* fBytes = nullptr;
    size_t fLength = 0;
    // Which of fRegions fBytes holds.
    size_t fEncoded = kNoneEncoded;
    // When the frame's screen was read.
    int64_t fCaptureMs = 0;
};
