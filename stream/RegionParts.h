#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ChangedBlocks.h"
#include "RegionEncoder.h"
#include "ResponseSink.h"

class BRegion;
class BScreen;
class FramePipeline;

// The parts of a stream of regions: of each frame, the rectangles of the picture that changed
// since the last, each as a part of its own (StreamResponse.h, WriteRegionPart), the whole
// picture where most of it changed; a tiny part to keep a still stream alive.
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

    // The rectangles Compare found, each a part, the last with no parts left; nothing when
    // nothing changed, and *wrote tells whether a part went. False when the client is gone.
    // Raises SnapshotFailure as the snapshot's steps do.
    bool WriteChanges(ResponseSink& output, FramePipeline& pipeline, bool* wrote);

    // The part that keeps a still stream alive: no picture, an empty region.
    static bool WriteKeepAlive(ResponseSink& output, const FramePipeline& pipeline);

private:
    // The JPEG of the rectangle, into fBytes and fLength.
    void Encode(FramePipeline& pipeline, const PictureRegion& region);

    std::unique_ptr<ChangedBlocks> fBlocks;
    RegionEncoder fEncoder;
    std::vector<PictureRegion> fRegions;
    const void* fBytes = nullptr;
    size_t fLength = 0;
    // When the frame's screen was read.
    int64_t fCaptureMs = 0;
};
